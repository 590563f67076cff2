// Client side of the "xfer" transfer protocol: request encoding, reply
// decoding and a connection that sends one request and reads its reply.
//
// Byte order: every header field on the wire is big-endian. Raw samples
// (packets with comp 0) travel in the byte order that the channel's `order`
// code in the preceding configuration announces.
//
// Failures are thrown as CXferError; every function that can fail says so.
// Nothing here logs.
#ifndef RR_CLIENT_XFERCLIENT_H
#define RR_CLIENT_XFERCLIENT_H

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/server.h"

// ---- limits --------------------------------------------------------------
// Station, channel, name and packet limits are the protocol's own
// (XFER_MAX_STA, XFER_MAX_CHN, XFER_NAME_BYTES, XFER_MAX_DATA_BYTES).

const int kXferDefaultPort = 14002;       // the server's TCP port
const int kXferDefaultTimeoutMs = 60000;  // per connect, send and read
// Largest legal reply frame: a full format-2 configuration. Anything longer
// is malformed.
const std::size_t kXferMaxReplyFrame =
    XFER_CNF_HEADER_BYTES + XFER_MAX_STA * (XFER_CNF_STA_BYTES + XFER_MAX_CHN * XFER_CNF_CHN2_BYTES);

// ---- errors --------------------------------------------------------------

// What went wrong; the CLI maps each kind to its own exit status.
enum class XferErrorKind {
    kUsage,        // the caller asked for something the protocol cannot carry
    kUnreachable,  // name not resolved, or no address accepted the connection
    kTimeout,      // connect, send or read waited longer than the time-out
    kRefused,      // the server answered with message code 2 in place of the configuration
    kUnreadable,   // code 2 after the configuration: data not read whole; the packets before it are good
    kCut,          // the server closed the connection before the reply ended
    kMalformed,    // a frame or message that breaks the protocol
    kIo,           // any other socket failure
};

// One-line message (what() has no line feed) plus its kind.
class CXferError : public std::runtime_error {
   public:
    CXferError(XferErrorKind kind, const std::string& strMessage)
        : std::runtime_error(strMessage), eKind(kind)
    {
    }
    XferErrorKind eKind;
};

// ---- records -------------------------------------------------------------

// The wire words of one channel record, exactly as received.
struct XferChannelWords {
    int32_t nSmpInt;       // sample interval, microseconds
    int32_t nCalibM;       // calibration multiplier M (carries calib's sign)
    int32_t nCalib;        // calib scaled by M
    int32_t nCalper;       // calper scaled by 100,000
    int32_t nAux1;         // aux1 scaled by 1,000,000
    int32_t nAux2;         // aux2 scaled by 1,000,000
    struct xfer_time beg;  // as sent; xfer_dtime joins it
    struct xfer_time end;
    int32_t arExt[6];  // format 2 only (ext1..ext3 are u16 on the wire); 0 in format 1
};

struct XferChannel {
    std::string strName;   // at most 8 characters, trailing zero bytes removed
    std::string strLabel;  // same rule
    int nSmpSize;          // bytes per raw sample: 2 or 4
    uint32_t uOrder;       // byte-order code of raw samples
    double dSmpInt;        // seconds between samples
    double dCalib;         // calibration value (words: nCalib / nCalibM)
    double dCalper;        // calibration period, seconds
    double dAux1;
    double dAux2;
    double dBeg;  // epoch seconds UTC: start of data (or window asked)
    double dEnd;  // epoch seconds UTC: end of data
    XferChannelWords raw;
};

struct XferStation {
    std::string strName;   // at most 8 characters, trailing zero bytes removed
    double dLat;           // degrees
    double dLon;           // degrees
    double dElev;          // as stored by the server (scaled back from 1e6)
    double dDepth;         // as stored by the server (scaled back from 1e6)
    int32_t arRawSite[4];  // lat, lon, elev, depth words (value * 1,000,000)
    std::vector<XferChannel> arChans;
};

struct XferConfig {
    int nFormat;      // 1 or 2
    uint32_t uOrder;  // the sender's byte-order code
    std::vector<XferStation> arStas;
};

// One decoded format-1 waveform packet. arSamples is owned by the packet
// and reused by the decoder for the next one.
struct XferPacket {
    int nSta;        // station index into the configuration
    int nChn;        // channel index within that station
    double dTStart;  // epoch seconds UTC of the first sample
    struct xfer_time tstart;
    bool bNewBlk;                    // the wire's newblk: first packet of a gap-free block
    int nComp;                       // 0 raw, 1 difference code
    int nSamp;                       // samples in the packet
    int nByte;                       // data bytes on the wire
    std::vector<int32_t> arSamples;  // nSamp samples
};

