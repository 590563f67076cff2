/*
 * Counts client connections, refusals and replies as metrics, formats each reply's summary line,
 * and serves a small HTTP listener on a detached thread of its own. StartMetricsPort binds the
 * listener and copies the database handle and data folder into a HealthTargets value, which the
 * serving thread keeps. That thread handles one connection at a time: it reads the request head
 * under a timeout, builds one answer for GET /metrics or GET /health, sends it once and closes the
 * socket.
 */
#include "server/ServerMetrics.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/Log.h"
#include "base/Metrics.h"
#include "db/Sql.h"
#include "server/ThreadHandlesArray.h"

// Cause labels for CountRefusal; each distinct string becomes its own label value on the refused
// counter.
const char* const kRefusedPerAddress = "per_address";
const char* const kRefusedMaxClients = "max_clients";
const char* const kRefusedHeldBytes = "held_bytes";
const char* const kRefusedTooBig = "too_big";
const char* const kRefusedDecode = "decode";
const char* const kRefusedDenied = "denied";
const char* const kRefusedNotAllowed = "not_allowed";

namespace {

const int kMetricsBacklog = 16;
const int kRequestHeadMax = 4096;   // bytes of a request head read; the rest is not needed
const int kRequestWaitS = 2;        // a scraper sends its request at once; a silent one is dropped
const int kIsoTimeSize = 32;        // "2024-01-01T00:00:00Z" and its NUL, with room
// A data folder longer than 1023 characters is cut by the snprintf in StartMetricsPort.
const int kDataDirCopySize = 1024;  // the data folder as ReadDataDir gives it

prometheus::Gauge& OpenConnections()
{
    // Looked up once, on first use, so opening and closing move the same gauge; it stays true only
    // while every CountConnectionOpened has a matching CountConnectionClosed.
    static prometheus::Gauge& g = util_MetricGauge(
        "rurerorov_connections_open", "Client connections open, waiting for a request or answered.");
    return g;
}

std::string IsoTime(double dTime)
{
    // Floored to whole seconds, so 1.9 is printed as second 1 and -0.5 as second -1; "?" when the
    // conversion fails or the text does not fit.
    time_t t = static_cast<time_t>(std::floor(dTime));
    struct tm tmUtc;
    char sz[kIsoTimeSize];
    if (!gmtime_r(&t, &tmUtc) || strftime(sz, sizeof sz, "%Y-%m-%dT%H:%M:%SZ", &tmUtc) == 0) return "?";
    return sz;
}

}  // namespace

void CountRefusal(const char* pszCause)
{
    util_MetricCounter("rurerorov_connections_refused_total",
                       "Connections refused with message code 2, by cause.", {{"cause", pszCause}})
        .Increment();
}

void CountConnectionOpened()
{
    OpenConnections().Increment();
}

void CountConnectionClosed()
{
    OpenConnections().Decrement();
}

void CountReply(const ReplyTally& tally, long long nBytes, double dSeconds)
{
    // Each call adds one request under its kind and outcome, adds nBytes to the kind's byte total,
    // and adds tally.nSamples to an unlabelled sample counter.
    util_MetricCounter("rurerorov_requests_total", "Requests answered, by kind and outcome.",
                       {{"kind", tally.pszKind}, {"outcome", tally.pszOutcome}})
        .Increment();
    util_MetricCounter("rurerorov_sent_bytes_total",
                       "Bytes of replies handed to the clients' sockets, by kind.", {{"kind", tally.pszKind}})
        .Increment(static_cast<double>(nBytes));
    util_MetricCounter("rurerorov_sent_samples_total", "Samples sent in waveform packets.")
        .Increment(static_cast<double>(tally.nSamples));
    util_MetricSeconds("rurerorov_reply_duration_seconds",
                       "Time from the decoded request to the end of its reply.", {{"kind", tally.pszKind}})
        .Observe(dSeconds);
}

std::string ReplyLine(const char* pszPeer, const ReplyTally& tally, long long nBytes, double dSeconds)
{
    // A tally whose begin and end are both zero counts as having no window and is printed as "-".
    const bool bWindow = tally.dTBegin != 0.0 || tally.dTEnd != 0.0;
    const std::string strWindow = bWindow ? IsoTime(tally.dTBegin) + ".." + IsoTime(tally.dTEnd) : "-";
    char sz[kReportLineMax + 1];
    // A line longer than kReportLineMax is cut by snprintf.
    snprintf(sz, sizeof sz,
             "[%s] - Reply %s: stations %d, channels %d, window %s, samples %lld, bytes %lld, %.3f s, %s",
             pszPeer, tally.pszKind, tally.nStations, tally.nChannels, strWindow.c_str(), tally.nSamples,
             nBytes, dSeconds, tally.pszOutcome);
    return sz;
}

