// Decoding of configuration messages and waveform packets for the client;
// the byte tables of both are in protocol/layout.h.
#include <cmath>
#include <cstring>

#include "client/xferclient.h"
#include "protocol/compress.h"
#include "protocol/layout.h"
#include "protocol/swap.h"

namespace {

// The site words of a station record and the ext words of a format-2
// channel record, in the order of the records' arrays.
constexpr long kSiteAt[] = {XFER_CNF_STA_OFF_LAT, XFER_CNF_STA_OFF_LON, XFER_CNF_STA_OFF_ELEV,
                            XFER_CNF_STA_OFF_DEPTH};
// Entry i of kExt16At and kExt32At fills arExt[i] and arExt[3 + i] in DecodeChannelExt, so the
// first three ext values come from u16 words and the last three from u32 words.
constexpr long kExt16At[] = {XFER_CNF_CHN_OFF_EXT1, XFER_CNF_CHN_OFF_EXT2, XFER_CNF_CHN_OFF_EXT3};
constexpr long kExt32At[] = {XFER_CNF_CHN_OFF_EXT4, XFER_CNF_CHN_OFF_EXT5, XFER_CNF_CHN_OFF_EXT6};

const double kScaleMicro = XFER_CNF_SCALE_MICRO;  // site values, interval, aux words
// Divides the raw calibration-period word in DecodeChannel, as kScaleMicro does for the interval,
// site and aux words.
const double kScaleCalper = XFER_CNF_SCALE_CALPER;
// A rate rebuilt from the wire's whole-microsecond interval within this
// share of a whole number is that number (100 sps arrives as 9999 us). The
// indexer's kHeaderRateOrPeriodSnap is another rule, for a file header's
// float delta: a finer share, and below 1 sample/s the period snaps.
const double kIntervalRateSnap = 0.001;

[[noreturn]] void Malformed(const std::string& strWhat)
{
    // Every decoding failure in this file leaves through this throw as kMalformed, with the reason
    // appended to a common prefix.
    throw CXferError(XferErrorKind::kMalformed, "malformed reply: " + strWhat);
}

std::string GetName(const char* p)
{
    // Stops at the first NUL or at XFER_NAME_BYTES, so a name that fills the whole field with no
    // terminator is kept whole and nothing past the field is read.
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(XFER_NAME_BYTES) && p[n] != '\0') ++n;
    return std::string(p, n);
}

struct xfer_time GetTime(const char* pSec, const char* pUsec)
{
    struct xfer_time t;
    // The seconds word is reinterpreted as a signed 32-bit value, while the microsecond word stays
    // unsigned.
    t.sec = static_cast<int32_t>(xfer_GetU32(pSec));
    t.usec = xfer_GetU32(pUsec);
    return t;
}

int32_t GetI32(const char* p)
{
    return static_cast<int32_t>(xfer_GetU32(p));
}

// Walks the payload and refuses any read past its end.
struct Cursor {
    const char* p;
    std::size_t nLeft;
    const char* Take(std::size_t n, const char* pszWhat)
    {
        // Checks before advancing, so p never passes the payload's end and nLeft stays exact for
        // the trailing-bytes check in XferDecodeConfig.
        if (n > nLeft) Malformed(std::string("configuration ends inside a ") + pszWhat + " record");
        const char* q = p;
        p += n;
        nLeft -= n;
        return q;
    }
};

void DecodeChannelExt(const char* p, XferChannelWords* pRaw)
{
    for (int i = 0; i < 3; ++i) {
        pRaw->arExt[i] = static_cast<int32_t>(xfer_GetU16(p + kExt16At[i]));
        pRaw->arExt[3 + i] = GetI32(p + kExt32At[i]);
    }
}

