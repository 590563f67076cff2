// The gateway's line per request in the combined log format, with the
// duration, and the request series of its metrics.
//
//   HOST - USER [13/Dec/2026:16:20:01 +0000] "GET /fdsnws/... HTTP/1.1" 200 40960 "REFERER" "AGENT" 1234
//
// The time is when the request arrived (UTC), the byte count what the
// gateway handed to the connection for this reply, headers included ("-"
// when none), the last field the microseconds from the arrival to the end
// of the reply. USER is "-" (no request carries a user). Quotes,
// backslashes and control characters inside the quoted fields are escaped
// as \" \\ and \xHH, so a line is always one line and splits the same way.
//
// Thread-safety: any thread.
#ifndef RR_FDSNWS_FDSNACCESSLOG_H
#define RR_FDSNWS_FDSNACCESSLOG_H

#include <string>

struct FdsnAccess {
    std::string strPeer;     // client address
    std::string strMethod;   // "?" when the request was answered before its headers
    std::string strTarget;   // the request target as sent, query included
    std::string strVersion;  // "HTTP/1.1"; "-" when not read
    double dArrived;         // epoch seconds UTC of the request's arrival
    int nStatus;             // status sent; 0 when none was
    long long nBytes;        // bytes sent for the reply, headers included
    std::string strReferer;  // "" when absent
    std::string strAgent;    // "" when absent
    long long nMicros;       // from the arrival to the end of the reply
    std::string strService;  // metric label: dataselect, station, availability, page, metrics, health, other
};

// The line, without a line feed.
std::string FdsnAccessLine(const FdsnAccess& a);

// Prints the line, appends it to the log file (base/Log.h, when one is
// open) and counts the request: rurerorov_http_requests_total{service,code},
// rurerorov_http_sent_bytes_total{service} and
// rurerorov_http_request_duration_seconds{service}.
void FdsnLogAccess(const FdsnAccess& a);

// Bytes written so far to the TCP socket nFd (acknowledged by the peer or
// still queued); -1 when the system cannot say.
long long FdsnSocketBytesWritten(int nFd);

#endif
