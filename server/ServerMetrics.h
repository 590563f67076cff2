// What the server counts, the one line each reply leaves, and the small HTTP
// answer of its metrics port (GET /metrics, GET /health).
//
// Series (all rurerorov_...): connections_open (gauge), replies_running
// (gauge, read at each scrape), connections_refused_total{cause},
// requests_total{kind,outcome}, sent_bytes_total{kind},
// sent_samples_total, reply_duration_seconds{kind} (histogram), and those
// of the database layer and the catalogue (base/Metrics.h, Reload.cpp).
//
// Thread-safety: the Count functions and ReplyLine may be called from any
// thread; StartMetricsPort once, from the main thread.
#ifndef RR_SERVER_SERVERMETRICS_H
#define RR_SERVER_SERVERMETRICS_H

#include <string>

// Causes of a refusal, the values of the label "cause".
extern const char* const kRefusedPerAddress;  // PERADDRESS reached
extern const char* const kRefusedMaxClients;  // MAXCLIENTS replies running
extern const char* const kRefusedHeldBytes;   // requests on their way hold too much
extern const char* const kRefusedTooBig;      // a length prefix out of range
extern const char* const kRefusedDecode;      // a request that does not decode
extern const char* const kRefusedDenied;      // the client's address is in DENY
extern const char* const kRefusedNotAllowed;  // an ALLOW list does not hold the client's address

void CountRefusal(const char* pszCause);
void CountConnectionOpened();
void CountConnectionClosed();

// What one reply did, filled in by the reply as it goes; read at its end.
struct ReplyTally {
    const char* pszKind = "other";      // "config", "waveform" or "other" (a wrong type)
    const char* pszOutcome = "cut";     // "sent", "in part", "refused"; "cut" until the reply says so
    int nStations = 0;                  // stations listed in the reply
    int nChannels = 0;                  // channels served
    double dTBegin = 0.0, dTEnd = 0.0;  // window asked for, epoch seconds UTC; both 0: none
    long long nSamples = 0;             // samples sent in packets
};

// Counts the reply in the series above (nBytes handed to the socket,
// dSeconds from the decoded request to the end).
void CountReply(const ReplyTally& tally, long long nBytes, double dSeconds);

// "[ADDR] - Reply KIND: stations N, channels N, window BEGIN..END, samples N,
// bytes N, D.DDD s, OUTCOME"; the window is "-" when there is none, its times
// are ISO 8601 UTC to the second.
std::string ReplyLine(const char* pszPeer, const ReplyTally& tally, long long nBytes, double dSeconds);

// Listens on pszBind:nPort (IPv4 text) and answers one HTTP request per
// connection on a thread of its own: GET /metrics with every series,
// GET /health with 200 and {"status":"ok",...}, or 503 when a "SELECT 1" on
// hDBC fails or pszDataDir (copied) cannot be listed; anything else 404.
// Returns false, with a line logged, when it cannot listen; nPort 0 starts
// nothing and returns true. hDBC must live as long as the process.
// Connections are answered one at a time (a scraper's request is small and
// at once); one silent for 2 s is closed unanswered.
bool StartMetricsPort(const char* pszBind, int nPort, void* hDBC, const char* pszDataDir);

#endif
