// Lowest layer of the "xfer" protocol: exact-count socket reads and writes,
// the length-prefixed frame, the bare message code and the wire form of a
// time value.
//
// Byte order: every integer of the protocol's headers travels big-endian.
// The xfer_Put/xfer_Get helpers below are the only place where a header
// field changes byte order; samples travel in the order their channel's
// code names (protocol/swap.h).
//
// Failures of the socket are thrown as `new CString(text)` (catch type
// CString*, the catcher deletes it) with exactly one of the texts
// "Timeout", "Recieve error", "Send error" or
// "incoming message too big (msglen=%d, maxlen=%d)". Nothing here logs.
//
// Thread-safety: every function may be called from any thread at once,
// each on its own socket and buffers; none keeps state between calls.
#ifndef RR_PROTOCOL_COMMON_H
#define RR_PROTOCOL_COMMON_H

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

// Seconds a request frame may take: first for its first bytes to come, then
// again for the rest of it, counted from when they came. Also the seconds
// one send of a reply (a frame, or the frames gathered for one send) may
// take before the client counts as gone.
constexpr int XFER_WAIT_SECONDS = 60;
// Width of a frame's length prefix.
constexpr long XFER_PREFIX_BYTES = 4;
// A message code on the wire: u32 0, u32 4, u32 code.
constexpr long XFER_MSGCODE_BYTES = 12;
// Message codes.
constexpr long XFER_MSG_END_OF_DATA = 1;  // after the last waveform packet
constexpr long XFER_MSG_REFUSED = 2;      // request not served; after a configuration: data not read whole
// The server's receive buffer: the largest request payload accepted.
constexpr long XFER_REQUEST_BUFFER_BYTES = 345872;
// The server's reply (output) buffer.
constexpr long XFER_REPLY_BUFFER_BYTES = 16384;

// A time split for the wire: two u32 words, sec first.
struct xfer_time {
    int32_t sec;    // whole seconds since 1970-01-01 00:00:00 UTC, toward zero (after the carry below)
    uint32_t usec;  // microseconds; for negative times the two's complement of a negative count
};

// The last time the wire can carry: sec is a signed 32-bit word (2038-01-19).
constexpr double XFER_TIME_MAX = 2147483647.0;  // epoch seconds UTC

// Splits t (epoch seconds): sec is t truncated toward zero and usec the rest
// rounded to the nearest microsecond; a rest that rounds to a whole second
// moves sec one further from zero and leaves usec 0.
// The function hides the type's name: write `struct xfer_time` for the type.
struct xfer_time xfer_time(double t);
// sec (signed) + usec (unsigned) / 1e6: exact inverse for t >= 0 only.
double xfer_dtime(const struct xfer_time* t);

// x truncated toward zero to a 64-bit integer, low 32 bits kept: how the
// protocol sends a scaled float and the parts of a time. NaN and values
// beyond 64 bits count as INT64_MIN, whose low 32 bits are 0.
uint32_t xfer_Trunc32(long double x);

// Big-endian field helpers: no alignment needed, p must hold 2 or 4 bytes.
inline void xfer_PutU16(char* p, uint32_t v)
{
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v);
}
inline void xfer_PutU32(char* p, uint32_t v)
{
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>(v >> 16);
    p[2] = static_cast<char>(v >> 8);
    p[3] = static_cast<char>(v);
}
inline uint32_t xfer_GetU16(const char* p)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 8) | u[1];
}
inline uint32_t xfer_GetU32(const char* p)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

// Kept as part of the library; no caller in the programs.
// Returns 1 when at least one byte is queued for reading on sock, 0 when
// `timeout` seconds passed first (it gives up once the whole-second wall
// clock has moved on by more than timeout) or the query failed. Blocks in
// poll(); a peer that closed without sending has nothing queued, so it is
// waited out and reported as 0.
int WaitDataReady(int sock, int timeout);

// Kept as part of the library; no caller in the programs.
// Reads exactly len bytes into buf and returns len (0 for len <= 0, socket
// untouched). Each receive first waits up to XFER_WAIT_SECONDS for data.
// Throws "Timeout" when nothing arrives in time, "Recieve error" when a
// receive returns 0 or less. Bytes already read stay consumed.
long xfer_Read(int sock, char* buf, long len);
// xfer_Read with another wait per receive (seconds); for tests and tools.
long xfer_ReadTimed(int sock, char* buf, long len, int timeout);

// Sends exactly len bytes within XFER_WAIT_SECONDS and returns len. Throws
// "Send error" when a send fails, also when the peer has closed (no SIGPIPE
// is raised), and when the bytes have not all left in time: a client that
// stops reading cannot hold the sender for longer than that.
long xfer_Write(int sock, const char* buf, long len);
// xfer_Write with another deadline (seconds for the whole call); for tests.
long xfer_WriteTimed(int sock, const char* buf, long len, int timeout);