XferChannel DecodeChannel(const char* p, int nFormat)
{
    // Value-initialised, so a format-1 record, which has no ext words, leaves arExt as chn{} set
    // it.
    XferChannel chn{};
    chn.strName = GetName(p + XFER_CNF_CHN_OFF_NAME);
    chn.strLabel = GetName(p + XFER_CNF_CHN_OFF_LABEL);
    chn.nSmpSize = static_cast<int>(xfer_GetU16(p + XFER_CNF_CHN_OFF_SMPSIZE));
    chn.uOrder = xfer_GetU32(p + XFER_CNF_CHN_OFF_ORDER);
    XferChannelWords& raw = chn.raw;
    raw.nSmpInt = GetI32(p + XFER_CNF_CHN_OFF_SMPINT);
    raw.nCalibM = GetI32(p + XFER_CNF_CHN_OFF_MULT);
    raw.nCalib = GetI32(p + XFER_CNF_CHN_OFF_CALIB);
    raw.nCalper = GetI32(p + XFER_CNF_CHN_OFF_CALPER);
    raw.nAux1 = GetI32(p + XFER_CNF_CHN_OFF_AUX1);
    raw.nAux2 = GetI32(p + XFER_CNF_CHN_OFF_AUX2);
    raw.beg = GetTime(p + XFER_CNF_CHN_OFF_BEG_SEC, p + XFER_CNF_CHN_OFF_BEG_USEC);
    raw.end = GetTime(p + XFER_CNF_CHN_OFF_END_SEC, p + XFER_CNF_CHN_OFF_END_USEC);
    if (nFormat == XFER_CNF_FORMAT2) DecodeChannelExt(p, &raw);
    // The raw words stay in chn.raw and the doubles are derived from them: the calibration is
    // nCalib over nCalibM (500 over 1000 gives 0.5), and the other words are divided by their
    // fixed scales.
    chn.dSmpInt = raw.nSmpInt / kScaleMicro;
    // A multiplier of 0 is no calibration this server could send; keep 0.
    chn.dCalib = raw.nCalibM == 0 ? 0.0 : static_cast<double>(raw.nCalib) / raw.nCalibM;
    chn.dCalper = raw.nCalper / kScaleCalper;
    chn.dAux1 = raw.nAux1 / kScaleMicro;
    chn.dAux2 = raw.nAux2 / kScaleMicro;
    chn.dBeg = xfer_dtime(&raw.beg);
    chn.dEnd = xfer_dtime(&raw.end);
    return chn;
}

XferStation DecodeStation(Cursor* pCur, int nFormat)
{
    // The fixed station record comes first, and its nChn channel records follow it back to back
    // through the same cursor, so a channel count larger than the payload can hold is caught by
    // Take instead of being read past the end.
    const char* p = pCur->Take(XFER_CNF_STA_BYTES, "station");
    XferStation sta{};
    sta.strName = GetName(p + XFER_CNF_STA_OFF_NAME);
    for (int i = 0; i < 4; ++i) sta.arRawSite[i] = GetI32(p + kSiteAt[i]);
    sta.dLat = sta.arRawSite[0] / kScaleMicro;
    sta.dLon = sta.arRawSite[1] / kScaleMicro;
    sta.dElev = sta.arRawSite[2] / kScaleMicro;
    sta.dDepth = sta.arRawSite[3] / kScaleMicro;
    unsigned nChn = xfer_GetU16(p + XFER_CNF_STA_OFF_NCHN);
    // The channel record size depends only on the configuration format, which XferDecodeConfig has
    // already limited to the two known values.
    std::size_t nChnBytes = nFormat == XFER_CNF_FORMAT1 ? XFER_CNF_CHN1_BYTES : XFER_CNF_CHN2_BYTES;
    for (unsigned j = 0; j < nChn; ++j)
        sta.arChans.push_back(DecodeChannel(pCur->Take(nChnBytes, "channel"), nFormat));
    return sta;
}

