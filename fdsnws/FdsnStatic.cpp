#include "fdsnws/FdsnStatic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "base/Log.h"

namespace {

const char* const kIndexFile = "index.html";
const char* const kWwwBeside = "/www";
const char* const kWwwInstalled = "/../share/rurerorov/www";
const char* const kNoPage =
    "The web page is not installed: deploy/install-web.sh builds it into the folder www beside "
    "rurerorov-fdsnws (or share/rurerorov/www beside its bin folder).\n";

struct MediaType {
    const char* pszExt;
    const char* pszType;
};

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
    ssize_t n = readlink("/proc/self/exe", sz, sizeof sz - 1);
    if (n <= 0) return "";
    std::string strBin(sz, n);
    strBin.erase(strBin.rfind('/'));
    for (const char* pszSub : {kWwwBeside, kWwwInstalled})
        if (IsFolder(strBin + pszSub)) return strBin + pszSub;
    return "";
}

MHD_Result QueueText(MHD_Connection* pConn, int nStatus, const std::string& strBody)
{
    MHD_Response* pResp = MHD_create_response_from_buffer(strBody.size(), const_cast<char*>(strBody.data()),
                                                          MHD_RESPMEM_MUST_COPY);
    if (pResp == nullptr) return MHD_NO;
    MHD_add_response_header(pResp, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
    MHD_Result res = MHD_queue_response(pConn, nStatus, pResp);
    MHD_destroy_response(pResp);
    return res;
}

// The file's version: a rebuilt page gets a new tag.
std::string EntityTag(const struct stat& st)
{
    return "\"" + std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + "." +
           std::to_string(st.st_mtim.tv_nsec) + "-" + std::to_string(static_cast<long long>(st.st_size)) +
           "\"";
}

// The browser keeps the file but asks each time whether it is still current,
// so a rebuilt page shows at the next load while an unchanged one (1.8 MB of
// script) is neither sent nor compiled again.
void AddCacheHeaders(MHD_Response* pResp, const std::string& strTag)
{
    MHD_add_response_header(pResp, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
    MHD_add_response_header(pResp, MHD_HTTP_HEADER_ETAG, strTag.c_str());
}

MHD_Result QueueNotModified(MHD_Connection* pConn, const std::string& strTag)
{
    MHD_Response* pResp = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (pResp == nullptr) return MHD_NO;
    AddCacheHeaders(pResp, strTag);
    MHD_Result res = MHD_queue_response(pConn, MHD_HTTP_NOT_MODIFIED, pResp);
    MHD_destroy_response(pResp);
    return res;
}

}  // namespace

bool FdsnIsPagePath(const std::string& strUrl)
{
    return !strUrl.empty() && strUrl[0] == '/' && strUrl.find('/', 1) == std::string::npos;
}

std::string FdsnPageFile(const std::string& strDir, const std::string& strUrl)
{
    if (!FdsnIsPagePath(strUrl)) return "";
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
    *pnStatus = MHD_HTTP_NOT_FOUND;
    std::string strDir = FdsnPageDir();
    if (strDir.empty()) return QueueText(pConn, *pnStatus, kNoPage);
    std::string strPath = FdsnPageFile(strDir, strUrl);
    int fd = strPath.empty() ? -1 : open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) return QueueText(pConn, *pnStatus, "No such file.\n");
    std::string strTag = EntityTag(st);
    const char* pszHave = MHD_lookup_connection_value(pConn, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
    if (pszHave != nullptr && strTag == pszHave) {
        close(fd);
        *pnStatus = MHD_HTTP_NOT_MODIFIED;
        return QueueNotModified(pConn, strTag);
    }
    MHD_Response* pResp = MHD_create_response_from_fd(static_cast<size_t>(st.st_size), fd);  // owns fd
    if (pResp == nullptr) {
        close(fd);
        ReportLinef("[fdsnws] - cannot reply with %s", strPath.c_str());
        return MHD_NO;
    }
    MHD_add_response_header(pResp, MHD_HTTP_HEADER_CONTENT_TYPE, FdsnPageMediaType(strPath));
    AddCacheHeaders(pResp, strTag);
    *pnStatus = MHD_HTTP_OK;
    MHD_Result res = MHD_queue_response(pConn, MHD_HTTP_OK, pResp);
    MHD_destroy_response(pResp);
    return res;
}