// Kept as part of the library; no caller in the programs.
// Sends one frame: buf holds XFER_PREFIX_BYTES free bytes, then len payload
// bytes; the big-endian len is written into the free bytes and all len + 4
// bytes go out in one xfer_Write. Returns 0, or -1 for a negative len or
// one that does not fit the prefix. Throws what xfer_Write throws.
int xfer_SendMsg(int sock, char* buf, long len);

// One frame taken from bytes as they come, in pieces of any size: the
// big-endian length prefix, checked against the largest payload taken
// before anything is allocated for it, then the payload. The payload's
// buffer grows with the bytes that have come (at least doubling), never past
// the announced length, so a prefix alone costs nothing. The one reader of a
// request frame: the server's intake and xfer_RecvMsg both use it.
//
// Thread-safety: one thread at a time per instance.
class CXferFrameIn {
   public:
    // nMaxLen: the largest payload taken (the server: XFER_REQUEST_BUFFER_BYTES).
    explicit CXferFrameIn(long nMaxLen) : nMaxLen(nMaxLen) {}

    // Takes up to n bytes from p and returns how many it took: none once
    // the frame is whole or refused, and never a byte past the frame.
    long Take(const char* p, long n);
    // Bytes the frame still needs: the rest of the prefix, then the rest of
    // the payload; 0 once whole or refused.
    long Wanted() const;
    // The prefix announced a length above nMaxLen, or one with its top bit
    // set (a negative signed value). Nothing of the payload is taken then.
    bool IsRefused() const { return nLen != kNoLength && (nLen < 0 || nLen > nMaxLen); }
    // Prefix and payload have all come; a length of 0 is whole at once.
    bool IsWhole() const { return nLen >= 0 && !IsRefused() && Size() == nLen; }
    // The prefix has all come; Length() is then the announced length, signed.
    bool HasLength() const { return nLen != kNoLength; }
    long Length() const { return nLen; }
    // "incoming message too big (msglen=%ld, maxlen=%ld)" of a refused frame.
    std::string RefusalText() const;
    // The payload so far; owned by the frame, valid until the next Take or Free.
    const char* Payload() const { return arBody.data(); }
    char* Payload() { return arBody.data(); }
    long Size() const { return static_cast<long>(arBody.size()); }
    // Bytes the payload's buffer holds from the heap.
    long HeldBytes() const { return static_cast<long>(arBody.capacity()); }
    // Gives the payload's buffer back, for a frame that is done with.
    void Free();

   private:
    static constexpr long kNoLength = LONG_MIN;  // the prefix is not whole yet
    long nMaxLen;
    char cPrefix[XFER_PREFIX_BYTES] = {};
    int nPrefixGot = 0;
    long nLen = kNoLength;  // bytes, signed as the prefix gives it
    std::vector<char> arBody;
};

// Kept as part of the library; no caller in the programs.
// Receives one frame: the payload goes to buf, its length to *msglen.
// The first bytes may take XFER_WAIT_SECONDS to come, and the whole frame
// must be in XFER_WAIT_SECONDS after they came ("Timeout" otherwise), so a
// client that trickles its request is dropped like a silent one.
// Returns 0, or -1 without reading when maxlen < 4. A length of 0 reads
// nothing more and leaves buf as it was. A length above maxlen, or one with
// its top bit set (a negative signed value, stored in *msglen as such),
// throws "incoming message too big (msglen=%d, maxlen=%d)" filled with the
// signed length and maxlen; the payload stays unread. Also throws what
// xfer_Read throws.
int xfer_RecvMsg(int sock, char* buf, long maxlen, long* msglen);
// xfer_RecvMsg with another wait (seconds) in place of XFER_WAIT_SECONDS; for tests.
int xfer_RecvMsgTimed(int sock, char* buf, long maxlen, long* msglen, int timeout);

// Ends a connection without losing what was sent: shuts down writing, so the
// client sees the end of the reply, then reads and discards what the client
// still sends until it closes or nLingerMs pass, so that unread input does
// not make the kernel reset the connection and drop the unsent reply. Does
// not close sock. Never throws.
void xfer_FinishSending(int sock, int nLingerMs);
// How long xfer_FinishSending waits for the client to close, by default.
constexpr int XFER_LINGER_MS = 2000;

// Writes the 12 bytes of a message code at p:
//
// | offset | size | content                                 |
// |--------|------|-----------------------------------------|
// | 0      | 4    | u32 0 (an empty frame)                  |
// | 4      | 4    | u32 4 (a frame of one word follows)     |
// | 8      | 4    | u32 code                                |
void xfer_PutMessageCode(char* p, long code);

// Kept as part of the library; no caller in the programs.
// Sends the 12-byte message code in one write, so that it never leaves in
// pieces; returns 4, what the last of the three 4-byte words would have
// returned. Throws what xfer_Write throws.
int xfer_SendMessage(int sock, long code);

#endif  // RR_PROTOCOL_COMMON_H