// What to ask for: one window per channel.
struct XferWantChannel {
    std::string strName;  // at most 8 characters
    double dBeg;          // epoch seconds UTC, 0 or later
    double dEnd;          // epoch seconds UTC, 0 or later
};
struct XferWantStation {
    std::string strName;  // at most 8 characters
    std::vector<XferWantChannel> arChans;
};

// Header words of a request; the defaults are what this client sends. They
// go out as given (cut to their wire width), so a test can provoke refusals.
struct XferReqHeader {
    int nProtocol = 1;  // the only protocol a server accepts
    int nTimeout = 60;  // seconds proposed to the server (it uses at least 30)
    uint32_t uOpt1 = 0;
    uint32_t uOpt2 = 0;
    uint32_t uPre1 = 0;
    uint16_t uPre2 = 0;
    int nMode = 1;  // waveform requests: 1..4
};

// ---- encoding and decoding (pure; thread-safe) ---------------------------

// Request payloads with their u32 length prefix, ready to send: 4 + 22 bytes
// for a configuration request, 4 + 30 + station entries for a waveform one.
// XferEncodeWaveRequest throws kUsage for more than 64 stations or channels,
// an empty name or one longer than 8 characters, or a time outside
// 1970..2038. A window whose end lies before its begin is sent as given.
std::vector<char> XferEncodeConfigRequest(const XferReqHeader& hdr = XferReqHeader());
std::vector<char> XferEncodeWaveRequest(const std::vector<XferWantStation>& arStas,
                                        const XferReqHeader& hdr = XferReqHeader());

// Decodes a configuration payload (format 1 or 2) of nLen bytes. Throws
// kMalformed when the payload is shorter than its counts say, has bytes left
// over or has another format. Values are not judged: a calibration
// multiplier of 0 gives dCalib 0; sample size and order are checked only
// when a packet needs them.
XferConfig XferDecodeConfig(const char* pBuf, std::size_t nLen);

// Samples per second of a channel. The interval travels as whole
// microseconds of a single-precision value (100 sps arrives as 9999 us), so
// a rate of 1 sps or more within 0.1 % of a whole number is taken as that
// number. Returns 0 for an interval word of 0 or less.
double XferNominalSpS(const XferChannel& chn);

// Decodes a waveform packet payload of nLen bytes into *pOut, using the
// configuration that preceded it for the sample size and byte order. Throws
// kMalformed for a format other than 1, an index outside the configuration,
// a channel whose sample size is not 2 or 4 or whose order code is unknown,
// nbyte past the payload or above 1,024, a raw size that disagrees with
// nsamp, a compression code other than 0 and 1, or a difference code that
// runs past nbyte or leaves bytes over.
void XferDecodePacket(const char* pBuf, std::size_t nLen, const XferConfig& cnf, XferPacket* pOut);

// ---- connection ----------------------------------------------------------

// One TCP connection carrying one request and its reply. Used by one thread
// at a time; distinct objects are independent.
class CXferConnection {
   public:
    // Resolves strHost (a dotted address or a name) and connects within
    // nTimeoutMs, trying each address in turn. Throws kUnreachable or
    // kTimeout. nTimeoutMs also bounds every later send and read.
    CXferConnection(const std::string& strHost, int nPort, int nTimeoutMs = kXferDefaultTimeoutMs);
    ~CXferConnection();
    CXferConnection(const CXferConnection&) = delete;
    CXferConnection& operator=(const CXferConnection&) = delete;

    // Sends all bytes. Throws kTimeout or kIo.
    void Send(const std::vector<char>& arBytes);

    // Reads one frame. Returns true for a data frame, its payload in
    // *pPayload; false for a message code (an empty frame followed by a
    // 4-byte frame), the code in *pCode. Throws kCut on end of stream,
    // kTimeout, kIo, and kMalformed for a length above kXferMaxReplyFrame or
    // an empty frame not followed by a 4-byte one.
    bool ReadFrame(std::vector<char>* pPayload, uint32_t* pCode);

   private:
    void Connect(const std::string& strHost, int nPort);
    void WaitFor(short nEvents, const char* pszWhat);
    void FillAtLeast(std::size_t n);
    uint32_t ReadU32();

    int nSock;
    int nTimeoutMs;           // per send and per read, milliseconds
    std::vector<char> arBuf;  // received bytes not yet handed out
    std::size_t nHead;        // first unread byte in arBuf
    std::size_t nTail;        // one past the last received byte
};

// Makes every later wait for the server end, when a signal interrupts it
// while *pFlag is non-zero, with kIo "interrupted while waiting for ...".
// For a program whose signal handler sets *pFlag (installed without
// SA_RESTART); null restores waiting on. Set it before any connection
// exists; it applies to every connection in the process.
void XferStopWaitsOn(const volatile std::sig_atomic_t* pFlag);

