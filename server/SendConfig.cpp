// The configuration reply (type 1) and the frame that carries a
// configuration record, which the waveform reply sends as well.
#include <memory>

#include "base/Log.h"
#include "server/CnfRecord.h"
#include "server/ReplyBuffer.h"
#include "server/rurerorov.h"
#include "store/LoadCalibCalper.h"

namespace {

void FillCatalogue(xfer_cnf* pCnf, CStaInfo& cat)
{
    long nBytes = StartCnf(pCnf, cat.arStas.GetSize());
    for (int i = 0; i < pCnf->nsta; i++) {
        const CSta& sta = *cat.arStas[i];
        FillStationRecord(pCnf->sta.s1[i], sta.strSta, &sta);
        for (int j = 0; j < sta.arChans.GetSize(); j++) {
            int k = TakeChannelSlot(pCnf, i, &nBytes);
            if (k < 0) break;
            // Looked up under the catalogue's full names: the record carries
            // only 8 characters of them, and a cut name would find another
            // channel's runs or none.
            const CChanInfo& chan = *sta.arChans[j];
            if (chan.bCalib)  // read with the span, in the catalogue's one statement
                FillChannelRecord(pCnf->sta.s1[i].chn[k], chan.strChan, chan.dSpS, chan.dTBeg, chan.dTEnd,
                                  chan.dCalib, chan.dCalper);
            else
                FillCalibratedChannel(pCnf->sta.s1[i].chn[k], sta.strSta, chan.strChan, chan.dSpS, chan.dTBeg,
                                      chan.dTEnd, cat.GetDatabaseHDBC());
        }
    }
}

}  // namespace

void SendConfig(xfer_req*, CRURErorovThreadParam* pParam, CStaInfo& cat)
{
    // Only this reply announces the spans, so only it pays for reading them.
    cat.LoadTimeFromDB();
    std::unique_ptr<xfer_cnf> pCnf(new xfer_cnf);  // ~300 KB: not for the stack
    FillCatalogue(pCnf.get(), cat);
    if (SendConfigW(pParam, pCnf.get()) < 0) return;
    FlushReply(pParam);
    ReportLinef("[%s] - Sent Config", pParam->cPeerAddress);
}

void FillCalibratedChannel(xfer_chncnf1& rec, const char* pszSta, const char* pszChan, double dSpS,
                           double dBeg, double dEnd, void* hDBC)
{
    double dCalib = 1.0, dCalper = 1.0;
    LoadCalibCalper(hDBC, pszSta, pszChan, dBeg, dEnd, dCalib, dCalper);
    FillChannelRecord(rec, pszChan, dSpS, dBeg, dEnd, dCalib, dCalper);
}

int SendConfigW(CRURErorovThreadParam* pParam, xfer_cnf* pCnf)
{
    char cFrame[XFER_PREFIX_BYTES + kCnfPayloadMax] = {};
    long nLen = xfer_EncodeCnf(cFrame + XFER_PREFIX_BYTES, pCnf, kCnfPayloadMax);
    if (nLen < 0) return -1;
    return static_cast<int>(SendReplyFrame(pParam, cFrame, nLen));
}
