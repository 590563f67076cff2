// The accept loop: accepts clients, reads each one's request in one epoll
// loop, and hands only whole, decoded requests to server threads.
//
// A connection costs no thread until its request is whole: until then it is
// a descriptor and the bytes it has sent. It has REQUESTWAIT seconds from
// its accept for the whole request; a hang-up or a reset before then ends it
// at once. Its lines are those a server thread would write: "[%s] - Server
// thread started" at the accept, then "[%s] - Timeout", "[%s] - Recieve
// error" or "[%s] - incoming message too big (msglen=%d, maxlen=%d)" and
// "[%s] - Server thread finished" when it ends without a request, and "[%s] -
// Decode error" for a request that cannot be decoded.
//
// A client whose address ALLOW or DENY refuses is closed at once, before a
// byte is read or written: "[%s] - Refused: the address is in DENY;
// connection closed" (or "not in ALLOW"), at most once a second per cause.
//
// Refusals (a request that cannot be decoded, a length prefix above
// XFER_REQUEST_BUFFER_BYTES or negative, a request while MAXCLIENTS replies
// are running, a connection past PERADDRESS, the largest request on its way
// while those hold more than kIntakeHeldBytesMax) are the 12 bytes of
// message code 2; the connection then lingers for XFER_LINGER_MS, reading
// what the client still sends, so that the code reaches it.
//
// Memory: a request's buffer grows with the bytes that have come, never to
// the length its prefix announces; all requests on their way hold at most
// kIntakeHeldBytesMax (plus the growth of one buffer) at once. Past that the
// connection holding the most is refused ("[%s] - Refused: requests on
// their way hold %ld bytes, more than %ld; the largest refused", at most
// once a second), so that a crowd of near-maximal requests cannot keep a
// small one out.
//
// Thread-safety: main thread only.
#ifndef RR_SERVER_INTAKE_H
#define RR_SERVER_INTAKE_H

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "server/ServerSettings.h"

struct IntakeConn;  // one connection without a thread (Intake.cpp)

// Bytes all requests on their way may hold: room for more than 300 of the
// largest request that decodes (64 stations of 64 channels, 98,974 bytes),
// and about a tenth of what MAXCLIENTS (256) replies may hold.
const long kIntakeHeldBytesMax = 32L * 1024 * 1024;

class CIntake {
   public:
    // nListener: a non-blocking listening socket (not owned); hDBC goes to
    // every server thread.
    CIntake(int nListener, const ListenSettings& settings, void* hDBC);
    // Closes every connection still held, without a line.
    ~CIntake();
    CIntake(const CIntake&) = delete;
    CIntake& operator=(const CIntake&) = delete;

    // Accepts and reads until bStop is true (a signal cuts the wait short).
    void Run(const std::atomic<bool>& bStop);

    // Closes at once every connection that has not sent its whole request,
    // each with its "finished" line, and those lingering after a refusal.
    // Returns how many had no request.
    int CloseWaiting();

    // Connections held now: waiting for a request or lingering.
    int GetHeld() const { return static_cast<int>(mapConns.size()); }

   private:
    void ArmListener(bool bArm);
    int WaitMs() const;
    void AcceptSome();
    void Screen(int nSock, const struct sockaddr* pPeer);
    void RefuseAddress(const char* pszAddress, const char* pszRefusal);
    void Admit(int nSock, const char* pszAddress, int nPort, bool bRestrictedAllowed);
    bool OverAddressCap(const char* pszAddress);
    void OnEvent(int nSock);
    void ReadRequest(IntakeConn* c);
    bool Feed(IntakeConn* c, const char* p, long n);
    void RefuseLength(IntakeConn* c);
    void SetHeld(IntakeConn* c, long nBytes);
    bool ShedHeld(IntakeConn* c);
    void OnRequest(IntakeConn* c);
    void Dispatch(IntakeConn* c, std::unique_ptr<struct xfer_req> pReq);
    void Refuse(IntakeConn* c);
    void EndWaiting(IntakeConn* c, const char* pszWhy);
    void SetDue(IntakeConn* c, long nDueMs);
    void Uncount(IntakeConn* c);
    void Forget(IntakeConn* c);
    void CloseConn(IntakeConn* c);
    void ExpireDue();

    int nListener;
    int nEpoll;
    ListenSettings settings;
    void* hDBC;
    bool bListenerArmed = false;
    long nNextAcceptMs = 0;                  // no accept before this (ACCEPTWAIT, or no descriptor left)
    bool bRefusingBusy = false;              // a MAXCLIENTS burst has been logged
    bool bRefusingFds = false;               // an accept without descriptors has been logged
    long nNextAddressLineMs = 0;             // PERADDRESS refusals are logged at most once a second
    long nNextHeldLineMs = 0;                // refusals for the held bytes, likewise
    long nNextDenyLineMs = 0;                // DENY refusals, likewise
    long nNextAllowLineMs = 0;               // refusals of addresses not in ALLOW, likewise
    long nHeldBytes = 0;                     // the buffers of every request on its way, bytes
    std::set<std::pair<long, int>> setHeld;  // (bytes held, socket) of each such request
    std::map<int, std::unique_ptr<IntakeConn>> mapConns;  // by socket
    std::set<std::pair<long, int>> setDue;                // (due ms, socket)
    std::map<std::string, int> mapWaitingPerAddress;      // connections without a request yet
};

#endif
