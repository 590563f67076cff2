// Requests, configuration records and waveform packets of the "xfer"
// protocol: the records and their wire codecs (byte tables in protocol/layout.h).
//
// Records are plain structs, cleared with memset by their fillers. Names
// are 8-byte fields: zero-padded when shorter, no terminator when 8 long;
// readers take at most XFER_NAME_BYTES from them.
//
// Thread-safety: every function may run in several threads at once, each
// on its own records and buffers; none keeps state between calls.
#ifndef RR_PROTOCOL_SERVER_H
#define RR_PROTOCOL_SERVER_H

#include <cstdint>

#include "protocol/common.h"

constexpr int XFER_NAME_BYTES = 8;
constexpr int XFER_MAX_STA = 64;      // stations per request or configuration
constexpr int XFER_MAX_CHN = 64;      // channels per station
constexpr int XFER_PROTOCOL = 1;      // the only protocol number accepted
constexpr int XFER_REQ_CONFIG = 1;    // request type: configuration
constexpr int XFER_REQ_WAVEFORM = 2;  // request type: waveform data
constexpr int XFER_MIN_TIMEOUT = 30;  // seconds; smaller proposals are raised to it
constexpr int XFER_MIN_MODE = 1;      // waveform request modes accepted
constexpr int XFER_MAX_MODE = 4;
constexpr int XFER_CNF_FORMAT1 = 1;  // configuration layouts
constexpr int XFER_CNF_FORMAT2 = 2;
constexpr int XFER_WAV_FORMAT1 = 1;  // packet layouts the encoder writes
constexpr int XFER_WAV_FORMAT3 = 3;
constexpr int XFER_MAX_SAMPLES = 240;        // samples per packet the server builds
constexpr long XFER_MAX_DATA_BYTES = 1024;   // data bytes per packet on the wire
constexpr long XFER_DATA_AREA_BYTES = 4096;  // room of xfer_wav data, and of each compression scratch

// Wire sizes (payload bytes).
constexpr long XFER_REQ_CONFIG_BYTES = 22;  // header + preamble
constexpr long XFER_REQ_WAV_BYTES = 30;     // ... + mode, wopt1, wopt2, nsta
constexpr long XFER_REQ_STA_BYTES = 10;     // station entry before its channels
constexpr long XFER_REQ_CHN_BYTES = 24;     // channel entry
constexpr long XFER_CNF_HEADER_BYTES = 8;
constexpr long XFER_CNF_STA_BYTES = 26;  // station record before its channels
constexpr long XFER_CNF_CHN1_BYTES = 62;
constexpr long XFER_CNF_CHN2_BYTES = 80;
constexpr long XFER_WAV1_HEADER_BYTES = 26;
constexpr long XFER_WAV3_HEADER_BYTES = 6;
// Largest packet payload xfer_EncodeWav writes.
constexpr long XFER_MAX_WAV_BYTES = XFER_WAV1_HEADER_BYTES + XFER_MAX_DATA_BYTES;

// ---- Requests ---------------------------------------------------------

struct xfer_preamble {
    int32_t pre1;  // from a u32; unused by the server
    int32_t pre2;  // from a u16; unused by the server
};

struct xfer_wavchn {
    char name[XFER_NAME_BYTES];
    double beg;  // epoch seconds UTC, start of the wanted window
    double end;  // epoch seconds UTC, end of the wanted window (may precede beg)
};

struct xfer_wavsta {
    char name[XFER_NAME_BYTES];
    int32_t nchn;  // entries in use in chn
    xfer_wavchn chn[XFER_MAX_CHN];
};

struct xfer_wavreq {
    int32_t mode;   // 1..4
    int32_t wopt1;  // unused by the server
    int32_t wopt2;  // unused by the server
    int32_t nsta;   // entries in use in sta
    xfer_wavsta sta[XFER_MAX_STA];
};

struct xfer_req {
    int32_t protocol;  // 1
    int32_t type;      // XFER_REQ_CONFIG or XFER_REQ_WAVEFORM
    int32_t timeout;   // seconds proposed by the client, at least XFER_MIN_TIMEOUT; unused
    int32_t opt2;      // second option word on the wire; unused
    int32_t opt1;      // first option word on the wire; unused
    xfer_preamble preamble;
    xfer_wavreq wav;  // filled for type 2 only
};

// Decodes the len payload bytes at buf. Returns 0 when accepted, -1 when
// refused: len too short for what the header announces, protocol not 1,
// type neither 1 nor 2, mode outside 1..4, nsta or any nchn above 64, or
// entries running past len. Bytes after the request are ignored. req may
// hold partly decoded fields after -1.
int xfer_DecodeReq(xfer_req* req, char* buf, long len);
// Decodes the preamble at *pos (never reading at or past end) and advances
// *pos past it. Returns 0, or -1 (nothing read) when protocol is not 1 or
// the preamble runs past end.
int xfer_DecodePreamble(xfer_preamble* pre, char** pos, const char* end, int protocol);
// Decodes the waveform part at *pos (never reading at or past end) and
// advances *pos past what it read. Returns 0, or -1 when protocol is not 1,
// mode is outside 1..4 (mode stays stored), a count exceeds the record's
// room, or an entry runs past end.
int xfer_DecodeWavReq(xfer_wavreq* wav, char** pos, const char* end, int protocol);

