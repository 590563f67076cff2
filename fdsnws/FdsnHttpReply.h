// The gateway's replies as libmicrohttpd takes them, built from what the
// request echoes rather than from its connection, so that the daemon's
// threads and the query workers (FdsnHttpWork.h) build them alike.
//
// Thread-safety: pure functions; any thread. An FdsnAnswer is owned by
// whoever holds it until it is queued (FdsnSendAnswer) or dropped
// (FdsnDropAnswer).
#ifndef RR_FDSNWS_FDSNHTTPREPLY_H
#define RR_FDSNWS_FDSNHTTPREPLY_H

#include <microhttpd.h>

#include <string>

#include "fdsn/FdsnQuery.h"

extern const char* const kFdsnMediaText;
extern const char* const kFdsnMediaXml;
extern const char* const kFdsnMediaJson;
extern const char* const kFdsnMediaMseed;
const int kFdsnRetryAfterS = 5;  // what a client refused over a cap is told to wait

// A status and the response that carries it; pResp null when it could not
// be built (the connection is then closed).
struct FdsnAnswer {
    int nStatus = 0;
    MHD_Response* pResp = nullptr;
};

// What a reply repeats of its request, taken on the daemon's thread.
struct FdsnEcho {
    double dNow = 0;            // epoch seconds UTC when the request arrived
    std::string strBase;        // "http://" and the Host, escaped: written into WADLs and usage lines
    std::string strRequestUrl;  // as the client sent it: FdsnErrorBody escapes it
};

// The standard plain-text FDSN error body: the status line, the message,
// where usage is described, the request, its time and the service version.
std::string FdsnErrorBody(int nStatus, const std::string& strMessage, const std::string& strUsageUrl,
                          const std::string& strRequestUrl, double dNow, const std::string& strVersion);

// The reason phrase of a status the gateway answers.
const char* FdsnReason(int nStatus);

FdsnAnswer FdsnAnswerText(int nStatus, const std::string& strBody, const char* pszMedia);
FdsnAnswer FdsnAnswerError(const FdsnEcho& echo, FdsnService svc, int nStatus, const std::string& strMessage);
// Over a cap: 503 with Retry-After, and the connection closed.
FdsnAnswer FdsnAnswerBusy(const FdsnEcho& echo, FdsnService svc, const std::string& strMessage);
// Nothing matched: 204, or 404 with nodata=404.
FdsnAnswer FdsnAnswerNoData(const FdsnEcho& echo, FdsnService svc, const CFdsnQuery& q);

// Queues the answer on the connection (from its access handler) and
// releases it; *pnStatus takes its status.
MHD_Result FdsnSendAnswer(MHD_Connection* pConn, FdsnAnswer answer, int* pnStatus);
void FdsnDropAnswer(FdsnAnswer* pAnswer);

// Writes a whole reply (FDSN error body, "Connection: close") straight to
// a socket the daemon is still reading a request from, and shuts the socket
// down so that the daemon closes it: the answer to a request the daemon will
// not let the gateway answer in time. Never blocks; a reply the socket
// cannot take at once is cut.
void FdsnAnswerRaw(int fd, int nStatus, const std::string& strBody);

#endif
