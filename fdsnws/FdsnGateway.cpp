#include "fdsnws/FdsnGateway.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "base/AddressRange.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "base/Metrics.h"
#include "db/Sql.h"
#include "fdsn/FdsnWadl.h"
#include "fdsnws/FdsnAccessLog.h"
#include "fdsnws/FdsnStatic.h"

namespace {

// Connections beyond CONNECTIONS that are still read, to be answered 503;
// past these the daemon closes a new connection at once.
const int kRefusalSlots = 32;
const std::string kBodyTooLong =
    "The request body is longer than " + std::to_string(kFdsnMaxPostBytes) + " bytes.";
const std::size_t kDaemonLogBytes = 512;  // one line of the daemon's own log
const std::size_t kMaxHostChars = 262;    // a 255-character name, ':' and a port
// Each connection's request memory (line, headers, parsed arguments): the
// daemon parses every argument of the URL into it before any handler runs.
const std::size_t kConnectionPoolBytes = 256 * 1024;
const unsigned kThreadStackBytes = 1 << 20;  // each daemon thread; the handlers keep little on the stack
// Parameters of a URL. No service takes more than a few dozen, so this
// refuses nothing a parser would accept, and so many always fit
// kConnectionPoolBytes: a URL of 4,000 short parameters (8 KB) took all of
// it, and the daemon, left no memory for its own error reply, closed the
// connection without a word.
const std::size_t kMaxUrlParams = 256;
const char* const kMetricsPath = "/metrics";
const char* const kHealthPath = "/health";
const std::size_t kPrefixChars = 8;   // "/fdsnws/" of a service's path
const std::size_t kVersionChars = 3;  // "/1/" of a service's path
// Replies from this status on keep the line that says what failed beside
// the access line; below it the access line alone says all.
const int kFirstFailureStatus = 400;

// What one HTTP request gathers between the daemon's calls.
struct Request {
    double dNow = 0;                 // epoch seconds UTC when it arrived
    bool bBegun = false;             // the access handler has seen it
    std::string strMethod;           // set when begun
    std::string strUrl;              // the decoded path, NULs and all
    std::string strTarget;           // the request target as sent, for the access line
    std::string strVersion = "-";    // the HTTP version, once the headers are read
    long long nBytesBefore = -1;     // bytes written to the connection before this request
    std::string strBody;             // POST body so far
    bool bTooBig = false;            // the body passed kFdsnMaxPostBytes
    std::size_t nParams = 0;         // parameters of the URL
    int nStatus = 0;                 // status queued
    bool bAnsweredRaw = false;       // answered straight on the socket, which is shut
    std::shared_ptr<CFdsnJob> pJob;  // the query's work, once started
};

double Now()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

MHD_Result Queue(MHD_Connection* pConn, Request* pReq, int nStatus, const std::string& strBody,
                 const char* pszMedia)
{
    return FdsnSendReply(pConn, FdsnReplyText(nStatus, strBody, pszMedia), &pReq->nStatus);
}

// Keys and values with their decoded lengths: a %00 stays in them (and is
// refused by the parser) instead of silently ending them.
MHD_Result CollectArg(void* pCls, MHD_ValueKind, const char* pszKey, size_t nKey, const char* pszValue,
                      size_t nValue)
{
    static_cast<FdsnArgs*>(pCls)->emplace_back(std::string(pszKey, nKey),
                                               pszValue != nullptr ? std::string(pszValue, nValue) : "");
    return MHD_YES;
}

FdsnArgs Args(MHD_Connection* pConn)
{
    FdsnArgs ar;
    MHD_get_connection_values_n(pConn, MHD_GET_ARGUMENT_KIND, CollectArg, &ar);
    return ar;
}

std::string Host(MHD_Connection* pConn)
{
    const char* pszHost = MHD_lookup_connection_value(pConn, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    return pszHost != nullptr ? pszHost : "localhost";
}

// The service's base URL as written into replies (the WADL's base=, usage lines).
std::string Base(MHD_Connection* pConn)
{
    return "http://" + FdsnEscape(Host(pConn));
}

// Raw, as the client sent it: FdsnErrorBody escapes it once.
std::string RequestUrl(MHD_Connection* pConn, const Request* pReq)
{
    std::string str = "http://" + Host(pConn) + pReq->strUrl;
    FdsnArgs ar = Args(pConn);
    for (std::size_t k = 0; k < ar.size(); ++k) str += (k ? "&" : "?") + ar[k].first + "=" + ar[k].second;
    return str;
}

FdsnEcho Echo(MHD_Connection* pConn, const Request* pReq)
{
    return FdsnEcho{pReq->dNow, Base(pConn), RequestUrl(pConn, pReq)};
}

MHD_Result Error(MHD_Connection* pConn, Request* pReq, FdsnService svc, int nStatus,
                 const std::string& strMessage)
{
    return FdsnSendReply(pConn, FdsnReplyError(Echo(pConn, pReq), svc, nStatus, strMessage), &pReq->nStatus);
}

// Over a cap (CONNECTIONS, STREAMS): 503, with when to try again, and the
// connection closed.
MHD_Result Busy(MHD_Connection* pConn, Request* pReq, FdsnService svc, const std::string& strMessage)
{
    return FdsnSendReply(pConn, FdsnReplyBusy(Echo(pConn, pReq), svc, strMessage), &pReq->nStatus);
}

std::string PeerOf(MHD_Connection* pConn);

int ConnectionFd(MHD_Connection* pConn)
{
    const MHD_ConnectionInfo* pInfo = MHD_get_connection_info(pConn, MHD_CONNECTION_INFO_CONNECTION_FD);
    return pInfo != nullptr ? pInfo->connect_fd : -1;
}

prometheus::Gauge& OpenConnections()
{
    static prometheus::Gauge& g =
        util_MetricGauge("rurerorov_http_connections_open", "HTTP connections open.");
    return g;
}

const long kRefusalLineEveryMs = 1000;  // a refusal line of one cause comes at most this often
std::atomic<long> g_nNextDenyLineMs(0), g_nNextAllowLineMs(0);

// ALLOW and DENY: the daemon closes a refused connection at once, before
// reading a byte. Called on the daemon's threads.
MHD_Result AcceptPolicy(void* pCls, const sockaddr* pAddr, socklen_t)
{
    const CFdsnSettings& settings = *static_cast<const CFdsnSettings*>(pCls);
    unsigned char cAddr[kAddressBytes] = {};
    util_AddressOfPeer(pAddr, cAddr);
    const char* pszRefusal = util_AddressRefusal(settings.policy, cAddr);
    if (pszRefusal == nullptr) return MHD_YES;
    const bool bDenied = strcmp(pszRefusal, "deny") == 0;
    util_MetricCounter("rurerorov_http_connections_refused_total",
                       "HTTP connections closed at once, by cause.",
                       {{"cause", bDenied ? "denied" : "not_allowed"}})
        .Increment();
    std::atomic<long>& nNext = bDenied ? g_nNextDenyLineMs : g_nNextAllowLineMs;
    long nDue = nNext.load();
    const long nNow = util_MonotonicMs();
    if (nNow >= nDue && nNext.compare_exchange_strong(nDue, nNow + kRefusalLineEveryMs)) {
        char szPeer[kAddressTextSize];
        util_AddressText(pAddr, szPeer, sizeof szPeer);
        ReportLinef("[%s] - refused: the address is %s; connection closed", szPeer,
                    bDenied ? "in DENY" : "not in ALLOW");
    }
    return MHD_NO;
}

// What the gateway knows of one TCP connection, over all its requests.
struct Link {
    bool bRequest = false;   // a request line was read and handed over
    bool bAdmitted = false;  // within CONNECTIONS; otherwise answered 503
};

// Connections that end without a readable request (a garbage first line is
// dropped by the daemon without an answer) leave a line in the log too.
void OnConnection(void* pCls, MHD_Connection* pConn, void** ppSocketCtx, MHD_ConnectionNotificationCode eCode)
{
    auto* pGw = static_cast<CFdsnGateway*>(pCls);
    if (eCode == MHD_CONNECTION_NOTIFY_STARTED) {
        OpenConnections().Increment();
        auto* pLink = new Link;
        pLink->bAdmitted = pGw->Admit();
        *ppSocketCtx = pLink;
        const MHD_ConnectionInfo* pInfo = MHD_get_connection_info(pConn, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (pInfo != nullptr) pGw->HeaderClock().Open(pConn, pInfo->connect_fd, PeerOf(pConn));
        return;
    }
    bool bTimedOut = pGw->HeaderClock().Forget(pConn);
    pGw->Release();
    OpenConnections().Decrement();
    auto* pLink = static_cast<Link*>(*ppSocketCtx);
    if (pLink != nullptr && !pLink->bRequest && !bTimedOut)
        ReportLinef("[%s] - connection closed without a readable request", PeerOf(pConn).c_str());
    delete pLink;
    *ppSocketCtx = nullptr;
}

// Notes that the connection carried a request; false when it is over CONNECTIONS.
bool NoteRequest(MHD_Connection* pConn)
{
    const MHD_ConnectionInfo* pInfo = MHD_get_connection_info(pConn, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (pInfo == nullptr || pInfo->socket_context == nullptr) return true;
    auto* pLink = static_cast<Link*>(pInfo->socket_context);
    pLink->bRequest = true;
    return pLink->bAdmitted;
}

const char* const kNoIndex =
    "The availability services need the file index: give the gateway's settings file a [DB] section "
    "with the DSN (and UID, PWD) of the servers' database.";

// HEAD on a query: the request is checked, and answered with the headers a
// GET would get, without asking an upstream server (whether data match is
// not known, so the status is 200).
MHD_Result HeadersOnly(MHD_Connection* pConn, Request* pReq, FdsnService svc, const CFdsnQuery& q)
{
    return FdsnSendAnswer(pConn,
                          FdsnAnswerHead(FdsnReplyText(MHD_HTTP_OK, "", FdsnMediaType(svc, q.strFormat))),
                          &pReq->nStatus);
}

// Checks the query here and hands what waits on the servers or the file
// index to a worker (FdsnJobs.h).
MHD_Result Query(CFdsnGateway* pGw, MHD_Connection* pConn, Request* pReq, FdsnService svc, bool bQuery,
                 const std::string& strUser = "")
{
    if (svc == FdsnService::kAvailability && pGw->Index() == nullptr)
        return Error(pConn, pReq, svc, 501, kNoIndex);
    CFdsnQuery q;
    std::string strErr;
    if (pReq->strMethod == MHD_HTTP_METHOD_POST) {
        if (pReq->bTooBig) return Error(pConn, pReq, svc, 413, kBodyTooLong);
        strErr = FdsnParsePost(svc, pReq->strBody, &q);
    } else {
        strErr = FdsnParseArgs(svc, Args(pConn), &q);
    }
    if (!strErr.empty()) return Error(pConn, pReq, svc, 400, strErr + ".");
    q.strUser = strUser;
    int nMaxLines = pGw->Settings().nMaxLines;
    if (q.arSel.size() > static_cast<std::size_t>(nMaxLines))
        return Error(pConn, pReq, svc, 413,
                     "The request has " + std::to_string(q.arSel.size()) + " selection lines; the limit is " +
                         std::to_string(nMaxLines) + ".");
    if (pReq->strMethod == MHD_HTTP_METHOD_HEAD) return HeadersOnly(pConn, pReq, svc, q);
    // Dataselect POSTs are held by STREAMS instead.
    bool bPostJob = pReq->strMethod == MHD_HTTP_METHOD_POST && svc != FdsnService::kDataselect;
    if (bPostJob && !pGw->PostJobs().Take())
        return Busy(pConn, pReq, svc,
                    "The gateway computes as many POST requests as it may; try again later.");
    pReq->pJob = FdsnStartQuery(pGw, pConn, svc, q, bQuery, bPostJob, Echo(pConn, pReq));
    return pReq->pJob ? MHD_YES : MHD_NO;
}

// "/fdsnws/<service>/1/<endpoint>" into its parts; false for any other
// path. *pSvc is set whenever the path names a service, whatever follows.
bool SplitPath(const std::string& strUrl, FdsnService* pSvc, std::string* pEndpoint)
{
    for (FdsnService svc : {FdsnService::kDataselect, FdsnService::kStation, FdsnService::kAvailability}) {
        std::string strPath = FdsnServicePath(svc);  // "/fdsnws/<service>/1/"
        std::size_t nName = strPath.size() - 2;      // up to the version
        if (strUrl.compare(0, nName, strPath, 0, nName) != 0) continue;
        *pSvc = svc;
        if (strUrl.compare(0, strPath.size(), strPath) != 0) return false;
        *pEndpoint = strUrl.substr(strPath.size());
        return true;
    }
    return false;
}

// The endpoints that answer a request for data: query everywhere, queryauth
// (dataselect's behind Digest where USERS is set, see QueryAuth), extent for
// availability.
bool IsQueryEndpoint(FdsnService svc, const std::string& strEndpoint)
{
    if (svc == FdsnService::kAvailability) return strEndpoint == "query" || strEndpoint == "extent";
    return strEndpoint == "query" || strEndpoint == "queryauth";
}

// Whether the file index answers and the archive's folder can be listed,
// for what the gateway has of them ("none" for what it has not): 200, or
// 503 while one of them fails.
const char* DatabaseHealth(void* hIndex)
{
    if (hIndex == nullptr) return "none";
    CSqlStatement st(hIndex);
    return st.Execute("SELECT 1") && st.FetchOk() ? "ok" : "fail";
}

const char* ArchiveHealth(const CFdsnSettings& settings)
{
    if (!FdsnReadsArchive(settings)) return "none";
    DIR* pDir = opendir(settings.strDataDir.empty() ? "/" : settings.strDataDir.c_str());
    if (pDir == nullptr) return "fail";
    closedir(pDir);
    return "ok";
}

MHD_Result Health(CFdsnGateway* pGw, MHD_Connection* pConn, Request* pReq)
{
    const char* pszDb = DatabaseHealth(pGw->Index());
    const char* pszArchive = ArchiveHealth(pGw->Settings());
    const bool bOk = std::strcmp(pszDb, "fail") != 0 && std::strcmp(pszArchive, "fail") != 0;
    return Queue(pConn, pReq, bOk ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE,
                 std::string("{\"status\":\"") + (bOk ? "ok" : "fail") + "\",\"database\":\"" + pszDb +
                     "\",\"archive\":\"" + pszArchive + "\"}\n",
                 "application/json");
}

// HTTP Digest (MD5, as htdigest writes the users file). A nonce is good
// this long; a client past it is told stale=true and retries unasked.
const unsigned kNonceTimeoutS = 300;
const char* const kAuthOpaque = "rurerorov";
const char* const kAuthNeeded = "Restricted data need a user and password known to this service.";
std::uint8_t g_aNonceRandom[32];  // filled once before the daemon starts

// Queues the 401 and its Digest challenge; the body never repeats what was sent.
MHD_Result Challenge(CFdsnGateway* pGw, MHD_Connection* pConn, Request* pReq, FdsnService svc, bool bStale)
{
    FdsnAnswer a = FdsnAnswerOf(FdsnReplyError(Echo(pConn, pReq), svc, MHD_HTTP_UNAUTHORIZED, kAuthNeeded));
    if (a.pResp == nullptr) return MHD_NO;
    pReq->nStatus = MHD_HTTP_UNAUTHORIZED;
    MHD_Result r = MHD_queue_auth_fail_response2(pConn, pGw->Settings().access.strRealm.c_str(), kAuthOpaque,
                                                 a.pResp, bStale ? MHD_YES : MHD_NO, MHD_DIGEST_ALG_MD5);
    MHD_destroy_response(a.pResp);
    return r;
}

// queryauth of dataselect where USERS is set: the user is checked against
// its HA1, then the query runs with its grants (FdsnServices.cpp).
MHD_Result QueryAuth(CFdsnGateway* pGw, MHD_Connection* pConn, Request* pReq, FdsnService svc)
{
    const CFdsnAccess& access = pGw->Settings().access;
    char* pszUser = MHD_digest_auth_get_username(pConn);
    if (pszUser == nullptr) return Challenge(pGw, pConn, pReq, svc, false);
    std::string strUser = pszUser;
    MHD_free(pszUser);
    auto it = access.mapUsers.find(strUser);
    int nCheck = it == access.mapUsers.end()
                     ? MHD_NO
                     : MHD_digest_auth_check_digest2(pConn, access.strRealm.c_str(), strUser.c_str(),
                                                     it->second.data(), it->second.size(), kNonceTimeoutS,
                                                     MHD_DIGEST_ALG_MD5);
    if (nCheck != MHD_YES) return Challenge(pGw, pConn, pReq, svc, nCheck == MHD_INVALID_NONCE);
    return Query(pGw, pConn, pReq, svc, false, strUser);
}

MHD_Result Route(CFdsnGateway* pGw, MHD_Connection* pConn, Request* pReq)
{
    bool bRead = pReq->strMethod == MHD_HTTP_METHOD_GET || pReq->strMethod == MHD_HTTP_METHOD_HEAD;
    if (bRead && pReq->strUrl == kMetricsPath)
        return Queue(pConn, pReq, MHD_HTTP_OK, util_MetricsText(), kMetricsContentType);
    if (bRead && pReq->strUrl == kHealthPath) return Health(pGw, pConn, pReq);
    if (bRead && FdsnIsPagePath(pReq->strUrl)) return FdsnServePage(pConn, pReq->strUrl, &pReq->nStatus);
    FdsnService svc = FdsnService::kDataselect;
    std::string strEndpoint;
    bool bKnown = SplitPath(pReq->strUrl, &svc, &strEndpoint);
    bool bQuery = bKnown && IsQueryEndpoint(svc, strEndpoint);
    if (!bKnown || (!bQuery && strEndpoint != "version" && strEndpoint != "application.wadl"))
        return Error(pConn, pReq, svc, 404, "No such resource: " + pReq->strUrl);
    bool bGet = pReq->strMethod == MHD_HTTP_METHOD_GET || pReq->strMethod == MHD_HTTP_METHOD_HEAD;
    bool bPost = pReq->strMethod == MHD_HTTP_METHOD_POST && bQuery;
    if (!bGet && !bPost)
        return Error(pConn, pReq, svc, 405, "Method " + pReq->strMethod + " is not allowed here.");
    if (strEndpoint == "version")
        return Queue(pConn, pReq, MHD_HTTP_OK, FdsnServiceVersion(svc), kFdsnMediaText);
    if (strEndpoint == "application.wadl")
        return Queue(pConn, pReq, MHD_HTTP_OK, FdsnWadl(svc, Base(pConn)), kFdsnMediaXml);
    if (strEndpoint == "queryauth" && svc == FdsnService::kDataselect &&
        !pGw->Settings().access.mapUsers.empty())
        return QueryAuth(pGw, pConn, pReq, svc);
    return Query(pGw, pConn, pReq, svc, strEndpoint == "query");
}

bool IsToken(const std::string& str)
{
    static const std::string kTchar = "!#$%&'*+-.^_`|~";
    if (str.empty()) return false;
    for (unsigned char c : str)
        if (!std::isalnum(c) && kTchar.find(static_cast<char>(c)) == std::string::npos) return false;
    return true;
}

// A host name, an IPv4 or bracketed IPv6 address, and an optional port;
// nothing else (no user part, no markup, no blanks).
bool IsHost(const std::string& str)
{
    static const std::string kHostChars = ".-_~:[]";
    if (str.empty() || str.size() > kMaxHostChars) return false;
    for (unsigned char c : str)
        if (!std::isalnum(c) && kHostChars.find(static_cast<char>(c)) == std::string::npos) return false;
    return true;
}

MHD_Result CountHeader(void* pCls, MHD_ValueKind, const char* pszKey, const char*)
{
    auto* p = static_cast<std::pair<const char*, int>*>(pCls);
    if (strcasecmp(pszKey, p->first) == 0) ++p->second;
    return MHD_YES;
}

int HeaderCount(MHD_Connection* pConn, const char* pszName)
{
    std::pair<const char*, int> count(pszName, 0);
    MHD_get_connection_values(pConn, MHD_HEADER_KIND, CountHeader, &count);
    return count.second;
}

// What makes a request's start unreadable or ambiguous, as the status to
// answer (0 when it is sound) and its message. An ambiguous length is what a
// proxy in front and this gateway could read differently (request smuggling).
int FramingFault(MHD_Connection* pConn, const Request* pReq, const char* pszVersion, std::string* pMessage)
{
    const char* pszHost = MHD_lookup_connection_value(pConn, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    const char* pszCoding =
        MHD_lookup_connection_value(pConn, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    int nLengths = HeaderCount(pConn, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (!IsToken(pReq->strMethod))
        *pMessage = "The method is not a token.";
    else if (pszHost == nullptr && std::strcmp(pszVersion, MHD_HTTP_VERSION_1_0) != 0)
        *pMessage = "An HTTP/1.1 request must have a Host header.";
    else if (pszHost != nullptr && (!IsHost(pszHost) || HeaderCount(pConn, MHD_HTTP_HEADER_HOST) > 1))
        *pMessage = "The Host header is not a host name and port.";
    else if (nLengths > 1)
        *pMessage = "The request has more than one Content-Length.";
    else if (nLengths == 1 && pszCoding != nullptr)
        *pMessage = "The request has both Content-Length and Transfer-Encoding.";
    else if (pszCoding != nullptr && (strcasecmp(pszCoding, "chunked") != 0 ||
                                      HeaderCount(pConn, MHD_HTTP_HEADER_TRANSFER_ENCODING) > 1))
        return *pMessage = "The only transfer coding understood is chunked.", 501;
    return pMessage->empty() ? 0 : 400;
}

// A body announced as too long is refused before it is read.
bool AnnouncesTooLong(MHD_Connection* pConn)
{
    const char* psz = MHD_lookup_connection_value(pConn, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    return psz != nullptr && std::strtoull(psz, nullptr, 10) > kFdsnMaxPostBytes;
}

// Writes the FDSN error straight on the socket, which is then shut: for a
// request the daemon will not let the gateway answer in time.
void AnswerRaw(MHD_Connection* pConn, Request* pReq, const FdsnEcho& echo, int nStatus,
               const std::string& strMessage)
{
    pReq->nStatus = nStatus;
    pReq->bAnsweredRaw = true;
    const MHD_ConnectionInfo* pInfo = MHD_get_connection_info(pConn, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (pInfo == nullptr) return;
    FdsnService svc = FdsnService::kDataselect;
    std::string strEndpoint;
    SplitPath(pReq->strUrl, &svc, &strEndpoint);
    FdsnAnswerRaw(pInfo->connect_fd, FdsnReplyError(echo, svc, nStatus, strMessage));
}

// A body, chunked or of an unannounced length, that passes its limit: the
// daemon lets a response be queued only before the body or after its end,
// so the 413 goes on the socket directly (the rest of the body is not read).
void RefuseLongBody(MHD_Connection* pConn, Request* pReq)
{
    pReq->bTooBig = true;
    AnswerRaw(pConn, pReq, Echo(pConn, pReq), 413, kBodyTooLong);
}

// The path of a request target ("/a%20b?x=1" gives "/a b"), decoded with
// its length: a %00 stays in it, where the daemon's C string ends.
std::string DecodedPath(const char* pszTarget)
{
    std::string str(pszTarget, std::strcspn(pszTarget, "?"));
    str.push_back('\0');  // the end mark the decoder writes in place up to
    str.resize(MHD_http_unescape(&str[0]));
    return str;
}

// Parameters of a request target, as the daemon splits them.
std::size_t ParamCount(const char* pszTarget)
{
    const char* pszArgs = std::strchr(pszTarget, '?');
    if (pszArgs == nullptr || pszArgs[1] == '\0') return 0;
    return 1 + static_cast<std::size_t>(std::count(pszArgs, pszArgs + std::strlen(pszArgs), '&'));
}

// Called with the request target as sent, before the daemon decodes the
// path (its copy ends at a %00: "/app.css%00.x" read as "/app.css") and
// parses the parameters into the connection's memory (too many leave none
// for a reply). The Request starts here, and a URL of more than
// kMaxUrlParams parameters is answered at once: the headers are not read
// yet, so the echo names no host.
void* OnUri(void*, const char* pszTarget, MHD_Connection* pConn)
{
    auto* pReq = new Request;
    pReq->dNow = Now();
    pReq->strUrl = DecodedPath(pszTarget);
    pReq->strTarget = pszTarget;
    pReq->nBytesBefore = FdsnSocketBytesWritten(ConnectionFd(pConn));
    pReq->nParams = ParamCount(pszTarget);
    if (pReq->nParams <= kMaxUrlParams) return pReq;
    NoteRequest(pConn);  // answered: the line is the request's, not the connection's
    AnswerRaw(pConn, pReq, FdsnEcho{pReq->dNow, "http://localhost", "http://localhost" + pReq->strUrl}, 400,
              "The URL has " + std::to_string(pReq->nParams) + " parameters; the limit is " +
                  std::to_string(kMaxUrlParams) + ".");
    return pReq;
}

// The access handler's first call of a request: its headers are whole.
MHD_Result Begin(CFdsnGateway* pGw, MHD_Connection* pConn, Request* pReq, const char* pszMethod,
                 const char* pszVersion)
{
    pReq->bBegun = true;
    pReq->strMethod = pszMethod;
    pReq->strVersion = pszVersion;
    pGw->HeaderClock().Arrived(pConn);
    if (pReq->bAnsweredRaw) return MHD_NO;  // the socket is shut: close
    FdsnService svc = FdsnService::kDataselect;
    std::string strEndpoint, strFault;
    SplitPath(pReq->strUrl, &svc, &strEndpoint);
    if (!NoteRequest(pConn))
        return Busy(pConn, pReq, svc, "The gateway serves as many connections as it may; try again later.");
    if (int nStatus = FramingFault(pConn, pReq, pszVersion, &strFault))
        return Error(pConn, pReq, svc, nStatus, strFault);
    if (pReq->strMethod == MHD_HTTP_METHOD_POST && AnnouncesTooLong(pConn)) pReq->bTooBig = true;
    if (!pReq->bTooBig) return MHD_YES;
    return Error(pConn, pReq, svc, 413, kBodyTooLong);
}

MHD_Result OnRequest(void* pCls, MHD_Connection* pConn, const char* pszUrl, const char* pszMethod,
                     const char* pszVersion, const char* pUpload, size_t* pnUpload, void** ppCtx)
{
    auto* pGw = static_cast<CFdsnGateway*>(pCls);
    auto* pReq = static_cast<Request*>(*ppCtx);
    if (pReq == nullptr) {  // OnUri makes it; this is only a guard
        *ppCtx = pReq = new Request;
        pReq->dNow = Now();
        pReq->strUrl = pszUrl;
    }
    if (!pReq->bBegun) return Begin(pGw, pConn, pReq, pszMethod, pszVersion);
    if (*pnUpload > 0) {
        if (pReq->strBody.size() + *pnUpload <= kFdsnMaxPostBytes)
            pReq->strBody.append(pUpload, *pnUpload);
        else if (!pReq->bTooBig)
            RefuseLongBody(pConn, pReq);
        *pnUpload = 0;
        return MHD_YES;
    }
    if (pReq->bAnsweredRaw) return MHD_NO;  // the socket is shut: close
    if (pReq->pJob) return FdsnFinishQuery(pReq->pJob.get(), pConn, &pReq->nStatus);
    return Route(pGw, pConn, pReq);
}

// An IPv4 client of the dual-stack socket is written dotted, as before.
std::string PeerOf(MHD_Connection* pConn)
{
    const MHD_ConnectionInfo* pInfo = MHD_get_connection_info(pConn, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char sz[kAddressTextSize] = "?";
    if (pInfo == nullptr || pInfo->client_addr == nullptr) return sz;
    util_AddressText(pInfo->client_addr, sz, sizeof sz);
    return sz;
}

// Why a reply did not end as it should, for the log line: the daemon gives
// a send failure the same code as an upstream failure, so the job's own
// reason (pszJobWhy, or null) comes first.
const char* HowEnded(const Request* pReq, MHD_RequestTerminationCode eCode, const char* pszJobWhy)
{
    if (pszJobWhy != nullptr) return pszJobWhy;
    if (pReq->nParams > kMaxUrlParams) return " (too many parameters)";
    if (pReq->bAnsweredRaw) return "";
    switch (eCode) {
        case MHD_REQUEST_TERMINATED_COMPLETED_OK:
            return "";
        case MHD_REQUEST_TERMINATED_TIMEOUT_REACHED:
            return " (send timed out)";
        case MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN:
            return " (cut short)";
        default:  // a failed send or read, or the peer closed
            return " (client left)";
    }
}

// The metric label of a request: its service, or what else it asked for.
std::string ServiceLabel(const Request* pReq)
{
    for (FdsnService svc : {FdsnService::kDataselect, FdsnService::kStation, FdsnService::kAvailability}) {
        const std::string strPath = FdsnServicePath(svc);  // "/fdsnws/<service>/1/"
        const std::size_t nName = strPath.size() - kVersionChars;
        if (pReq->strUrl.compare(0, nName, strPath, 0, nName) == 0)
            return strPath.substr(kPrefixChars, nName - kPrefixChars);
    }
    if (pReq->strUrl == kMetricsPath) return "metrics";
    if (pReq->strUrl == kHealthPath) return "health";
    return FdsnIsPagePath(pReq->strUrl) ? "page" : "other";
}

std::string HeaderOr(MHD_Connection* pConn, const char* pszName)
{
    const char* psz = MHD_lookup_connection_value(pConn, MHD_HEADER_KIND, pszName);
    return psz != nullptr ? psz : "";
}

void LogAccess(MHD_Connection* pConn, const Request* pReq)
{
    const long long nAfter = FdsnSocketBytesWritten(ConnectionFd(pConn));
    FdsnAccess a;
    a.strPeer = PeerOf(pConn);
    a.strMethod = pReq->bBegun ? pReq->strMethod : "?";
    a.strTarget = pReq->strTarget;
    a.strVersion = pReq->strVersion;
    a.dArrived = pReq->dNow;
    a.nStatus = pReq->nStatus;
    a.nBytes = nAfter >= 0 && pReq->nBytesBefore >= 0 ? nAfter - pReq->nBytesBefore : 0;
    a.strReferer = pReq->bBegun ? HeaderOr(pConn, MHD_HTTP_HEADER_REFERER) : "";
    a.strAgent = pReq->bBegun ? HeaderOr(pConn, MHD_HTTP_HEADER_USER_AGENT) : "";
    a.nMicros = std::llround((Now() - pReq->dNow) * 1e6);
    a.strService = ServiceLabel(pReq);
    FdsnLogAccess(a);
}

void OnCompleted(void* pCls, MHD_Connection* pConn, void** ppCtx, MHD_RequestTerminationCode eCode)
{
    auto* pReq = static_cast<Request*>(*ppCtx);
    if (pReq == nullptr) return;
    *ppCtx = nullptr;
    static_cast<CFdsnGateway*>(pCls)->HeaderClock().Wait(pConn);  // for the next request, if one comes
    // A request the handler never saw (the client left or the library
    // refused it mid-header) is the connection's line, or the clock's 408.
    std::unique_ptr<Request> pOwn(pReq);
    if (!pReq->bBegun && !pReq->bAnsweredRaw) return;
    const char* pszJobWhy = pReq->pJob ? FdsnEndQuery(pReq->pJob.get()) : nullptr;
    const char* pszHow = HowEnded(pReq, eCode, pszJobWhy);
    LogAccess(pConn, pReq);
    if (*pszHow == '\0' && pReq->nStatus > 0 && pReq->nStatus < kFirstFailureStatus) return;
    // The method is read with the headers, after the path: "?" when the
    // request was answered before them.
    ReportLinef("[%s] - %s %s %d%s", PeerOf(pConn).c_str(),
                pReq->bBegun ? FdsnEscape(pReq->strMethod).c_str() : "?", FdsnEscape(pReq->strUrl).c_str(),
                pReq->nStatus, pszHow);
}

// The daemon's own complaints (an unreadable request line, a header too
// long), one escaped line each, so a refused client leaves a trace.
void LogDaemon(void*, const char* pszFormat, va_list ap)
{
    char sz[kDaemonLogBytes];
    std::vsnprintf(sz, sizeof sz, pszFormat, ap);
    std::string str = sz;
    while (!str.empty() && (str.back() == '\n' || str.back() == '\r')) str.pop_back();
    ReportLinef("[fdsnws] - %s", FdsnEscape(str).c_str());
}

}  // namespace

CFdsnGateway::CFdsnGateway(const CFdsnSettings& settings, void* hIndex,
                           const CFdsnOperatorMetadata* pOperator)
    : settings(settings),
      upstreams(settings.arUpstreams, settings.nUpstreamTimeoutMs, settings.nConfigCacheMs),
      hIndex(hIndex),
      inventory(&upstreams, hIndex, settings.strNetwork, settings.nConfigCacheMs),
      streams(settings.nMaxStreams),
      postJobs(kFdsnMaxPostJobs),
      services{&settings, &upstreams, &inventory, hIndex, pOperator, &streams},
      clock(settings.nHeaderWaitS),
      pDaemon(nullptr)
{
}

CFdsnGateway::~CFdsnGateway()
{
    Stop();
}

namespace {

// Whether the kernel makes IPv6 sockets (not when booted with IPv6 off).
bool HaveIpv6()
{
    const int nSock = socket(AF_INET6, SOCK_STREAM, 0);
    if (nSock < 0) return false;
    close(nSock);
    return true;
}

// The daemon on BIND, or on every address: IPv6 and IPv4 (bDualStack), or
// IPv4 alone. Null when it cannot listen.
MHD_Daemon* StartDaemon(const CFdsnSettings& settings, CFdsnGateway* pGw, bool bDualStack)
{
    sockaddr_storage bind{};
    auto* p4 = reinterpret_cast<sockaddr_in*>(&bind);
    auto* p6 = reinterpret_cast<sockaddr_in6*>(&bind);
    unsigned uFlags = MHD_USE_POLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (inet_pton(AF_INET, settings.strBind.c_str(), &p4->sin_addr) == 1) {
        p4->sin_family = AF_INET;
        p4->sin_port = htons(static_cast<uint16_t>(settings.nPort));
    } else if (inet_pton(AF_INET6, settings.strBind.c_str(), &p6->sin6_addr) == 1) {
        p6->sin6_family = AF_INET6;
        p6->sin6_port = htons(static_cast<uint16_t>(settings.nPort));
        uFlags |= MHD_USE_IPv6;
    } else if (bDualStack) {
        uFlags |= MHD_USE_DUAL_STACK;
    }
    // Null: the daemon's own socket on every address of the family the flags say.
    const bool bBind = bind.ss_family != 0;
    return MHD_start_daemon(
        uFlags, static_cast<uint16_t>(settings.nPort), AcceptPolicy, const_cast<CFdsnSettings*>(&settings),
        OnRequest, pGw, MHD_OPTION_SOCK_ADDR, bBind ? reinterpret_cast<sockaddr*>(&bind) : nullptr,
        MHD_OPTION_EXTERNAL_LOGGER, LogDaemon, nullptr, MHD_OPTION_THREAD_POOL_SIZE,
        static_cast<unsigned>(settings.nHttpThreads), MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned>(settings.nMaxConnections + kRefusalSlots), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        static_cast<unsigned>(settings.nMaxPerAddress), MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(settings.nClientTimeoutS), MHD_OPTION_NOTIFY_COMPLETED, OnCompleted, pGw,
        MHD_OPTION_NOTIFY_CONNECTION, OnConnection, pGw, MHD_OPTION_URI_LOG_CALLBACK, OnUri, pGw,
        MHD_OPTION_THREAD_STACK_SIZE, static_cast<size_t>(kThreadStackBytes),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(kConnectionPoolBytes),
        MHD_OPTION_DIGEST_AUTH_RANDOM, sizeof g_aNonceRandom, g_aNonceRandom, MHD_OPTION_END);
}

}  // namespace

// poll, not epoll: in the library's epoll loop a connection that was
// suspended and resumed is back in its epoll set only after a send would
// block, so a reply ended by the close (HTTP/1.0, unknown length) that ends
// before then is closed but never cleaned up: its descriptor and its place
// under CONNECTIONS were lost (132 of 200 such replies beside 100 idle
// connections). poll looks at every connection on each turn, which at a few
// hundred connections per thread costs little.
bool CFdsnGateway::Start()
{
    if (!settings.strLogFile.empty() && !util_OpenLogFile(settings.strLogFile.c_str())) return false;
    std::ifstream("/dev/urandom", std::ios::binary)
        .read(reinterpret_cast<char*>(g_aNonceRandom), sizeof g_aNonceRandom);
    const bool bIpv6 = HaveIpv6();
    if (!bIpv6 && settings.strBind.empty())
        ReportLine("[fdsnws] - no IPv6 on this machine: listening on IPv4 addresses only");
    pDaemon = StartDaemon(settings, this, bIpv6);
    if (pDaemon == nullptr) {
        ReportLinef("[fdsnws] - cannot listen on port %d%s%s", settings.nPort,
                    settings.strBind.empty() ? "" : " of ", settings.strBind.c_str());
        return false;
    }
    clock.Start();
    return true;
}

// The daemon must not be stopped with a connection suspended: every one is
// resumed first, and none is suspended after (its callback then closes it).
// Closing a connection ends its request, which tells its worker to stop.
bool CFdsnGateway::Stop()
{
    if (pDaemon == nullptr) return true;
    clock.Stop();
    jobs.StopAll();
    MHD_stop_daemon(pDaemon);
    pDaemon = nullptr;
    if (workers.StopWithin(kFdsnStopWaitMs)) return true;
    ReportLinef("[fdsnws] - %d worker(s) still busy %d ms after the stop began: left to the exit",
                workers.Threads(), kFdsnStopWaitMs);
    return false;
}