// ---- Configuration ----------------------------------------------------

struct xfer_chncnf1 {
    char name[XFER_NAME_BYTES];
    char label[XFER_NAME_BYTES];  // all zero from the server
    int32_t smpsize;              // bytes per raw sample in the packets: 2 or 4
    int32_t order;                // byte-order code of the samples (util_order)
    float smpint;                 // seconds between samples
    float calib;                  // calibration value
    float calper;                 // calibration period, seconds
    float aux1;
    float aux2;
    double beg;  // epoch seconds UTC, start of the channel's data
    double end;  // epoch seconds UTC, end of the channel's data
};

// Format 2: the format-1 fields, then six more.
struct xfer_chncnf2 {
    char name[XFER_NAME_BYTES];
    char label[XFER_NAME_BYTES];
    int32_t smpsize;  // bytes per raw sample: 2 or 4
    int32_t order;    // byte-order code of the samples
    float smpint;     // seconds between samples
    float calib;
    float calper;  // seconds
    float aux1;
    float aux2;
    double beg;                // epoch seconds UTC
    double end;                // epoch seconds UTC
    int32_t ext1, ext2, ext3;  // sent as u16
    int32_t ext4, ext5, ext6;  // sent as u32
};

struct xfer_stacnf1 {
    char name[XFER_NAME_BYTES];
    float lat;     // degrees
    float lon;     // degrees
    float elev;    // as stored in the site table
    float depth;   // 0 from the server
    int32_t nchn;  // entries in use in chn
    xfer_chncnf1 chn[XFER_MAX_CHN];
};

struct xfer_stacnf2 {
    char name[XFER_NAME_BYTES];
    float lat;
    float lon;
    float elev;
    float depth;
    int32_t nchn;
    xfer_chncnf2 chn[XFER_MAX_CHN];
};

struct xfer_cnf {
    int32_t format;  // XFER_CNF_FORMAT1 (sta.s1 in use) or XFER_CNF_FORMAT2 (sta.s2)
    int32_t order;   // byte-order code of the sender
    int32_t nsta;    // entries in use
    union {
        xfer_stacnf1 s1[XFER_MAX_STA];
        xfer_stacnf2 s2[XFER_MAX_STA];
    } sta;
};

// Payload bytes xfer_EncodeCnf writes for cnf, or -1 for a format other than
// 1 and 2 or a station or channel count outside 0..64.
long xfer_CnfPayloadSize(const xfer_cnf* cnf);

// Writes the configuration payload at buf, which has room for size bytes.
// Returns the bytes written, or -1 for a format other than 1 and 2, a count
// outside 0..64 or a payload larger than size. On -1 only the 2 format bytes
// may have been written (when size allows); they are not to be sent.
long xfer_EncodeCnf(char* buf, xfer_cnf* cnf, long size);
// One station record and its channels; sta points at an xfer_stacnf1 for
// format 1, an xfer_stacnf2 for format 2. Returns bytes written, or -1 with
// nothing written for another format, nchn outside 0..64 or a too small size.
long xfer_EncodeStaCnf(char* buf, void* sta, int format, long size);
// One channel record (62 or 80 bytes); chn points at an xfer_chncnf1 or
// xfer_chncnf2 by format. Returns bytes written, or -1 for another format or
// when size is too small (nothing written in either case).
long xfer_EncodeChnCnf(char* buf, void* chn, int format, long size);

// ---- Waveform packets -------------------------------------------------

struct xfer_wav1 {
    int32_t sta;     // station index in the configuration sent before
    int32_t chn;     // channel index within that station
    double tstart;   // epoch seconds UTC of the first sample
    int32_t newblk;  // 1 on the first packet of a gap-free block
    int32_t comp;    // 0 raw samples, 1 difference code (on input: please compress)
    int32_t nsamp;   // samples in the packet
    int32_t nbyte;   // bytes used in data
    char data[XFER_DATA_AREA_BYTES];
};

struct xfer_wav3 {
    int32_t nbyte;  // bytes used in data
    char data[XFER_DATA_AREA_BYTES];
};

struct xfer_wav {
    int32_t format;  // XFER_WAV_FORMAT1 (w1 in use) or XFER_WAV_FORMAT3 (w3)
    union {
        xfer_wav1 w1;
        xfer_wav3 w3;
    };
};

// Compresses a format-1 packet in place when comp is 1 and the code is
// strictly shorter than the raw bytes; otherwise leaves data as it is and
// sets comp to 0. The sample size and byte order come from cnf's channel
// w1.sta / w1.chn. Returns 0 when the packet is ready to encode (formats 2,
// 3 and 5 are left alone), -1 with the packet unchanged for another format,
// a configuration format other than 1 and 2, a station or channel index
// outside the record's counts, nsamp <= 0, nbyte outside 0..4096, a sample
// size other than 2 and 4, or one that differs from nbyte / nsamp.
int Xfer_Compress(xfer_cnf* cnf, xfer_wav* wav);

// Writes the packet payload at buf, which must hold XFER_MAX_WAV_BYTES.
// Returns 26 + nbyte (format 1) or 6 + nbyte (format 3), or -1 for another
// format or nbyte outside 0..1024 (header bytes may already be written).
long xfer_EncodeWav(char* buf, xfer_wav* wav);

#endif  // RR_PROTOCOL_SERVER_H
