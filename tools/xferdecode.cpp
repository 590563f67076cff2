// Decoding of configuration messages and waveform packets for the client.
//
// Configuration payload (big-endian): a header, then each station record
// followed directly by its channel records.
//
//   header      offset size  field
//               0      2     format (u16): 1 or 2
//               2      4     order (u32): sender's byte-order code
//               6      2     nsta (u16)
//   station     0      8     name
//               8      4     lat   * 1,000,000 (signed)
//               12     4     lon   * 1,000,000
//               16     4     elev  * 1,000,000
//               20     4     depth * 1,000,000
//               24     2     nchn (u16)
//   channel     0      8     name
//               8      8     label
//               16     2     smpsize (u16)
//               18     4     order (u32)
//               22     4     smpint * 1,000,000 (microseconds)
//               26     4     calibration multiplier M (signed)
//               30     4     calib * M
//               34     4     calper * 100,000
//               38     4     aux1 * 1,000,000
//               42     4     aux2 * 1,000,000
//               46     8     beg: u32 sec, u32 usec
//               54     8     end: u32 sec, u32 usec
//               62     2*3   ext1..ext3 (u16), format 2 only
//               68     4*3   ext4..ext6 (u32), format 2 only
//
// Waveform packet payload, format 1:
//
//   offset size  field
//   0      2     format (u16) = 1
//   2      2     sta (u16)
//   4      2     chn (u16)
//   6      8     tstart: u32 sec, u32 usec
//   14     2     newblk (u16)
//   16     2     comp (u16): 0 raw, 1 difference code
//   18     4     nsamp (u32)
//   22     4     nbyte (u32)
//   26     nbyte data
#include <cmath>
#include <cstring>

#include "protocol/compress.h"
#include "protocol/swap.h"
#include "tools/xferclient.h"

namespace {

const int kOffCnfFormat = 0;
const int kOffCnfOrder = 2;
const int kOffCnfNsta = 6;

const int kOffStaName = 0;
const int kOffStaSite = 8;  // lat, lon, elev, depth: four words
const int kOffStaNchn = 24;

const int kOffChnName = 0;
const int kOffChnLabel = 8;
const int kOffChnSmpSize = 16;
const int kOffChnOrder = 18;
const int kOffChnSmpInt = 22;
const int kOffChnCalibM = 26;
const int kOffChnCalib = 30;
const int kOffChnCalper = 34;
const int kOffChnAux1 = 38;
const int kOffChnAux2 = 42;
const int kOffChnBeg = 46;
const int kOffChnEnd = 54;
const int kOffChnExt16 = 62;  // three u16 words
const int kOffChnExt32 = 68;  // three u32 words

const int kOffWavFormat = 0;
const int kOffWavSta = 2;
const int kOffWavChn = 4;
const int kOffWavTStart = 6;
const int kOffWavNewBlk = 14;
const int kOffWavComp = 16;
const int kOffWavNSamp = 18;
const int kOffWavNByte = 22;

const double kScaleMicro = 1000000.0;  // site values, interval, aux words
const double kScaleCalper = 100000.0;
const double kRateSnap = 0.001;  // share of the rate within which it snaps to a whole number

[[noreturn]] void Malformed(const std::string& strWhat)
{
    throw CXferError(XferErrorKind::kMalformed, "malformed reply: " + strWhat);
}

std::string GetName(const char* p)
{
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(XFER_NAME_BYTES) && p[n] != '\0') ++n;
    return std::string(p, n);
}

struct xfer_time GetTime(const char* p)
{
    struct xfer_time t;
    t.sec = static_cast<int32_t>(xfer_GetU32(p));
    t.usec = xfer_GetU32(p + 4);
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
        pRaw->arExt[i] = static_cast<int32_t>(xfer_GetU16(p + kOffChnExt16 + 2 * i));
        pRaw->arExt[3 + i] = GetI32(p + kOffChnExt32 + 4 * i);
    }
}

