// Request encoding for the client: each request goes out as one frame,
// its u32 length, then the payload laid out as in protocol/layout.h.
#include <cstring>

#include "client/xferclient.h"
#include "protocol/common.h"
#include "protocol/layout.h"

namespace {

const int kTimeoutMax = 0xFFFF;  // the timeout field is a u16

void PutHeader(char* p, int nType, const XferReqHeader& hdr)
{
    // Out-of-range timeouts are clamped, not refused: -5 goes out as 0 and 70000 as 65535.
    int nTimeout = hdr.nTimeout < 0 ? 0 : (hdr.nTimeout > kTimeoutMax ? kTimeoutMax : hdr.nTimeout);
    xfer_PutU16(p + XFER_REQ_OFF_PROTOCOL, static_cast<uint16_t>(hdr.nProtocol));
    xfer_PutU32(p + XFER_REQ_OFF_TYPE, static_cast<uint32_t>(nType));
    xfer_PutU16(p + XFER_REQ_OFF_TIMEOUT, static_cast<uint16_t>(nTimeout));
    xfer_PutU32(p + XFER_REQ_OFF_OPT1, hdr.uOpt1);
    xfer_PutU32(p + XFER_REQ_OFF_OPT2, hdr.uOpt2);
    xfer_PutU32(p + XFER_REQ_OFF_PRE1, hdr.uPre1);
    xfer_PutU16(p + XFER_REQ_OFF_PRE2, hdr.uPre2);
}

void PutName(char* p, const std::string& strName, const char* pszWhat)
{
    // The field is zero-filled first, so a shorter name is NUL-padded and a name of exactly
    // XFER_NAME_BYTES has no terminator, which GetName on the decoding side accepts.
    if (strName.empty() || strName.size() > static_cast<std::size_t>(XFER_NAME_BYTES))
        throw CXferError(XferErrorKind::kUsage,
                         std::string(pszWhat) + " name '" + strName + "' must have 1 to 8 characters");
    std::memset(p, 0, XFER_NAME_BYTES);
    std::memcpy(p, strName.data(), strName.size());
}

// The negated test also refuses NaN, because NaN fails every comparison.
void PutTime(char* pSec, char* pUsec, double dT)
{
    // Times before 1970 do not survive the unsigned microsecond word.
    if (!(dT >= 0.0) || dT > XFER_TIME_MAX)
        throw CXferError(XferErrorKind::kUsage, "time window must lie between 1970 and 2038");
    struct xfer_time t = xfer_time(dT);
    xfer_PutU32(pSec, static_cast<uint32_t>(t.sec));
    xfer_PutU32(pUsec, t.usec);
}

std::size_t WaveRequestBytes(const std::vector<XferWantStation>& arStas)
{
    // Counts are checked here, before Framed allocates, so an oversized request throws without
    // building anything.
    if (arStas.size() > static_cast<std::size_t>(XFER_MAX_STA))
        throw CXferError(XferErrorKind::kUsage, "a request carries at most 64 stations");
    std::size_t n = XFER_REQ_WAV_BYTES;
    for (const XferWantStation& sta : arStas) {
        if (sta.arChans.size() > static_cast<std::size_t>(XFER_MAX_CHN))
            throw CXferError(XferErrorKind::kUsage, "a request carries at most 64 channels per station");
        // Example: stations with 3 and 1 channels need XFER_REQ_WAV_BYTES + 2 × XFER_REQ_STA_BYTES
        // + 4 × XFER_REQ_CHN_BYTES.
        n += XFER_REQ_STA_BYTES + XFER_REQ_CHN_BYTES * sta.arChans.size();
    }
    return n;
}

std::vector<char> Framed(std::size_t nPayload)
{
    // Zero-filled, so any field that no Put call writes goes out as 0. The prefix holds the
    // payload length, which does not count the prefix itself.
    std::vector<char> ar(XFER_PREFIX_BYTES + nPayload, 0);
    xfer_PutU32(ar.data(), static_cast<uint32_t>(nPayload));
    return ar;
}

}  // namespace

std::vector<char> XferEncodeConfigRequest(const XferReqHeader& hdr)
{
    // A configuration request is the common header alone.
    std::vector<char> ar = Framed(XFER_REQ_CONFIG_BYTES);
    PutHeader(ar.data() + XFER_PREFIX_BYTES, XFER_REQ_CONFIG, hdr);
    return ar;
}

std::vector<char> XferEncodeWaveRequest(const std::vector<XferWantStation>& arStas, const XferReqHeader& hdr)
{
    // WaveRequestBytes runs first, so its limits are enforced before any field is written.
    std::vector<char> ar = Framed(WaveRequestBytes(arStas));
    char* p = ar.data() + XFER_PREFIX_BYTES;
    PutHeader(p, XFER_REQ_WAVEFORM, hdr);
    xfer_PutU16(p + XFER_REQ_OFF_MODE, static_cast<uint16_t>(hdr.nMode));
    xfer_PutU16(p + XFER_REQ_OFF_WOPT1, 0);
    xfer_PutU16(p + XFER_REQ_OFF_WOPT2, 0);
    xfer_PutU16(p + XFER_REQ_OFF_NSTA, static_cast<uint16_t>(arStas.size()));
    // Station records follow the fixed part in the order of arStas, each followed directly by its
    // channel records. p advances one record size at a time, matching the total that
    // WaveRequestBytes computed.
    p += XFER_REQ_WAV_BYTES;
    for (const XferWantStation& sta : arStas) {
        // PutName and PutTime can throw part-way through, and the partly filled buffer is then
        // dropped along with the exception.
        PutName(p + XFER_REQ_STA_OFF_NAME, sta.strName, "station");
        xfer_PutU16(p + XFER_REQ_STA_OFF_NCHN, static_cast<uint16_t>(sta.arChans.size()));
        p += XFER_REQ_STA_BYTES;
        for (const XferWantChannel& chn : sta.arChans) {
            PutName(p + XFER_REQ_CHN_OFF_NAME, chn.strName, "channel");
            PutTime(p + XFER_REQ_CHN_OFF_BEG_SEC, p + XFER_REQ_CHN_OFF_BEG_USEC, chn.dBeg);
            PutTime(p + XFER_REQ_CHN_OFF_END_SEC, p + XFER_REQ_CHN_OFF_END_USEC, chn.dEnd);
            p += XFER_REQ_CHN_BYTES;
        }
    }
    return ar;
}
