// What the gateway answers, as plain values: a status, a media type, further
// headers and a body. Every answer of the services, the gateway's refusals
// and the web page's files are described here and carried onto the wire by
// the HTTP edge alone (fdsnws/FdsnHttpReply.h). The FDSN paths, the usage
// URL and each service's media type are decided here, once.
//
// Thread-safety: pure functions on the caller's values; any thread.
#ifndef RR_FDSN_FDSNREPLY_H
#define RR_FDSN_FDSNREPLY_H

#include <string>
#include <utility>
#include <vector>

#include "fdsn/FdsnQuery.h"

extern const char* const kFdsnMediaText;
extern const char* const kFdsnMediaXml;
extern const char* const kFdsnMediaJson;
extern const char* const kFdsnMediaMseed;
const int kFdsnRetryAfterS = 5;  // what a client refused over a cap is told to wait

// Every service lives under this path: "/fdsnws/<service>/1/<endpoint>".
extern const char* const kFdsnPathPrefix;

// "/fdsnws/<service>/1/".
std::string FdsnServicePath(FdsnService svc);
// Where a client reads how to use the service: its WADL under strBase
// ("http://host:port").
std::string FdsnUsageUrl(const std::string& strBase, FdsnService svc);
// The media type of a 200 answer of svc in strFormat (as CFdsnQuery holds
// it after a parse): miniSEED for dataselect, XML, JSON, else plain text.
const char* FdsnMediaType(FdsnService svc, const std::string& strFormat);

using FdsnHeaders = std::vector<std::pair<std::string, std::string>>;

struct FdsnReply {
    int nStatus = 200;
    const char* pszMedia = nullptr;  // Content-Type; null for none
    FdsnHeaders arHeaders;           // sent after the Content-Type, in order
    std::string strBody;
};

// What a reply repeats of its request, taken on the daemon's thread.
struct FdsnEcho {
    double dNow = 0;            // epoch seconds UTC when the request arrived
    std::string strBase;        // "http://" and the Host, escaped: written into WADLs and usage lines
    std::string strRequestUrl;  // as the client sent it: FdsnErrorBody escapes it
};

// The reason phrase of a status the gateway answers.
const char* FdsnReason(int nStatus);

// The standard plain-text FDSN error body: the status line, the message,
// where usage is described, the request, its time and the service version.
std::string FdsnErrorBody(int nStatus, const std::string& strMessage, const std::string& strUsageUrl,
                          const std::string& strRequestUrl, double dNow, const std::string& strVersion);

FdsnReply FdsnReplyText(int nStatus, const std::string& strBody, const char* pszMedia);
// The error body of svc in plain text.
FdsnReply FdsnReplyError(const FdsnEcho& echo, FdsnService svc, int nStatus, const std::string& strMessage);
// Over a cap: 503 with Retry-After, and the connection closed.
FdsnReply FdsnReplyBusy(const FdsnEcho& echo, FdsnService svc, const std::string& strMessage);
// Nothing matched: 204 without a body, or 404 with nodata=404.
FdsnReply FdsnReplyNoData(const FdsnEcho& echo, FdsnService svc, const CFdsnQuery& q);

#endif