XferChannel DecodeChannel(const char* p, int nFormat)
{
    XferChannel chn{};
    chn.strName = GetName(p + kOffChnName);
    chn.strLabel = GetName(p + kOffChnLabel);
    chn.nSmpSize = static_cast<int>(xfer_GetU16(p + kOffChnSmpSize));
    chn.uOrder = xfer_GetU32(p + kOffChnOrder);
    XferChannelWords& raw = chn.raw;
    raw.nSmpInt = GetI32(p + kOffChnSmpInt);
    raw.nCalibM = GetI32(p + kOffChnCalibM);
    raw.nCalib = GetI32(p + kOffChnCalib);
    raw.nCalper = GetI32(p + kOffChnCalper);
    raw.nAux1 = GetI32(p + kOffChnAux1);
    raw.nAux2 = GetI32(p + kOffChnAux2);
    raw.beg = GetTime(p + kOffChnBeg);
    raw.end = GetTime(p + kOffChnEnd);
    if (nFormat == XFER_CNF_FORMAT2) DecodeChannelExt(p, &raw);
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
    const char* p = pCur->Take(XFER_CNF_STA_BYTES, "station");
    XferStation sta{};
    sta.strName = GetName(p + kOffStaName);
    for (int i = 0; i < 4; ++i) sta.arRawSite[i] = GetI32(p + kOffStaSite + 4 * i);
    sta.dLat = sta.arRawSite[0] / kScaleMicro;
    sta.dLon = sta.arRawSite[1] / kScaleMicro;
    sta.dElev = sta.arRawSite[2] / kScaleMicro;
    sta.dDepth = sta.arRawSite[3] / kScaleMicro;
    unsigned nChn = xfer_GetU16(p + kOffStaNchn);
    std::size_t nChnBytes = nFormat == XFER_CNF_FORMAT1 ? XFER_CNF_CHN1_BYTES : XFER_CNF_CHN2_BYTES;
    for (unsigned j = 0; j < nChn; ++j)
        sta.arChans.push_back(DecodeChannel(pCur->Take(nChnBytes, "channel"), nFormat));
    return sta;
}

