/*
 * Serves the gateway's static page files from a folder looked up beside the running binary at each
 * request. FdsnServePage finds the folder with FindPageDir and maps the URL to a plain file name
 * with FdsnPageFile. It then opens that name as a regular file and builds an entity tag from its
 * modification time and size. When If-None-Match equals that tag, a 304 with no body goes out.
 * Otherwise the open descriptor passes to FdsnAnswerFile with no-cache and ETag headers, and any
 * failure along the way queues a plain-text 404.
 */
#include "fdsnws/FdsnStatic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "base/Log.h"
#include "fdsnws/FdsnHttpReply.h"

namespace {

const char* const kIndexFile = "index.html";
// Tried before kWwwInstalled, both appended to the binary's folder; the first one that is a folder
// is used.
const char* const kWwwBeside = "/www";
const char* const kWwwInstalled = "/../share/rurerorov/www";
const char* const kNoPage =
    "The web page is not installed: deploy/install-web.sh builds it into the folder www beside "
    "rurerorov-fdsnws (or share/rurerorov/www beside its bin folder).\n";

struct MediaType {
    const char* pszExt;
    const char* pszType;
};

// Matched by suffix in this order and the first match wins, so "app.js.map" gets application/json
// through ".map".
const MediaType kMediaTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
};

bool EndsWith(const std::string& str, const char* pszTail)
{
    std::size_t n = std::strlen(pszTail);
    return str.size() >= n && str.compare(str.size() - n, n, pszTail) == 0;
}

// Rejects an empty name and a leading dot, which covers "." and "..". Rejects any byte other than
// a letter, digit, '.', '-' or '_', so '/' is refused too. For example, "x..y" passes while "..x"
// and "a/b" fail.
bool IsPlainName(const std::string& strName)
{
    if (strName.empty() || strName[0] == '.') return false;
    for (char c : strName)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

bool IsFolder(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FindPageDir()
{
    char sz[4096];
    // One byte is kept spare because readlink does not terminate the text; the length n is used
    // instead.
    ssize_t n = readlink("/proc/self/exe", sz, sizeof sz - 1);
    if (n <= 0) return "";
    std::string strBin(sz, n);
    // Cuts at the last '/' to keep only the folder, e.g. "/opt/bin/rurerorov-fdsnws" becomes
    // "/opt/bin".
    strBin.erase(strBin.rfind('/'));
    for (const char* pszSub : {kWwwBeside, kWwwInstalled})
        if (IsFolder(strBin + pszSub)) return strBin + pszSub;
    return "";
}

// The status is always 404, whatever the body says.
MHD_Result QueueText(MHD_Connection* pConn, const std::string& strBody, int* pnStatus)
{
    return FdsnSendReply(pConn, FdsnReplyText(MHD_HTTP_NOT_FOUND, strBody, kFdsnMediaText), pnStatus);
}

// The file's version: a rebuilt page gets a new tag.
std::string EntityTag(const struct stat& st)
{
    // Seconds, nanoseconds and size joined, e.g. mtime 100 s plus 250 ns with 4096 bytes gives
    // "\"100.250-4096\"".
    return "\"" + std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + "." +
           std::to_string(st.st_mtim.tv_nsec) + "-" + std::to_string(static_cast<long long>(st.st_size)) +
           "\"";
}

// The browser keeps the file but asks each time whether it is still current,
// so a rebuilt page shows at the next load while an unchanged one (its
// scripts) is neither sent nor compiled again.
FdsnReply CachedReply(int nStatus, const char* pszMedia, const std::string& strTag)
{
    // The body is empty here; for a 200 the file's contents are attached afterwards by
    // FdsnAnswerFile.
    FdsnReply r = FdsnReplyText(nStatus, "", pszMedia);
    r.arHeaders = {{MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache"}, {MHD_HTTP_HEADER_ETAG, strTag}};
    return r;
}

// The open regular file, or -1.
int OpenFile(const std::string& strPath, struct stat* pSt)
{
    // An empty path (a name FdsnPageFile refused) never reaches open. A folder or other
    // non-regular file is closed again, so both end as 404.
    int fd = strPath.empty() ? -1 : open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && (fstat(fd, pSt) != 0 || !S_ISREG(pSt->st_mode))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

}  // namespace

bool FdsnIsPagePath(const std::string& strUrl)
{
    // "/" and "/app.js" are page paths; "", "/fdsnws/station" and any path with a second '/' are
    // not.
    return !strUrl.empty() && strUrl[0] == '/' && strUrl.find('/', 1) == std::string::npos;
}

std::string FdsnPageFile(const std::string& strDir, const std::string& strUrl)
{
    if (!FdsnIsPagePath(strUrl)) return "";
    // "/" becomes index.html and "/app.js" becomes "app.js" before the plain-name check.
    std::string strName = strUrl == "/" ? kIndexFile : strUrl.substr(1);
    if (!IsPlainName(strName)) return "";
    return strDir + "/" + strName;
}

const char* FdsnPageMediaType(const std::string& strName)
{
    for (const MediaType& m : kMediaTypes)
        if (EndsWith(strName, m.pszExt)) return m.pszType;
    return "application/octet-stream";
}

std::string FdsnPageDir()
{
    return FindPageDir();
}

MHD_Result FdsnServePage(MHD_Connection* pConn, const std::string& strUrl, int* pnStatus)
{
    *pnStatus = MHD_HTTP_NOT_FOUND;  // for the log line, also when no reply can be built
    // Looked up anew on every call, so a folder built after start-up is used at once.
    std::string strDir = FdsnPageDir();
    if (strDir.empty()) return QueueText(pConn, kNoPage, pnStatus);
    std::string strPath = FdsnPageFile(strDir, strUrl);
    struct stat st;
    int fd = OpenFile(strPath, &st);
    if (fd < 0) return QueueText(pConn, "No such file.\n", pnStatus);
    std::string strTag = EntityTag(st);
    // The header is compared as one whole string with the tag, quotes included.
    const char* pszHave = MHD_lookup_connection_value(pConn, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
    if (pszHave != nullptr && strTag == pszHave) {
        // The descriptor is closed here because a 304 carries no body.
        close(fd);
        return FdsnSendReply(pConn, CachedReply(MHD_HTTP_NOT_MODIFIED, nullptr, strTag), pnStatus);
    }
    FdsnReply r = CachedReply(MHD_HTTP_OK, FdsnPageMediaType(strPath), strTag);
    // A missing response is logged with the path before the answer is passed on.
    FdsnAnswer a = FdsnAnswerFile(r, fd, static_cast<std::size_t>(st.st_size));  // owns fd
    if (a.pResp == nullptr) ReportLinef("[fdsnws] - cannot reply with %s", strPath.c_str());
    return FdsnSendAnswer(pConn, a, pnStatus);
}
