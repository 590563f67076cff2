// How the frames of a reply reach the client's socket.
//
// A frame (length prefix and payload) and a message code always leave in one
// send, so that with TCP_NODELAY no piece of one waits for an acknowledgement
// of another. Every reply goes through the CReplyBuffer of its connection's
// record: whole frames gather in it and leave together.
#ifndef RR_SERVER_REPLYBUFFER_H
#define RR_SERVER_REPLYBUFFER_H

#include "server/RURErorovThreadParam.h"
#include "server/SendPace.h"

// Used by the one server thread that owns it.
class CReplyBuffer {
   public:
    static constexpr long kCapacity = 64 * 1024;  // bytes gathered before a send

    // nGather (1..kCapacity, clamped) lowers how much is gathered before a
    // send; the default gathers kCapacity.
    explicit CReplyBuffer(int nSock, long nGather = kCapacity)
        : nSocket(nSock),
          nLimit(nGather < 1           ? 1
                 : nGather > kCapacity ? kCapacity
                                       : nGather),
          nUsed(0)
    {
    }
    CReplyBuffer(const CReplyBuffer&) = delete;
    CReplyBuffer& operator=(const CReplyBuffer&) = delete;

    // Appends one frame: nLen as a big-endian u32, then the nLen bytes at
    // pPayload. What is gathered is sent first when the frame would not fit
    // within the gathering limit. Returns 0; -1 (nothing sent or kept) when
    // nLen is negative or the frame exceeds kCapacity. Throws "Send error" (new CString*) from a send.
    int AddFrame(const char* pPayload, long nLen);

    // Appends the 12-byte message code, flushing first when it would not fit.
    // Throws "Send error".
    void AddMessageCode(long nCode);

    // Sends what is gathered, in one send when the stack takes it, and empties
    // the buffer. Throws "Send error"; what was gathered is then dropped, as
    // when the client falls behind the pace (SendPace.h).
    void Flush();

    // The pace the client must keep, counted from this call.
    void SetPace(long nMinRate, long nGraceMs) { pace.Reset(nMinRate, nGraceMs); }

    long GetUsed() const { return nUsed; }
    // Bytes handed to the socket so far (sends that did not throw).
    long long GetSent() const { return nSent; }

   private:
    int nSocket;
    long nLimit;          // bytes gathered before a send, at most kCapacity
    long nUsed;           // bytes gathered in cData
    long long nSent = 0;  // bytes handed to the socket
    CSendPace pace;
    char cData[kCapacity];
};

// A reply must not pass off what the database could not say as "nothing on
// file": once a statement of this thread has failed since WatchDatabase(),
// SendReplyFrame and the end-of-data code throw "Database error, reply cut"
// (new CString*) instead of sending, so the client sees a cut reply and the
// server thread logs why. Called by the server thread before its first query.
void WatchDatabase();
extern const char* const kDbCutText;  // "Database error, reply cut"

// Sends one frame for the reply of pParam. pFrame holds 4 free bytes (for
// the length prefix) followed by nPayload payload bytes. Returns nPayload;
// -1 when nPayload is negative or too big (nothing sent). Throws "Send error"
// and the database text above.
long SendReplyFrame(CRURErorovThreadParam* pParam, char* pFrame, long nPayload);

// Sends the message code that ends the reply of pParam, after everything the
// reply gathered and in the same send. Returns 4, the width of the code word
// (what the last write of a three-write code would return). Throws "Send error",
// and the database text above in place of any code: a reply that met a
// database failure is cut, whatever else went wrong in it.
int SendReplyCode(CRURErorovThreadParam* pParam, long nCode);

// Sends what the reply of pParam has gathered. Throws "Send error".
void FlushReply(CRURErorovThreadParam* pParam);

#endif