// Turns nSamp raw samples of nSize bytes in byte order uOrder into int32.
void DecodeRaw(const char* p, int nSamp, int nSize, uint32_t uOrder, int32_t* pOut)
{
    bool bBig = uOrder == static_cast<uint32_t>(UTIL_ORDER_BIG);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(p);
    for (int i = 0; i < nSamp; ++i, q += nSize) {
        if (nSize == 2) {
            uint16_t u = bBig ? uint16_t((q[0] << 8) | q[1]) : uint16_t((q[1] << 8) | q[0]);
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
    long nUsed = -1;
    if (nSize == 4) {
        util_ldcmp(pOut, p, nSamp, nByte, &nUsed);
    } else {
        int16_t arShort[XFER_MAX_DATA_BYTES];
        util_sdcmp(arShort, p, nSamp, nByte, &nUsed);
        for (int i = 0; i < nSamp; ++i) pOut[i] = arShort[i];
    }
    if (nUsed != nByte)
        Malformed("difference code of " + std::to_string(nByte) + " bytes does not hold " +
                  std::to_string(nSamp) + " samples");
}

const XferChannel& PacketChannel(const XferConfig& cnf, int nSta, int nChn)
{
    if (nSta >= static_cast<int>(cnf.arStas.size()) ||
        nChn >= static_cast<int>(cnf.arStas[nSta].arChans.size()))
        Malformed("packet for station " + std::to_string(nSta) + " channel " + std::to_string(nChn) +
                  ", which the configuration does not list");
    return cnf.arStas[nSta].arChans[nChn];
}

void CheckPacketChannel(const XferChannel& chn)
{
    if (chn.nSmpSize != 2 && chn.nSmpSize != 4)
        Malformed("packet for channel " + chn.strName + " of sample size " + std::to_string(chn.nSmpSize));
    if (chn.uOrder != static_cast<uint32_t>(UTIL_ORDER_LITTLE) &&
        chn.uOrder != static_cast<uint32_t>(UTIL_ORDER_BIG))
        Malformed("packet for channel " + chn.strName + " of unknown byte-order code");
}

void CheckPacketSizes(const XferPacket& pkt, std::size_t nLen, int nSmpSize)
{
    if (pkt.nByte < 0 || pkt.nByte > XFER_MAX_DATA_BYTES ||
        nLen != XFER_WAV1_HEADER_BYTES + std::size_t(pkt.nByte))
        Malformed("packet announces " + std::to_string(pkt.nByte) + " data bytes in a payload of " +
                  std::to_string(nLen));
    // Every coded sample takes at least one byte, so nsamp is bounded by nbyte.
    if (pkt.nSamp < 0 || pkt.nSamp > XFER_MAX_DATA_BYTES)
        Malformed("packet announces " + std::to_string(pkt.nSamp) + " samples");
    if (pkt.nComp == 0 && pkt.nSamp * nSmpSize != pkt.nByte)
        Malformed("raw packet of " + std::to_string(pkt.nSamp) + " samples has " + std::to_string(pkt.nByte) +
                  " bytes");
    if (pkt.nComp != 0 && pkt.nComp != 1) Malformed("packet compression code " + std::to_string(pkt.nComp));
}

}  // namespace

double XferNominalSpS(const XferChannel& chn)
{
    if (chn.raw.nSmpInt <= 0) return 0.0;
    double dSpS = kScaleMicro / chn.raw.nSmpInt;
    double dWhole = std::round(dSpS);
    return dSpS >= 1.0 && std::fabs(dSpS - dWhole) < kRateSnap * dSpS ? dWhole : dSpS;
}

XferConfig XferDecodeConfig(const char* pBuf, std::size_t nLen)
{
    Cursor cur{pBuf, nLen};
    const char* p = cur.Take(XFER_CNF_HEADER_BYTES, "header");
    XferConfig cnf;
    cnf.nFormat = static_cast<int>(xfer_GetU16(p + kOffCnfFormat));
    if (cnf.nFormat != XFER_CNF_FORMAT1 && cnf.nFormat != XFER_CNF_FORMAT2)
        Malformed("configuration format " + std::to_string(cnf.nFormat));
    cnf.uOrder = xfer_GetU32(p + kOffCnfOrder);
    unsigned nSta = xfer_GetU16(p + kOffCnfNsta);
    for (unsigned i = 0; i < nSta; ++i) cnf.arStas.push_back(DecodeStation(&cur, cnf.nFormat));
    if (cur.nLeft != 0) Malformed(std::to_string(cur.nLeft) + " bytes after the configuration");
    return cnf;
}

void XferDecodePacket(const char* pBuf, std::size_t nLen, const XferConfig& cnf, XferPacket* pOut)
{
    if (nLen < static_cast<std::size_t>(XFER_WAV1_HEADER_BYTES))
        Malformed("waveform packet of " + std::to_string(nLen) + " bytes");
    int nFormat = static_cast<int>(xfer_GetU16(pBuf + kOffWavFormat));
    if (nFormat != XFER_WAV_FORMAT1) Malformed("waveform packet format " + std::to_string(nFormat));
    XferPacket& pkt = *pOut;
    pkt.nSta = static_cast<int>(xfer_GetU16(pBuf + kOffWavSta));
    pkt.nChn = static_cast<int>(xfer_GetU16(pBuf + kOffWavChn));
    const XferChannel& chn = PacketChannel(cnf, pkt.nSta, pkt.nChn);
    CheckPacketChannel(chn);
    pkt.tstart = GetTime(pBuf + kOffWavTStart);
    pkt.dTStart = xfer_dtime(&pkt.tstart);
    pkt.bNewBlk = xfer_GetU16(pBuf + kOffWavNewBlk) != 0;
    pkt.nComp = static_cast<int>(xfer_GetU16(pBuf + kOffWavComp));
    pkt.nSamp = GetI32(pBuf + kOffWavNSamp);
    pkt.nByte = GetI32(pBuf + kOffWavNByte);
    CheckPacketSizes(pkt, nLen, chn.nSmpSize);
    pkt.arSamples.resize(pkt.nSamp);
    const char* pData = pBuf + XFER_WAV1_HEADER_BYTES;
    if (pkt.nComp == 0)
        DecodeRaw(pData, pkt.nSamp, chn.nSmpSize, chn.uOrder, pkt.arSamples.data());
    else
        DecodeDifferences(pData, pkt.nByte, pkt.nSamp, chn.nSmpSize, pkt.arSamples.data());
}