// Bounds the time of everything the process asks from now on, beside the
// time-out of each wait: once nTotalMs have passed since this call, every
// connect, send and read ends with kTimeout "the overall time limit of N ms
// has passed; giving up", however steadily the server sends. 0 lifts the
// limit. Applies to every connection in the process; set it before they
// exist.
void XferLimitTotalTime(int nTotalMs);

// Connects, asks for the configuration and returns it. Throws as
// CXferConnection does, kRefused on code 2, kMalformed for any other code.
XferConfig XferFetchConfig(const std::string& strHost, int nPort, int nTimeoutMs = kXferDefaultTimeoutMs);

// ---- reading a waveform reply ---------------------------------------------

// A waveform reply read packet by packet, so that a consumer holds one packet
// whatever the window. Every program reads replies through it: the client,
// the gateway, the benchmarks and XferFetchWaveforms.
//
// Runs: a packet starts a new run (a gap-free stretch of one channel) when
// its newblk flag is set, when it is the reply's first packet, or when its
// channel is not the previous packet's. The server sends channel after
// channel and flags the first packet of each block, so for its replies that
// is newblk alone; a reply that comes back to a channel it left starts a new
// run there rather than joining the old one.
//
// Failures are CXferError, one kind and one text for each wire event:
//   code 2 in place of the configuration:
//     kRefused "the server refused the request"
//   code 2 after the configuration (in place of the end-of-data code):
//     kUnreadable "the server could not read all the data it holds for the window ..."
//     -- every packet Next returned before it is good, but the window's
//     data are not all there (a damaged or missing file, an archive not
//     mounted); a consumer keeps what it has and reports the failure
//   any other code there: kMalformed "malformed reply: message code N in place
//     of the configuration" / "... among the waveform packets"
//   a frame, configuration or packet that breaks the protocol: kMalformed,
//     with the text of ReadFrame, XferDecodeConfig or XferDecodePacket
//   the stream ends before the end-of-data code: kCut; a wait runs out:
//     kTimeout; any other socket failure: kIo (as CXferConnection)
// After a failure the object is fit only to be destroyed.
//
// Used by one thread at a time. The connection closes at the end-of-data
// code, or when the object is destroyed before it.
class CXferWaveReader {
   public:
    // Checks and encodes the request (kUsage, before connecting, as
    // XferEncodeWaveRequest), connects within nTimeoutMs, sends the request
    // and reads the reply's configuration.
    CXferWaveReader(const std::string& strHost, int nPort, const std::vector<XferWantStation>& arStas,
                    int nTimeoutMs = kXferDefaultTimeoutMs);
    CXferWaveReader(const CXferWaveReader&) = delete;
    CXferWaveReader& operator=(const CXferWaveReader&) = delete;

    // The reply's configuration; packets index its stations and channels.
    const XferConfig& Config() const { return cnf; }

    // Reads the next packet and returns it (valid until the next call), with
    // *pbNewRun saying whether it starts a run. Returns null once the
    // end-of-data code has been read, and on every call after that.
    const XferPacket* Next(bool* pbNewRun);

   private:
    std::unique_ptr<CXferConnection> pConn;  // null after the end-of-data code
    XferConfig cnf;
    XferPacket pkt;             // reused for every packet
    std::vector<char> arFrame;  // reused for every frame
    int nLastSta;               // channel of the previous packet; -1 before the first
    int nLastChn;
};

// One run of samples, as CXferWaveReader marks runs.
struct XferSegment {
    double dTStart;  // epoch seconds UTC of the first sample
    std::vector<int32_t> arSamples;
};

// Everything a waveform reply carried: arSegments[s][c] are the runs of
// configuration station s, channel c, in arrival order.
struct XferWaveReply {
    XferConfig cnf;
    std::vector<std::vector<std::vector<XferSegment>>> arSegments;
};

// A whole waveform reply collected in memory, its runs as CXferWaveReader
// marks them; throws as that does (kUnreadable too, dropping what was
// collected: a caller that keeps a partial reply reads it packet by packet).
XferWaveReply XferFetchWaveforms(const std::string& strHost, int nPort,
                                 const std::vector<XferWantStation>& arStas,
                                 int nTimeoutMs = kXferDefaultTimeoutMs);

// Splits "host[:port]" into host and port (default nDefaultPort). A value
// with more than one ':' is taken as a bare IPv6 address. Returns false for
// an empty host or a port outside 1..65535.
bool XferParseAddress(const std::string& str, int nDefaultPort, std::string* pHost, int* pnPort);

#endif
