// Request encoding for the client.
//
// Request payload (big-endian), sent as one frame after its u32 length:
//
//   offset  size  field
//   0       2     protocol (u16) = 1
//   2       4     type (u32): 1 configuration, 2 waveform data
//   6       2     timeout (u16), seconds
//   8       4     opt1 (u32)
//   12      4     opt2 (u32)
//   16      4     pre1 (u32)
//   20      2     pre2 (u16)            -- a configuration request ends here
//   22      2     mode (u16), 1..4
//   24      2     wopt1 (u16)
//   26      2     wopt2 (u16)
//   28      2     nsta (u16)
//   30      ...   nsta station entries
//
// Station entry: 8 bytes name (zero-padded), u16 nchn, nchn channel entries.
// Channel entry (24 bytes): 8 bytes name, u32 sec and u32 usec of beg,
// u32 sec and u32 usec of end.
#include <cstring>

#include "protocol/common.h"
#include "tools/xferclient.h"

namespace {

const int kOffProtocol = 0;
const int kOffType = 2;
const int kOffTimeout = 6;
const int kOffOpt1 = 8;
const int kOffOpt2 = 12;
const int kOffPre1 = 16;
const int kOffPre2 = 20;
const int kOffMode = 22;
const int kOffWopt1 = 24;
const int kOffWopt2 = 26;
const int kOffNsta = 28;
const int kOffEntryNchn = XFER_NAME_BYTES;  // in a station entry
const int kOffEntryBeg = XFER_NAME_BYTES;   // in a channel entry
const int kOffEntryEnd = XFER_NAME_BYTES + 8;

const int kTimeoutMax = 0xFFFF;           // the timeout field is a u16
const double kLatestTime = 2147483647.0;  // epoch seconds; sec is a signed 32-bit word

void PutHeader(char* p, int nType, const XferReqHeader& hdr)
{
    int nTimeout = hdr.nTimeout < 0 ? 0 : (hdr.nTimeout > kTimeoutMax ? kTimeoutMax : hdr.nTimeout);
    xfer_PutU16(p + kOffProtocol, static_cast<uint16_t>(hdr.nProtocol));
    xfer_PutU32(p + kOffType, static_cast<uint32_t>(nType));
    xfer_PutU16(p + kOffTimeout, static_cast<uint16_t>(nTimeout));
    xfer_PutU32(p + kOffOpt1, hdr.uOpt1);
    xfer_PutU32(p + kOffOpt2, hdr.uOpt2);
    xfer_PutU32(p + kOffPre1, hdr.uPre1);
    xfer_PutU16(p + kOffPre2, hdr.uPre2);
}

void PutName(char* p, const std::string& strName, const char* pszWhat)
{
    if (strName.empty() || strName.size() > static_cast<std::size_t>(XFER_NAME_BYTES))
        throw CXferError(XferErrorKind::kUsage,
                         std::string(pszWhat) + " name '" + strName + "' must have 1 to 8 characters");
    std::memset(p, 0, XFER_NAME_BYTES);
    std::memcpy(p, strName.data(), strName.size());
}

void PutTime(char* p, double dT)
{
    // Times before 1970 do not survive the unsigned microsecond word.
    if (!(dT >= 0.0) || dT > kLatestTime)
        throw CXferError(XferErrorKind::kUsage, "time window must lie between 1970 and 2038");
    struct xfer_time t = xfer_time(dT);
    xfer_PutU32(p, static_cast<uint32_t>(t.sec));
    xfer_PutU32(p + 4, t.usec);
}

std::size_t WaveRequestBytes(const std::vector<XferWantStation>& arStas)
{
    if (arStas.size() > static_cast<std::size_t>(XFER_MAX_STA))
        throw CXferError(XferErrorKind::kUsage, "a request carries at most 64 stations");
    std::size_t n = XFER_REQ_WAV_BYTES;
    for (const XferWantStation& sta : arStas) {
        if (sta.arChans.size() > static_cast<std::size_t>(XFER_MAX_CHN))
            throw CXferError(XferErrorKind::kUsage, "a request carries at most 64 channels per station");
        n += XFER_REQ_STA_BYTES + XFER_REQ_CHN_BYTES * sta.arChans.size();
    }
    return n;
}

std::vector<char> Framed(std::size_t nPayload)
{
    std::vector<char> ar(XFER_PREFIX_BYTES + nPayload, 0);
    xfer_PutU32(ar.data(), static_cast<uint32_t>(nPayload));
    return ar;
}

}  // namespace

std::vector<char> XferEncodeConfigRequest(const XferReqHeader& hdr)
{
    std::vector<char> ar = Framed(XFER_REQ_CONFIG_BYTES);
    PutHeader(ar.data() + XFER_PREFIX_BYTES, XFER_REQ_CONFIG, hdr);
    return ar;
}

std::vector<char> XferEncodeWaveRequest(const std::vector<XferWantStation>& arStas, const XferReqHeader& hdr)
{
    std::vector<char> ar = Framed(WaveRequestBytes(arStas));
    char* p = ar.data() + XFER_PREFIX_BYTES;
    PutHeader(p, XFER_REQ_WAVEFORM, hdr);
    xfer_PutU16(p + kOffMode, static_cast<uint16_t>(hdr.nMode));
    xfer_PutU16(p + kOffWopt1, 0);
    xfer_PutU16(p + kOffWopt2, 0);
    xfer_PutU16(p + kOffNsta, static_cast<uint16_t>(arStas.size()));
    p += XFER_REQ_WAV_BYTES;
    for (const XferWantStation& sta : arStas) {
        PutName(p, sta.strName, "station");
        xfer_PutU16(p + kOffEntryNchn, static_cast<uint16_t>(sta.arChans.size()));
        p += XFER_REQ_STA_BYTES;
        for (const XferWantChannel& chn : sta.arChans) {
            PutName(p, chn.strName, "channel");
            PutTime(p + kOffEntryBeg, chn.dBeg);
            PutTime(p + kOffEntryEnd, chn.dEnd);
            p += XFER_REQ_CHN_BYTES;
        }
    }
    return ar;
}
