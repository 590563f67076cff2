/*
 * Turns one request into a combined-log line and records it. FdsnAccessLine joins the fields
 * through Quoted and AccessTime, and FdsnLogAccess prints and files that line and updates three
 * metric series from the same record. FdsnSocketBytesWritten reads the kernel's count of bytes
 * written to a socket, which a caller can sample before and after a reply to get that reply's
 * size.
 */
#include "fdsnws/FdsnAccessLog.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>

#include <cmath>
#include <cstdio>

#include "base/Log.h"
#include "base/Metrics.h"

namespace {

const int kAccessTimeSize = 40;  // "[13/Dec/2026:16:20:01 +0000]" with room
const int kHexEscapeSize = 8;    // "\xHH" and its NUL, with room

// Inside a quoted field: the field's own quote and backslash escaped, and
// every byte that is not printable ASCII as \xHH.
std::string Quoted(const std::string& str)
{
    // An empty field is written as a quoted "-".
    if (str.empty()) return "\"-\"";
    std::string strOut = "\"";
    for (unsigned char c : str) {
        if (c == '"' || c == '\\') {
            strOut += '\\';
            strOut += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char sz[kHexEscapeSize];
            snprintf(sz, sizeof sz, "\\x%02x", c);
            strOut += sz;
        } else {
            strOut += static_cast<char>(c);
        }
    }
    return strOut + "\"";
}

std::string AccessTime(double dTime)
{
    // floor drops the fraction, so 12.9 seconds past the minute is logged as 12.
    time_t t = static_cast<time_t>(std::floor(dTime));
    struct tm tmUtc;
    char sz[kAccessTimeSize];
    gmtime_r(&t, &tmUtc);
    strftime(sz, sizeof sz, "[%d/%b/%Y:%H:%M:%S +0000]", &tmUtc);
    return sz;
}

}  // namespace

std::string FdsnAccessLine(const FdsnAccess& a)
{
    const std::string strRequest = a.strMethod + " " + a.strTarget + " " + a.strVersion;
    // A zero or negative count (unknown) is written as "-".
    const std::string strBytes = a.nBytes > 0 ? std::to_string(a.nBytes) : "-";
    return a.strPeer + " - - " + AccessTime(a.dArrived) + " " + Quoted(strRequest) + " " +
           std::to_string(a.nStatus) + " " + strBytes + " " + Quoted(a.strReferer) + " " +
           Quoted(a.strAgent) + " " + std::to_string(a.nMicros);
}

void FdsnLogAccess(const FdsnAccess& a)
{
    const std::string strLine = FdsnAccessLine(a);
    PrintLine(strLine.c_str());
    util_WriteLogFileLine(strLine.c_str());
    // The service label alone is shared by the bytes and duration series; the request counter adds
    // the status code.
    const prometheus::Labels service = {{"service", a.strService}};
    util_MetricCounter("rurerorov_http_requests_total", "HTTP requests answered, by service and status code.",
                       {{"service", a.strService}, {"code", std::to_string(a.nStatus)}})
        .Increment();
    util_MetricCounter("rurerorov_http_sent_bytes_total", "Bytes sent in HTTP replies, headers included.",
                       service)
        .Increment(static_cast<double>(a.nBytes > 0 ? a.nBytes : 0));
    util_MetricSeconds("rurerorov_http_request_duration_seconds",
                       "Time from a request's arrival to the end of its reply.", service)
        .Observe(a.nMicros / 1e6);
}

long long FdsnSocketBytesWritten(int nFd)
{
    struct tcp_info info = {};
    socklen_t nLen = sizeof info;
    int nQueued = 0;
    if (getsockopt(nFd, IPPROTO_TCP, TCP_INFO, &info, &nLen) != 0 || ioctl(nFd, SIOCOUTQ, &nQueued) != 0)
        return -1;
    // Acknowledged bytes plus those still in the send queue give all bytes written; -1 when either
    // call fails.
    return static_cast<long long>(info.tcpi_bytes_acked) + nQueued;
}
