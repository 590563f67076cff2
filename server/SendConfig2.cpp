// A second writer of the whole catalogue's configuration, straight into
// bytes: no site values, calibration 1, whole-second times. No reply path
// uses it.
#include <cmath>
#include <cstring>
#include <vector>

#include "protocol/swap.h"
#include "server/CnfRecord.h"
#include "server/Log.h"
#include "server/rurerorov.h"

namespace {

// Format-1 configuration payload; every field big-endian (protocol/common.h).
//
// Header, 8 bytes:
// | offset | size | field                    |
// |--------|------|--------------------------|
// | 0      | 2    | format = 1               |
// | 2      | 4    | byte-order code          |
// | 6      | 2    | station count            |
const long kHdrFormat = 0, kHdrOrder = 2, kHdrNSta = 6;

// Station record, 26 bytes, then its channel records:
// | 0  | 8 | name, zero-padded           |
// | 8  | 4 | lat × 1e6 = 0               |
// | 12 | 4 | lon × 1e6 = 0               |
// | 16 | 4 | elev × 1e6 = 0              |
// | 20 | 4 | depth × 1e6 = 0             |
// | 24 | 2 | channel count               |
const long kStaName = 0, kStaNChn = 24;

// Channel record, 62 bytes:
// | 0  | 8 | name, zero-padded                                  |
// | 8  | 8 | label: " " and zero bytes                          |
// | 16 | 2 | smpsize = 4                                        |
// | 18 | 4 | byte-order code                                    |
// | 22 | 4 | sample interval, µs: trunc(1e6 / dSpS), in double  |
// | 26 | 4 | calibration multiplier = 1                         |
// | 30 | 4 | calibration × multiplier = 1                       |
// | 34 | 4 | calper × 100,000 = 1                               |
// | 38 | 4 | aux1 = 0                                           |
// | 42 | 4 | aux2 = 0                                           |
// | 46 | 4 | beg: whole seconds of dTBeg, toward zero           |
// | 50 | 4 | beg: µs = 0                                        |
// | 54 | 4 | end: whole seconds of dTEnd, toward zero           |
// | 58 | 4 | end: µs = 0                                        |
const long kChnName = 0, kChnLabel = 8, kChnSmpSize = 16, kChnOrder = 18, kChnSmpInt = 22, kChnCalibM = 26,
           kChnCalib = 30, kChnCalper = 34, kChnBegSec = 46, kChnEndSec = 54;

const char kLabel[] = " ";
const uint32_t kCountFieldMax = 0xFFFF;  // counts travel as u16
const double kMicroseconds = 1e6;

// The interval word: the microseconds, cut toward zero; a rate that gives no
// finite interval in range gives 0 rather than an undefined conversion.
uint32_t IntervalWord(double dSpS)
{
    double dUs = (1.0 / dSpS) * kMicroseconds;
    if (!std::isfinite(dUs) || std::fabs(dUs) >= 2147483648.0) return 0;
    return static_cast<uint32_t>(static_cast<int32_t>(dUs));
}

void PutChannel(char* p, const CChanInfo& chan)
{
    PutName(p + kChnName, chan.strChan);
    memcpy(p + kChnLabel, kLabel, sizeof kLabel);
    xfer_PutU16(p + kChnSmpSize, sizeof(int32_t));
    xfer_PutU32(p + kChnOrder, static_cast<uint32_t>(util_order()));
    xfer_PutU32(p + kChnSmpInt, IntervalWord(chan.dSpS));
    xfer_PutU32(p + kChnCalibM, 1);
    xfer_PutU32(p + kChnCalib, 1);
    xfer_PutU32(p + kChnCalper, 1);
    xfer_PutU32(p + kChnBegSec, static_cast<uint32_t>(xfer_time(chan.dTBeg).sec));
    xfer_PutU32(p + kChnEndSec, static_cast<uint32_t>(xfer_time(chan.dTEnd).sec));
}

// Payload bytes of the catalogue; -1 when a count does not fit its u16 field.
long PayloadSize(CStaInfo& cat)
{
    if (static_cast<uint32_t>(cat.arStas.GetSize()) > kCountFieldMax) return -1;
    long nBytes = XFER_CNF_HEADER_BYTES;
    for (int i = 0; i < cat.arStas.GetSize(); i++) {
        int nChn = cat.arStas[i]->arChans.GetSize();
        if (static_cast<uint32_t>(nChn) > kCountFieldMax) return -1;
        nBytes += XFER_CNF_STA_BYTES + XFER_CNF_CHN1_BYTES * nChn;
    }
    return nBytes;
}

void PutCatalogue(char* p, CStaInfo& cat)
{
    xfer_PutU16(p + kHdrFormat, XFER_CNF_FORMAT1);
    xfer_PutU32(p + kHdrOrder, static_cast<uint32_t>(util_order()));
    xfer_PutU16(p + kHdrNSta, static_cast<uint32_t>(cat.arStas.GetSize()));
    p += XFER_CNF_HEADER_BYTES;
    for (int i = 0; i < cat.arStas.GetSize(); i++) {
        const CSta& sta = *cat.arStas[i];
        PutName(p + kStaName, sta.strSta);
        xfer_PutU16(p + kStaNChn, static_cast<uint32_t>(sta.arChans.GetSize()));
        p += XFER_CNF_STA_BYTES;
        for (int j = 0; j < sta.arChans.GetSize(); j++, p += XFER_CNF_CHN1_BYTES)
            PutChannel(p, *sta.arChans[j]);
    }
}

}  // namespace

long SendConfig2(xfer_req*, int sock, CStaInfo& cat)
{
    long nPayload = PayloadSize(cat);
    if (nPayload < 0) return -1;
    // A catalogue past the usual 16,384-byte message gets a frame of its own
    // size rather than a cut one; zero bytes fill every field not written.
    long nFrame = XFER_PREFIX_BYTES + nPayload;
    std::vector<char> arFrame(nFrame < XFER_REPLY_BUFFER_BYTES ? XFER_REPLY_BUFFER_BYTES : nFrame, 0);
    PutCatalogue(arFrame.data() + XFER_PREFIX_BYTES, cat);
    xfer_PutU32(arFrame.data(), static_cast<uint32_t>(nPayload));
    xfer_Write(sock, arFrame.data(), nFrame);
    PrintLine("Sent Config");
    return nPayload;
}