// Turns nSamp raw samples of nSize bytes in byte order uOrder into int32.
void DecodeRaw(const char* p, int nSamp, int nSize, uint32_t uOrder, int32_t* pOut)
{
    // Any order code other than big-endian decodes as little-endian here; CheckPacketChannel has
    // already refused unknown codes.
    bool bBig = uOrder == static_cast<uint32_t>(UTIL_ORDER_BIG);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(p);
    for (int i = 0; i < nSamp; ++i, q += nSize) {
        if (nSize == 2) {
            uint16_t u = bBig ? uint16_t((q[0] << 8) | q[1]) : uint16_t((q[1] << 8) | q[0]);
            // The cast sign-extends: bytes FF FE in big-endian order give 0xFFFE and so -2.
            pOut[i] = static_cast<int16_t>(u);
        } else {
            uint32_t u = bBig
                             ? (uint32_t(q[0]) << 24) | (uint32_t(q[1]) << 16) | (uint32_t(q[2]) << 8) | q[3]
                             : (uint32_t(q[3]) << 24) | (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
            pOut[i] = static_cast<int32_t>(u);
        }
    }
}

// The packer coded 2-byte samples as 16-bit values, so they wrap in 16 bits.
void DecodeDifferences(const char* p, int nByte, int nSamp, int nSize, int32_t* pOut)
{
    // Starts at -1 so that the check below fails unless the decoder reports a byte count.
    long nUsed = -1;
    if (nSize == 4) {
        util_ldcmp(pOut, p, nSamp, nByte, &nUsed);
    } else {
        // Sized by XFER_MAX_DATA_BYTES, which CheckPacketSizes has made an upper bound on nSamp.
        int16_t arShort[XFER_MAX_DATA_BYTES];
        util_sdcmp(arShort, p, nSamp, nByte, &nUsed);
        for (int i = 0; i < nSamp; ++i) pOut[i] = arShort[i];
    }
    // The code must use exactly nByte bytes. Any mismatch means nSamp and nByte disagree, or
    // unexplained bytes remain in the packet.
    if (nUsed != nByte)
        Malformed("difference code of " + std::to_string(nByte) + " bytes does not hold " +
                  std::to_string(nSamp) + " samples");
}

const XferChannel& PacketChannel(const XferConfig& cnf, int nSta, int nChn)
{
    // nSta and nChn come from u16 words, so they are never negative and only the upper bounds need
    // checking.
    if (nSta >= static_cast<int>(cnf.arStas.size()) ||
        nChn >= static_cast<int>(cnf.arStas[nSta].arChans.size()))
        Malformed("packet for station " + std::to_string(nSta) + " channel " + std::to_string(nChn) +
                  ", which the configuration does not list");
    return cnf.arStas[nSta].arChans[nChn];
}

void CheckPacketChannel(const XferChannel& chn)
{
    // Guards DecodeRaw and DecodeDifferences, which handle only sample sizes 2 and 4 and the two
    // known byte orders.
    if (chn.nSmpSize != 2 && chn.nSmpSize != 4)
        Malformed("packet for channel " + chn.strName + " of sample size " + std::to_string(chn.nSmpSize));
    if (chn.uOrder != static_cast<uint32_t>(UTIL_ORDER_LITTLE) &&
        chn.uOrder != static_cast<uint32_t>(UTIL_ORDER_BIG))
        Malformed("packet for channel " + chn.strName + " of unknown byte-order code");
}

void CheckPacketSizes(const XferPacket& pkt, std::size_t nLen, int nSmpSize)
{
    // nLen must equal the header plus nByte exactly. nByte may not exceed XFER_MAX_DATA_BYTES, the
    // size of the scratch buffer in DecodeDifferences.
    if (pkt.nByte < 0 || pkt.nByte > XFER_MAX_DATA_BYTES ||
        nLen != XFER_WAV1_HEADER_BYTES + std::size_t(pkt.nByte))
        Malformed("packet announces " + std::to_string(pkt.nByte) + " data bytes in a payload of " +
                  std::to_string(nLen));
    // Every coded sample takes at least one byte, so nsamp is bounded by nbyte.
    if (pkt.nSamp < 0 || pkt.nSamp > XFER_MAX_DATA_BYTES)
        Malformed("packet announces " + std::to_string(pkt.nSamp) + " samples");
    // Raw samples are packed with no gaps: 100 samples of 4 bytes need an nByte of 400.
    if (pkt.nComp == 0 && pkt.nSamp * nSmpSize != pkt.nByte)
        Malformed("raw packet of " + std::to_string(pkt.nSamp) + " samples has " + std::to_string(pkt.nByte) +
                  " bytes");
    // Only code 0 (raw) and code 1 (differences) reach the decoders.
    if (pkt.nComp != 0 && pkt.nComp != 1) Malformed("packet compression code " + std::to_string(pkt.nComp));
}

}  // namespace

