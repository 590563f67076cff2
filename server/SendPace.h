// How long a client may take to receive a reply: a minimum average rate over
// the whole reply, after a grace period, in place of a deadline per send.
//
// A reply of N bytes may take nGraceMs + N / nMinRate seconds to reach the
// client. What the client's system has acknowledged counts as reached, so a
// full send buffer is no excuse, and a client that read fast earlier has
// earned the time to read slowly later.
#ifndef RR_SERVER_SENDPACE_H
#define RR_SERVER_SENDPACE_H

// The defaults of the settings MINSENDRATE and SENDGRACE (base/Settings.cpp).
constexpr long kDefaultMinSendRate = 1024;   // bytes a second
constexpr long kDefaultSendGraceMs = 60000;  // before the rate applies

// Used by the one server thread that sends the reply.
class CSendPace {
   public:
    // Starts the reply's clock now. nMinRate is clamped to at least 1.
    explicit CSendPace(long nMinRate = kDefaultMinSendRate, long nGraceMs = kDefaultSendGraceMs);

    // Restarts the clock with other limits; for a reply about to begin.
    void Reset(long nMinRate, long nGraceMs);

    // Sends exactly nLen bytes from p on nSock, waiting for room as long as
    // the client keeps up with the pace. Throws "Send error" (new CString*)
    // when a send fails, also when the peer has gone (no SIGPIPE), and when
    // the client falls behind while the send waits.
    void Write(int nSock, const char* p, long nLen);

    // Milliseconds, from the reply's start, by which the client must have
    // taken nDelivered bytes.
    long DueMs(long long nDelivered) const;

   private:
    long nStartMs;
    long nMinRate;
    long nGraceMs;
    long long nSent;  // bytes handed to the kernel so far in this reply
};

#endif
