#include "protocol/VuvoReq.h"

#include <cstring>

#include "protocol/layout.h"

// The offsets are the request payload's (protocol/layout.h), counted after
// the frame's length prefix.

namespace {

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
    memcpy(sta->name, c.At(off + XFER_REQ_STA_OFF_NAME), XFER_NAME_BYTES);
    const int32_t nchn = static_cast<int32_t>(c.U16(off + XFER_REQ_STA_OFF_NCHN));
    off += XFER_REQ_STA_BYTES;
    sta->nchn = 0;
    while (sta->nchn < nchn && sta->nchn < XFER_MAX_CHN && c.Has(off, XFER_REQ_CHN_BYTES)) {
        xfer_wavchn* chn = &sta->chn[sta->nchn++];
        memcpy(chn->name, c.At(off + XFER_REQ_CHN_OFF_NAME), XFER_NAME_BYTES);
        chn->beg = SignedTime(c, off + XFER_REQ_CHN_OFF_BEG_SEC, off + XFER_REQ_CHN_OFF_BEG_USEC);
        chn->end = SignedTime(c, off + XFER_REQ_CHN_OFF_END_SEC, off + XFER_REQ_CHN_OFF_END_USEC);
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
    protocol = static_cast<int32_t>(c.U16(XFER_REQ_OFF_PROTOCOL));
    type = static_cast<int32_t>(c.U32(XFER_REQ_OFF_TYPE));
    timeout = static_cast<int32_t>(c.U16(XFER_REQ_OFF_TIMEOUT));
    opt1 = static_cast<int32_t>(c.U32(XFER_REQ_OFF_OPT1));
    opt2 = static_cast<int32_t>(c.U32(XFER_REQ_OFF_OPT2));
    pre1 = static_cast<int32_t>(c.U32(XFER_REQ_OFF_PRE1));
    pre2 = static_cast<int16_t>(c.U16(XFER_REQ_OFF_PRE2));
    mode = static_cast<int16_t>(c.U16(XFER_REQ_OFF_MODE));
    wopt1 = static_cast<int16_t>(c.U16(XFER_REQ_OFF_WOPT1));
    wopt2 = static_cast<int16_t>(c.U16(XFER_REQ_OFF_WOPT2));
    const int32_t nAnnounced = static_cast<int32_t>(c.U16(XFER_REQ_OFF_NSTA));
    long off = XFER_REQ_WAV_BYTES;
    nsta = 0;
    while (nsta < nAnnounced && nsta < XFER_MAX_STA) {
        off = ReadSta(c, off, &sta[nsta]);
        if (off < 0) break;
        ++nsta;
    }
}