namespace {

struct HealthTargets {
    void* hDBC;
    char szDataDir[kDataDirCopySize];
};

bool DatabaseAnswers(void* hDBC)
{
    CSqlStatement st(hDBC);
    // The database counts as answering only when "SELECT 1" runs and a row can be fetched.
    return st.Execute("SELECT 1") && st.FetchOk();
}

bool FolderReadable(const char* pszDir)
{
    // An empty folder name is checked as the root directory.
    DIR* pDir = opendir(*pszDir ? pszDir : "/");
    if (!pDir) return false;
    closedir(pDir);
    return true;
}

std::string HttpAnswer(int nStatus, const char* pszType, const std::string& strBody)
{
    // Every status other than 200 and 503 gets the reason "Not Found".
    const char* pszReason = nStatus == 200 ? "OK" : nStatus == 503 ? "Service Unavailable" : "Not Found";
    return "HTTP/1.1 " + std::to_string(nStatus) + " " + pszReason + "\r\nContent-Type: " + pszType +
           "\r\nContent-Length: " + std::to_string(strBody.size()) + "\r\nConnection: close\r\n\r\n" +
           strBody;
}

std::string HealthAnswer(const HealthTargets& t)
{
    // Both checks run on each request; the status is 503 when either fails, and the body still
    // reports each check on its own.
    const bool bDb = DatabaseAnswers(t.hDBC), bArchive = FolderReadable(t.szDataDir);
    const bool bOk = bDb && bArchive;
    const std::string strBody = std::string("{\"status\":\"") + (bOk ? "ok" : "fail") + "\",\"database\":\"" +
                                (bDb ? "ok" : "fail") + "\",\"archive\":\"" + (bArchive ? "ok" : "fail") +
                                "\"}\n";
    return HttpAnswer(bOk ? 200 : 503, "application/json", strBody);
}

// The request head, or as much of it as came within kRequestWaitS.
std::string ReadHead(int nSock)
{
    struct timeval tv = {kRequestWaitS, 0};
    // The timeout applies to each recv, not to the whole head, so a client that keeps trickling
    // bytes holds the thread longer than two seconds.
    setsockopt(nSock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string strHead;
    char cBuf[kRequestHeadMax];
    // Stops at the blank line, at a closed or timed-out socket, or once kRequestHeadMax is
    // reached; the last read can take the head up to kRequestHeadMax - 1 bytes past that.
    while (strHead.size() < static_cast<size_t>(kRequestHeadMax) &&
           strHead.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(nSock, cBuf, sizeof cBuf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        strHead.append(cBuf, static_cast<size_t>(n));
    }
    return strHead;
}

std::string Answer(const std::string& strHead, const HealthTargets& t)
{
    const std::string strLine = strHead.substr(0, strHead.find("\r\n"));
    auto is = [&](const char* pszPath) {
        const std::string strWant = std::string("GET ") + pszPath;
        return strLine.compare(0, strWant.size(), strWant) == 0 &&
               (strLine.size() == strWant.size() || strLine[strWant.size()] == ' ' ||
                strLine[strWant.size()] == '?');
    };
    if (is("/metrics")) {
        // The running-replies gauge is refreshed from the thread registry only when metrics are
        // scraped.
        util_MetricGauge("rurerorov_replies_running", "Replies being sent now (server threads).")
            .Set(ThreadArray.GetSize());
        return HttpAnswer(200, kMetricsContentType, util_MetricsText());
    }
    if (is("/health")) return HealthAnswer(t);
    return HttpAnswer(404, "text/plain", "GET /metrics or /health\n");
}

void Serve(int nListener, HealthTargets t)
{
    for (;;) {
        const int nSock = accept4(nListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (nSock < 0) {
            // EINTR and ECONNABORTED retry at once; any other failure waits 100 ms first so that
            // the loop does not spin.
            if (errno != EINTR && errno != ECONNABORTED) usleep(100 * 1000);  // out of descriptors: wait
            continue;
        }
        const std::string strOut = Answer(ReadHead(nSock), t);
        (void)!send(nSock, strOut.data(), strOut.size(), MSG_NOSIGNAL);
        close(nSock);
    }
}

}  // namespace

bool StartMetricsPort(const char* pszBind, int nPort, void* hDBC, const char* pszDataDir)
{
    // Port 0 turns the listener off and counts as success.
    if (nPort == 0) return true;
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    if (inet_pton(AF_INET, pszBind, &addr.sin_addr) != 1) {
        ReportLinef("Error: METRICSBIND %s is not an IPv4 address.", pszBind);
        return false;
    }
    const int nSock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int nOn = 1;
    // SO_REUSEADDR lets a restarted server bind while old connections are still in TIME_WAIT.
    setsockopt(nSock, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
    if (nSock < 0 || bind(nSock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(nSock, kMetricsBacklog) != 0) {
        ReportLinef("Error: cannot listen for metrics on %s:%d: %s.", pszBind, nPort, strerror(errno));
        return false;
    }
    // Copied by value into the thread, so pszDataDir does not need to outlive this call.
    HealthTargets t;
    t.hDBC = hDBC;
    snprintf(t.szDataDir, sizeof t.szDataDir, "%s", pszDataDir);
    // Detached and never joined: the listener runs until the process ends.
    std::thread(Serve, nSock, t).detach();
    ReportLinef("Metrics on http://%s:%d/metrics, health on /health", pszBind, nPort);
    return true;
}