double XferNominalSpS(const XferChannel& chn)
{
    // A zero or negative interval has no rate, and 0.0 marks that.
    if (chn.raw.nSmpInt <= 0) return 0.0;
    double dSpS = kScaleMicro / chn.raw.nSmpInt;
    double dWhole = std::round(dSpS);
    // Traced: 9999 us gives about 100.01 sps, which lies within 0.001 × 100.01 ≈ 0.1 of 100, so
    // 100 is returned. Rates below 1 sps are returned unsnapped.
    return dSpS >= 1.0 && std::fabs(dSpS - dWhole) < kIntervalRateSnap * dSpS ? dWhole : dSpS;
}

XferConfig XferDecodeConfig(const char* pBuf, std::size_t nLen)
{
    Cursor cur{pBuf, nLen};
    // The header is also taken through the cursor, so a payload shorter than the header throws
    // instead of being read.
    const char* p = cur.Take(XFER_CNF_HEADER_BYTES, "header");
    XferConfig cnf;
    cnf.nFormat = static_cast<int>(xfer_GetU16(p + XFER_CNF_OFF_FORMAT));
    if (cnf.nFormat != XFER_CNF_FORMAT1 && cnf.nFormat != XFER_CNF_FORMAT2)
        Malformed("configuration format " + std::to_string(cnf.nFormat));
    cnf.uOrder = xfer_GetU32(p + XFER_CNF_OFF_ORDER);
    // Stations are decoded in wire order, and each one consumes its own bytes and its channels'
    // bytes from cur.
    unsigned nSta = xfer_GetU16(p + XFER_CNF_OFF_NSTA);
    for (unsigned i = 0; i < nSta; ++i) cnf.arStas.push_back(DecodeStation(&cur, cnf.nFormat));
    // Leftover bytes mean the counts and the payload length disagree, so they are refused rather
    // than ignored.
    if (cur.nLeft != 0) Malformed(std::to_string(cur.nLeft) + " bytes after the configuration");
    return cnf;
}

void XferDecodePacket(const char* pBuf, std::size_t nLen, const XferConfig& cnf, XferPacket* pOut)
{
    // The fixed header must be complete before any field is read; CheckPacketSizes later demands
    // the exact length.
    if (nLen < static_cast<std::size_t>(XFER_WAV1_HEADER_BYTES))
        Malformed("waveform packet of " + std::to_string(nLen) + " bytes");
    int nFormat = static_cast<int>(xfer_GetU16(pBuf + XFER_WAV_OFF_FORMAT));
    if (nFormat != XFER_WAV_FORMAT1) Malformed("waveform packet format " + std::to_string(nFormat));
    XferPacket& pkt = *pOut;
    pkt.nSta = static_cast<int>(xfer_GetU16(pBuf + XFER_WAV1_OFF_STA));
    pkt.nChn = static_cast<int>(xfer_GetU16(pBuf + XFER_WAV1_OFF_CHN));
    // The channel is looked up before the sizes are checked, because the raw size check needs its
    // sample size.
    const XferChannel& chn = PacketChannel(cnf, pkt.nSta, pkt.nChn);
    CheckPacketChannel(chn);
    pkt.tstart = GetTime(pBuf + XFER_WAV1_OFF_SEC, pBuf + XFER_WAV1_OFF_USEC);
    pkt.dTStart = xfer_dtime(&pkt.tstart);
    pkt.bNewBlk = xfer_GetU16(pBuf + XFER_WAV1_OFF_NEWBLK) != 0;
    pkt.nComp = static_cast<int>(xfer_GetU16(pBuf + XFER_WAV1_OFF_COMP));
    pkt.nSamp = GetI32(pBuf + XFER_WAV1_OFF_NSAMP);
    pkt.nByte = GetI32(pBuf + XFER_WAV1_OFF_NBYTE);
    CheckPacketSizes(pkt, nLen, chn.nSmpSize);
    // Sized before decoding, so both decoders can write nSamp values through data().
    pkt.arSamples.resize(pkt.nSamp);
    const char* pData = pBuf + XFER_WAV1_OFF_DATA;
    if (pkt.nComp == 0)
        DecodeRaw(pData, pkt.nSamp, chn.nSmpSize, chn.uOrder, pkt.arSamples.data());
    else
        DecodeDifferences(pData, pkt.nByte, pkt.nSamp, chn.nSmpSize, pkt.arSamples.data());
}
