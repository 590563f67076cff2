#include "fdsnws/FdsnHttp.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/Log.h"
#include "fdsnws/FdsnAvailability.h"
#include "fdsnws/FdsnDataselect.h"
#include "fdsnws/FdsnMetadata.h"
#include "fdsnws/FdsnStatic.h"
#include "fdsnws/FdsnWadl.h"

namespace {

const char* const kMediaText = "text/plain; charset=utf-8";
const char* const kMediaXml = "application/xml";
const char* const kMediaJson = "application/json";
const char* const kMediaMseed = "application/vnd.fdsn.mseed";
const char* const kPathPrefix = "/fdsnws/";
// Connections beyond CONNECTIONS that are still read, to be answered 503;
// past these the daemon closes a new connection at once.
const int kRefusalSlots = 32;
const int kRetryAfterS = 5;               // what a refused client is told to wait
const std::size_t kDaemonLogBytes = 512;  // one line of the daemon's own log
const std::size_t kMaxHostChars = 262;    // a 255-character name, ':' and a port
// Each connection's request memory (line, headers, parsed arguments): the
// daemon parses every argument of the URL into it before any handler runs.
const std::size_t kConnectionPoolBytes = 256 * 1024;
const unsigned kThreadStackBytes =
    1 << 20;  // each connection's thread; the handlers keep little on the stack

// What one HTTP request gathers between the daemon's calls.
struct Request {
    double dNow;  // epoch seconds UTC when it arrived
    std::string strMethod;
    std::string strUrl;            // the path, for the log line
    std::string strBody;           // POST body so far
    bool bTooBig = false;          // the body passed kFdsnMaxPostBytes
    int nStatus = 0;               // status queued
    bool bUpstreamFailed = false;  // the miniSEED stream was cut by its upstream
};

// A miniSEED reply on its way: the stream and where it goes.
// It holds one of the gateway's STREAMS until it goes.
struct Streaming {
    CFdsnGateway* pGw;
    std::unique_ptr<CFdsnMseedStream> pStream;
    MHD_Connection* pConn;
    Request* pReq;  // valid while the daemon reads the stream
    ~Streaming() { pGw->GiveStream(); }
};

double Now()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

const char* Reason(int nStatus)
{
    switch (nStatus) {
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 501:
            return "Not Implemented";
        case 413:
            return "Request Entity Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Internal Server Error";
    }
}

MHD_Result Queue(MHD_Connection* pConn, Request* pReq, int nStatus, const std::string& strBody,
                 const char* pszMedia)
{
    MHD_Response* pResp = MHD_create_response_from_buffer(strBody.size(), const_cast<char*>(strBody.data()),
                                                          MHD_RESPMEM_MUST_COPY);
    if (pResp == nullptr) return MHD_NO;
    if (pszMedia != nullptr) MHD_add_response_header(pResp, MHD_HTTP_HEADER_CONTENT_TYPE, pszMedia);
    MHD_Result res = MHD_queue_response(pConn, nStatus, pResp);
    MHD_destroy_response(pResp);
    pReq->nStatus = nStatus;
    return res;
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

MHD_Result Error(MHD_Connection* pConn, Request* pReq, FdsnService svc, int nStatus,
                 const std::string& strMessage)
{
    std::string strUsage = Base(pConn) + kPathPrefix + FdsnServiceName(svc) + "/1/application.wadl";
    return Queue(pConn, pReq, nStatus,
                 FdsnErrorBody(nStatus, strMessage, strUsage, RequestUrl(pConn, pReq), pReq->dNow,
                               FdsnServiceVersion(svc)),
                 kMediaText);
}

// Over a cap (CONNECTIONS, STREAMS): 503, with when to try again, and the
// connection closed.
MHD_Result Busy(MHD_Connection* pConn, Request* pReq, FdsnService svc, const std::string& strMessage)
{
    std::string strBody = FdsnErrorBody(
        503, strMessage, Base(pConn) + kPathPrefix + FdsnServiceName(svc) + "/1/application.wadl",
        RequestUrl(pConn, pReq), pReq->dNow, FdsnServiceVersion(svc));
    MHD_Response* pResp = MHD_create_response_from_buffer(strBody.size(), const_cast<char*>(strBody.data()),
                                                          MHD_RESPMEM_MUST_COPY);
    if (pResp == nullptr) return MHD_NO;
    MHD_add_response_header(pResp, MHD_HTTP_HEADER_CONTENT_TYPE, kMediaText);
    MHD_add_response_header(pResp, MHD_HTTP_HEADER_RETRY_AFTER, std::to_string(kRetryAfterS).c_str());
    MHD_add_response_header(pResp, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result res = MHD_queue_response(pConn, MHD_HTTP_SERVICE_UNAVAILABLE, pResp);
    MHD_destroy_response(pResp);
    pReq->nStatus = MHD_HTTP_SERVICE_UNAVAILABLE;
    return res;
}

MHD_Result NoData(MHD_Connection* pConn, Request* pReq, FdsnService svc, const CFdsnQuery& q)
{
    if (q.nNoData == 404) return Error(pConn, pReq, svc, 404, "No data matched the request.");
    return Queue(pConn, pReq, MHD_HTTP_NO_CONTENT, "", nullptr);
}

// Ends the connection with a reset. A reply of unknown length ends, for an
// HTTP/1.0 client, where the connection closes: a clean close after a cut
// would read as a whole reply (and a chunked one cut on a chunk boundary
// looks, to a careless client, little better). Disconnecting the socket
// (connect to AF_UNSPEC) sends the reset at once, before the daemon shuts
// and closes it; the zero linger covers a kernel that does not.
void ResetConnection(MHD_Connection* pConn)
{
    const MHD_ConnectionInfo* pInfo = MHD_get_connection_info(pConn, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (pInfo == nullptr) return;
    int fd = pInfo->connect_fd;
    struct linger lin = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    struct sockaddr addr = {};
    addr.sa_family = AF_UNSPEC;
    connect(fd, &addr, sizeof addr);
}

ssize_t ReadStream(void* pCls, uint64_t, char* pBuf, size_t nMax)
{
    auto* pSt = static_cast<Streaming*>(pCls);
    ssize_t n = pSt->pStream->Read(pBuf, nMax);
    if (n == -1) return MHD_CONTENT_READER_END_OF_STREAM;
    if (n >= 0) return n;
    pSt->pReq->bUpstreamFailed = true;
    ResetConnection(pSt->pConn);
    return MHD_CONTENT_READER_END_WITH_ERROR;
}

std::string PeerOf(MHD_Connection* pConn);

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
        auto* pLink = new Link;
        pLink->bAdmitted = pGw->Admit();
        *ppSocketCtx = pLink;
        return;
    }
    pGw->Release();
    auto* pLink = static_cast<Link*>(*ppSocketCtx);
    if (pLink != nullptr && !pLink->bRequest)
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

// Called by the daemon when the reply has ended, also when the client left
// mid-stream: the upstream connection and every buffer go with the stream.
void FreeStream(void* pCls)
{
    delete static_cast<Streaming*>(pCls);
}

MHD_Result Dataselect(CFdsnGateway* pGw, MHD_Connection* pConn, Request* pReq, const CFdsnQuery& q,
                      const XferConfig& cnf)
{
    const CFdsnSettings& set = pGw->Settings();
    std::vector<FdsnPick> arPicks = FdsnPickData(q, cnf, set.strNetwork);
    if (arPicks.empty()) return NoData(pConn, pReq, FdsnService::kDataselect, q);
    double dSamples = FdsnSampleCount(arPicks, cnf);
    if (dSamples > set.dMaxSamples)
        return Error(pConn, pReq, FdsnService::kDataselect, 413,
                     "The request asks for " + std::to_string(static_cast<long long>(dSamples)) +
                         " samples; the limit is " + std::to_string(static_cast<long long>(set.dMaxSamples)) +
                         ".");
    if (!pGw->TakeStream())
        return Busy(pConn, pReq, FdsnService::kDataselect,
                    "The gateway streams as much data as it may; try again later.");
    std::unique_ptr<Streaming> pSt(new Streaming{
        pGw, std::make_unique<CFdsnMseedStream>(&pGw->Upstreams(), q, cnf, arPicks, set.strNetwork), pConn,
        pReq});
    CFdsnMseedStream::Start start = pSt->pStream->Begin();
    if (start == CFdsnMseedStream::Start::kUnavailable)
        return Error(pConn, pReq, FdsnService::kDataselect, 503, "No upstream server answered.");
    if (start == CFdsnMseedStream::Start::kNoData) return NoData(pConn, pReq, FdsnService::kDataselect, q);
    MHD_Response* pResp = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kFdsnStreamChunk, ReadStream,
                                                            pSt.get(), FreeStream);
    if (pResp == nullptr) return MHD_NO;
    pSt.release();  // the response owns it now
    MHD_add_response_header(pResp, MHD_HTTP_HEADER_CONTENT_TYPE, kMediaMseed);
    MHD_add_response_header(pResp, "Content-Disposition", "attachment; filename=\"fdsnws.mseed\"");
    MHD_Result res = MHD_queue_response(pConn, MHD_HTTP_OK, pResp);
    MHD_destroy_response(pResp);
    pReq->nStatus = MHD_HTTP_OK;
    return res;
}

const char* const kNoIndex =
    "The availability services need the file index: give the gateway's settings file a [DB] section "
    "with the DSN (and UID, PWD) of the servers' database.";
const char* const kIndexFailed = "The file index could not be read.";

MHD_Result Availability(CFdsnGateway* pGw, MHD_Connection* pConn, Request* pReq, const CFdsnQuery& q,
                        const FdsnMetaContext& ctx, const std::vector<FdsnPick>& arPicks, bool bQuery)
{
    const FdsnService svc = FdsnService::kAvailability;
    std::string strBody;
    if (!FdsnAvailability(pGw->Index(), bQuery, q, ctx, arPicks, &strBody))
        return Error(pConn, pReq, svc, 503, kIndexFailed);
    if (strBody.empty()) return NoData(pConn, pReq, svc, q);
    return Queue(pConn, pReq, MHD_HTTP_OK, strBody, q.strFormat == "json" ? kMediaJson : kMediaText);
}

MHD_Result Metadata(CFdsnGateway* pGw, MHD_Connection* pConn, Request* pReq, FdsnService svc,
                    const CFdsnQuery& q, const XferConfig& cnf, bool bQuery)
{
    FdsnMetaContext ctx{&cnf, pGw->Settings().strNetwork, pReq->dNow, pGw->Operator()};
    std::vector<FdsnPick> arPicks = FdsnPickMetadata(q, cnf, ctx.strNet);
    if (q.bMatchTimeseries && pGw->Index() != nullptr &&
        !FdsnKeepMatchingData(pGw->Index(), q, ctx, &arPicks))
        return Error(pConn, pReq, svc, 503, kIndexFailed);
    if (arPicks.empty()) return NoData(pConn, pReq, svc, q);
    if (svc == FdsnService::kAvailability) return Availability(pGw, pConn, pReq, q, ctx, arPicks, bQuery);
    FdsnSpanMap mapSpans;
    if (q.bIncludeAvailability && pGw->Index() != nullptr) {
        if (!FdsnDataSpans(pGw->Index(), ctx, arPicks, &mapSpans))
            return Error(pConn, pReq, svc, 503, kIndexFailed);
        ctx.pDataSpans = &mapSpans;
    }
    if (q.strFormat == "text")
        return Queue(pConn, pReq, MHD_HTTP_OK, FdsnStationText(q, ctx, arPicks), kMediaText);
    return Queue(pConn, pReq, MHD_HTTP_OK, FdsnStationXml(q, ctx, arPicks), kMediaXml);
}

ssize_t NoBody(void*, uint64_t, char*, size_t)
{
    return MHD_CONTENT_READER_END_OF_STREAM;
}

// HEAD on a query: the request is checked, and answered with the headers a
// GET would get, without asking an upstream server (whether data match is
// not known, so the status is 200).
MHD_Result HeadersOnly(MHD_Connection* pConn, Request* pReq, FdsnService svc, const CFdsnQuery& q)
{
    const char* pszMedia = svc == FdsnService::kDataselect ? kMediaMseed
                           : q.strFormat == "xml"          ? kMediaXml
                           : q.strFormat == "json"         ? kMediaJson
                                                           : kMediaText;
    MHD_Response* pResp =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kFdsnStreamChunk, NoBody, nullptr, nullptr);
    if (pResp == nullptr) return MHD_NO;
    // Without a length the daemon would answer chunked and send the
    // closing chunk even to HEAD; ended by the close instead, no byte follows.
    MHD_set_response_options(pResp, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
    MHD_add_response_header(pResp, MHD_HTTP_HEADER_CONTENT_TYPE, pszMedia);
    MHD_Result res = MHD_queue_response(pConn, MHD_HTTP_OK, pResp);
    MHD_destroy_response(pResp);
    pReq->nStatus = MHD_HTTP_OK;
    return res;
}

MHD_Result Query(CFdsnGateway* pGw, MHD_Connection* pConn, Request* pReq, FdsnService svc, bool bQuery)
{
    if (svc == FdsnService::kAvailability && pGw->Index() == nullptr)
        return Error(pConn, pReq, svc, 501, kNoIndex);
    CFdsnQuery q;
    std::string strErr;
    if (pReq->strMethod == MHD_HTTP_METHOD_POST) {
        if (pReq->bTooBig)
            return Error(pConn, pReq, svc, 413,
                         "The request body is longer than " + std::to_string(kFdsnMaxPostBytes) + " bytes.");
        strErr = FdsnParsePost(svc, pReq->strBody, &q);
    } else {
        strErr = FdsnParseArgs(svc, Args(pConn), &q);
    }
    if (!strErr.empty()) return Error(pConn, pReq, svc, 400, strErr + ".");
    int nMaxLines = pGw->Settings().nMaxLines;
    if (q.arSel.size() > static_cast<std::size_t>(nMaxLines))
        return Error(pConn, pReq, svc, 413,
                     "The request has " + std::to_string(q.arSel.size()) + " selection lines; the limit is " +
                         std::to_string(nMaxLines) + ".");
    if (pReq->strMethod == MHD_HTTP_METHOD_HEAD) return HeadersOnly(pConn, pReq, svc, q);
    XferConfig cnf;
    if (!pGw->Upstreams().FetchConfig(&cnf))
        return Error(pConn, pReq, svc, 503, "No upstream server answered.");
    if (svc == FdsnService::kDataselect) return Dataselect(pGw, pConn, pReq, q, cnf);
    return Metadata(pGw, pConn, pReq, svc, q, cnf, bQuery);
}

// "/fdsnws/<service>/1/<endpoint>" into its parts; false for any other
// path. *pSvc is set whenever the path names a service, whatever follows.
bool SplitPath(const std::string& strUrl, FdsnService* pSvc, std::string* pEndpoint)
{
    for (FdsnService svc : {FdsnService::kDataselect, FdsnService::kStation, FdsnService::kAvailability}) {
        std::string strPrefix = std::string(kPathPrefix) + FdsnServiceName(svc) + "/";
        if (strUrl.compare(0, strPrefix.size(), strPrefix) != 0) continue;
        *pSvc = svc;
        if (strUrl.compare(strPrefix.size(), 2, "1/") != 0) return false;
        *pEndpoint = strUrl.substr(strPrefix.size() + 2);
        return true;
    }
    return false;
}

// The endpoints that answer a request for data: query everywhere, queryauth
// as query (nothing is restricted), extent for availability.
bool IsQueryEndpoint(FdsnService svc, const std::string& strEndpoint)
{
    if (svc == FdsnService::kAvailability) return strEndpoint == "query" || strEndpoint == "extent";
    return strEndpoint == "query" || strEndpoint == "queryauth";
}

MHD_Result Route(CFdsnGateway* pGw, MHD_Connection* pConn, Request* pReq)
{
    bool bRead = pReq->strMethod == MHD_HTTP_METHOD_GET || pReq->strMethod == MHD_HTTP_METHOD_HEAD;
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
    if (strEndpoint == "version") return Queue(pConn, pReq, MHD_HTTP_OK, FdsnServiceVersion(svc), kMediaText);
    if (strEndpoint == "application.wadl")
        return Queue(pConn, pReq, MHD_HTTP_OK, FdsnWadl(svc, Base(pConn)), kMediaXml);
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

MHD_Result OnRequest(void* pCls, MHD_Connection* pConn, const char* pszUrl, const char* pszMethod,
                     const char* pszVersion, const char* pUpload, size_t* pnUpload, void** ppCtx)
{
    auto* pGw = static_cast<CFdsnGateway*>(pCls);
    auto* pReq = static_cast<Request*>(*ppCtx);
    if (pReq == nullptr) {
        *ppCtx = pReq = new Request{Now(), pszMethod, pszUrl, "", false, 0};
        bool bAdmitted = NoteRequest(pConn);
        FdsnService svc = FdsnService::kDataselect;
        std::string strEndpoint, strFault;
        SplitPath(pReq->strUrl, &svc, &strEndpoint);
        if (!bAdmitted)
            return Busy(pConn, pReq, svc,
                        "The gateway serves as many connections as it may; try again later.");
        if (int nStatus = FramingFault(pConn, pReq, pszVersion, &strFault))
            return Error(pConn, pReq, svc, nStatus, strFault);
        if (pReq->strMethod == MHD_HTTP_METHOD_POST && AnnouncesTooLong(pConn)) pReq->bTooBig = true;
        if (!pReq->bTooBig) return MHD_YES;
        return Error(pConn, pReq, svc, 413,
                     "The request body is longer than " + std::to_string(kFdsnMaxPostBytes) + " bytes.");
    }
    if (*pnUpload > 0) {
        if (pReq->strBody.size() + *pnUpload > kFdsnMaxPostBytes)
            pReq->bTooBig = true;
        else
            pReq->strBody.append(pUpload, *pnUpload);
        *pnUpload = 0;
        return MHD_YES;
    }
    if (pReq->nStatus != 0) return MHD_YES;  // refused already
    return Route(pGw, pConn, pReq);
}

std::string PeerOf(MHD_Connection* pConn)
{
    const MHD_ConnectionInfo* pInfo = MHD_get_connection_info(pConn, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char sz[INET6_ADDRSTRLEN] = "?";
    if (pInfo == nullptr || pInfo->client_addr == nullptr) return sz;
    const sockaddr* pAddr = pInfo->client_addr;
    if (pAddr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(pAddr)->sin_addr, sz, sizeof sz);
    else if (pAddr->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(pAddr)->sin6_addr, sz, sizeof sz);
    return sz;
}

// Why a reply did not end as it should, for the log line: the daemon gives
// a send failure the same code as an upstream failure, so the stream's own
// flag comes first.
const char* HowEnded(const Request* pReq, MHD_RequestTerminationCode eCode)
{
    if (pReq->bUpstreamFailed) return " (upstream failed)";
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

void OnCompleted(void*, MHD_Connection* pConn, void** ppCtx, MHD_RequestTerminationCode eCode)
{
    auto* pReq = static_cast<Request*>(*ppCtx);
    if (pReq == nullptr) return;
    ReportLinef("[%s] - %s %s %d%s", PeerOf(pConn).c_str(), FdsnEscape(pReq->strMethod).c_str(),
                FdsnEscape(pReq->strUrl).c_str(), pReq->nStatus, HowEnded(pReq, eCode));
    delete pReq;
    *ppCtx = nullptr;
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

std::string FdsnErrorBody(int nStatus, const std::string& strMessage, const std::string& strUsageUrl,
                          const std::string& strRequestUrl, double dNow, const std::string& strVersion)
{
    return "Error " + std::to_string(nStatus) + ": " + Reason(nStatus) + "\n\n" + FdsnEscape(strMessage) +
           "\n\n" + "Usage details are available from " + strUsageUrl + "\n\n" + "Request:\n" +
           FdsnEscape(strRequestUrl) + "\n\n" + "Request Submitted:\n" + FdsnFormatTime(dNow) + "\n\n" +
           "Service version:\n" + strVersion + "\n";
}

CFdsnGateway::CFdsnGateway(const CFdsnSettings& settings, void* hIndex,
                           const CFdsnOperatorMetadata* pOperator)
    : settings(settings),
      upstreams(settings.arUpstreams, settings.nUpstreamTimeoutMs, settings.nConfigCacheMs),
      hIndex(hIndex),
      pOperator(pOperator),
      pDaemon(nullptr)
{
}

CFdsnGateway::~CFdsnGateway()
{
    Stop();
}

bool CFdsnGateway::Start()
{
    pDaemon = MHD_start_daemon(
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ERROR_LOG,
        settings.nPort, nullptr, nullptr, OnRequest, this, MHD_OPTION_EXTERNAL_LOGGER, LogDaemon, nullptr,
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(settings.nMaxConnections + kRefusalSlots),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(settings.nMaxPerAddress),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(settings.nClientTimeoutS),
        MHD_OPTION_NOTIFY_COMPLETED, OnCompleted, nullptr, MHD_OPTION_NOTIFY_CONNECTION, OnConnection, this,
        MHD_OPTION_THREAD_STACK_SIZE, static_cast<size_t>(kThreadStackBytes),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(kConnectionPoolBytes), MHD_OPTION_END);
    if (pDaemon == nullptr) ReportLinef("[fdsnws] - cannot listen on port %d", settings.nPort);
    return pDaemon != nullptr;
}

void CFdsnGateway::Stop()
{
    if (pDaemon != nullptr) MHD_stop_daemon(pDaemon);
    pDaemon = nullptr;
}
