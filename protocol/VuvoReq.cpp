#include "protocol/VuvoReq.h"

#include <cstring>

// The payload has the request layout of server.cpp; the offsets below are
// counted from the start of the payload, after the frame's length prefix.
//
//    0 protocol (u16)   2 type (u32)    6 timeout (u16)  8 opt1 (u32)
//   12 opt2 (u32)      16 pre1 (u32)   20 pre2 (u16)    22 mode (u16)
//   24 wopt1 (u16)     26 wopt2 (u16)  28 nsta (u16)    30 station entries
// Station entry: 0 name[8], 8 nchn (u16), 10 channel entries of 24 bytes:
//   0 name[8], 8 beg sec, 12 beg usec, 16 end sec, 20 end usec (u32 each).

namespace {

constexpr long kProtocol = 0;
constexpr long kType = 2;
constexpr long kTimeout = 6;
constexpr long kOpt1 = 8;
constexpr long kOpt2 = 12;
constexpr long kPre1 = 16;
constexpr long kPre2 = 20;
constexpr long kMode = 22;
constexpr long kWopt1 = 24;
constexpr long kWopt2 = 26;
constexpr long kNsta = 28;
constexpr long kStaNchn = 8;
constexpr long kChnBegSec = 8;
constexpr long kChnBegUsec = 12;
constexpr long kChnEndSec = 16;
constexpr long kChnEndUsec = 20;
constexpr double kMicro = 1000000.0;  // microseconds per second

// A field the payload does not reach reads as 0.
class Cursor {
   public:
    Cursor(const char* p, long len) : p_(p), len_(len > 0 ? len : 0) {}
    bool Has(long off, long n) const { return off >= 0 && n <= len_ - off; }
    uint32_t U16(long off) const { return Has(off, 2) ? xfer_GetU16(p_ + off) : 0; }
    uint32_t U32(long off) const { return Has(off, 4) ? xfer_GetU32(p_ + off) : 0; }
    const char* At(long off) const { return p_ + off; }

   private:
    const char* p_;
    long len_;
};

// Here both words of a time are signed, unlike in xfer_dtime.
double SignedTime(const Cursor& c, long offSec, long offUsec)
{
    return static_cast<int32_t>(c.U32(offSec)) + static_cast<int32_t>(c.U32(offUsec)) / kMicro;
}

// Reads the station entry at off; returns the offset after the part read,
// or -1 when not even its name and count are there.
long ReadSta(const Cursor& c, long off, xfer_wavsta* sta)
{
    if (!c.Has(off, XFER_REQ_STA_BYTES)) return -1;
    memcpy(sta->name, c.At(off), XFER_NAME_BYTES);
    const int32_t nchn = static_cast<int32_t>(c.U16(off + kStaNchn));
    off += XFER_REQ_STA_BYTES;
    sta->nchn = 0;
    while (sta->nchn < nchn && sta->nchn < XFER_MAX_CHN && c.Has(off, XFER_REQ_CHN_BYTES)) {
        xfer_wavchn* chn = &sta->chn[sta->nchn++];
        memcpy(chn->name, c.At(off), XFER_NAME_BYTES);
        chn->beg = SignedTime(c, off + kChnBegSec, off + kChnBegUsec);
        chn->end = SignedTime(c, off + kChnEndSec, off + kChnEndUsec);
        off += XFER_REQ_CHN_BYTES;
    }
    // Entries beyond the record's room are skipped so that the next
    // station entry is read from its own place.
    return off + static_cast<long>(nchn - sta->nchn) * XFER_REQ_CHN_BYTES;
}

}  // namespace

void VuvoReq::set(char* frame, long len)
{
    hdr2 = 0;
    const Cursor c(frame + XFER_PREFIX_BYTES, len - XFER_PREFIX_BYTES);
    protocol = static_cast<int32_t>(c.U16(kProtocol));
    type = static_cast<int32_t>(c.U32(kType));
    timeout = static_cast<int32_t>(c.U16(kTimeout));
    opt1 = static_cast<int32_t>(c.U32(kOpt1));
    opt2 = static_cast<int32_t>(c.U32(kOpt2));
    pre1 = static_cast<int32_t>(c.U32(kPre1));
    pre2 = static_cast<int16_t>(c.U16(kPre2));
    mode = static_cast<int16_t>(c.U16(kMode));
    wopt1 = static_cast<int16_t>(c.U16(kWopt1));
    wopt2 = static_cast<int16_t>(c.U16(kWopt2));
    const int32_t nAnnounced = static_cast<int32_t>(c.U16(kNsta));
    long off = XFER_REQ_WAV_BYTES;
    nsta = 0;
    while (nsta < nAnnounced && nsta < XFER_MAX_STA) {
        off = ReadSta(c, off, &sta[nsta]);
        if (off < 0) break;
        ++nsta;
    }
}
