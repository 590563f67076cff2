// A second writer of the whole catalogue's configuration, straight into
// bytes: no site values, calibration 1, whole-second times. No reply path
// uses it.
#include <cmath>
#include <cstring>
#include <vector>

#include "base/Log.h"
#include "protocol/layout.h"
#include "protocol/swap.h"
#include "server/CnfRecord.h"
#include "server/rurerorov.h"

namespace {

// The format-1 configuration payload whose byte table is in
// protocol/layout.h (every field big-endian). What this writer puts into it:
// station coordinates and depth 0; channel label " "; smpsize 4; the sample
// interval trunc(1e6 / dSpS) computed in double; calibration multiplier,
// calibration and calper all 1; aux1 and aux2 0; beg and end the whole
// seconds of dTBeg and dTEnd (toward zero) with 0 microseconds.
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
    PutName(p + XFER_CNF_CHN_OFF_NAME, chan.strChan);
    memcpy(p + XFER_CNF_CHN_OFF_LABEL, kLabel, sizeof kLabel);
    xfer_PutU16(p + XFER_CNF_CHN_OFF_SMPSIZE, sizeof(int32_t));
    xfer_PutU32(p + XFER_CNF_CHN_OFF_ORDER, static_cast<uint32_t>(util_order()));
    xfer_PutU32(p + XFER_CNF_CHN_OFF_SMPINT, IntervalWord(chan.dSpS));
    xfer_PutU32(p + XFER_CNF_CHN_OFF_MULT, 1);
    xfer_PutU32(p + XFER_CNF_CHN_OFF_CALIB, 1);
    xfer_PutU32(p + XFER_CNF_CHN_OFF_CALPER, 1);
    xfer_PutU32(p + XFER_CNF_CHN_OFF_BEG_SEC, static_cast<uint32_t>(xfer_time(chan.dTBeg).sec));
    xfer_PutU32(p + XFER_CNF_CHN_OFF_END_SEC, static_cast<uint32_t>(xfer_time(chan.dTEnd).sec));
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
    xfer_PutU16(p + XFER_CNF_OFF_FORMAT, XFER_CNF_FORMAT1);
    xfer_PutU32(p + XFER_CNF_OFF_ORDER, static_cast<uint32_t>(util_order()));
    xfer_PutU16(p + XFER_CNF_OFF_NSTA, static_cast<uint32_t>(cat.arStas.GetSize()));
    p += XFER_CNF_HEADER_BYTES;
    for (int i = 0; i < cat.arStas.GetSize(); i++) {
        const CSta& sta = *cat.arStas[i];
        PutName(p + XFER_CNF_STA_OFF_NAME, sta.strSta);
        xfer_PutU16(p + XFER_CNF_STA_OFF_NCHN, static_cast<uint32_t>(sta.arChans.GetSize()));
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
