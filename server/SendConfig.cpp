// The configuration reply (type 1) and the frame that carries a
// configuration record, which the waveform reply sends as well.
#include <memory>
#include <string>

#include "base/Log.h"
#include "server/CnfRecord.h"
#include "server/ReplyBuffer.h"
#include "server/rurerorov.h"
#include "store/LoadCalibCalper.h"

namespace {

// Stations the left-out line names; the rest are only counted, so that a
// catalogue of a whole network gives one line of bounded length.
const int kLeftOutNamesShown = 5;

// Fills *pCnf with what fits of cat; returns the channels of the stations
// it lists that found no room.
int FillCatalogue(xfer_cnf* pCnf, CStaInfo& cat)
{
    int nChansLeft = 0;
    long nBytes = StartCnf(pCnf, cat.arStas.GetSize());
    for (int i = 0; i < pCnf->nsta; i++) {
        const CSta& sta = *cat.arStas[i];
        FillStationRecord(pCnf->sta.s1[i], sta.strSta, &sta);
        for (int j = 0; j < sta.arChans.GetSize(); j++) {
            int k = TakeChannelSlot(pCnf, i, &nBytes);
            if (k < 0) {
                nChansLeft += sta.arChans.GetSize() - j;
                break;
            }
            // Looked up under the catalogue's codes: the record carries only
            // the 8-character wire name, which need not be a code.
            const CChanInfo& chan = *sta.arChans[j];
            if (chan.bCalib)  // read with the span, in the catalogue's one statement
                FillChannelRecord(pCnf->sta.s1[i].chn[k], chan.strChan, chan.dSpS, chan.dTBeg, chan.dTEnd,
                                  chan.dCalib, chan.dCalper);
            else
                FillCalibratedChannel(pCnf->sta.s1[i].chn[k], sta.SeedIdOf(chan), chan.strChan, chan.dSpS,
                                      chan.dTBeg, chan.dTEnd, cat.GetDatabaseHDBC());
        }
    }
    return nChansLeft;
}

// One line for what the reply could not hold: the stations past its room
// (counted, the first few named) and the channels cut from those it lists.
void ReportLeftOut(const char* pszPeer, const CStaInfo& cat, int nListed, int nChansLeft)
{
    const int nStasLeft = cat.arStas.GetSize() - nListed;
    if (nStasLeft == 0 && nChansLeft == 0) return;
    std::string strNames;
    for (int i = nListed; i < cat.arStas.GetSize() && i < nListed + kLeftOutNamesShown; i++)
        strNames += (strNames.empty() ? " (" : ", ") + std::string(cat.arStas[i]->strSta.pszBuffer);
    if (nStasLeft > kLeftOutNamesShown)
        strNames += " and " + std::to_string(nStasLeft - kLeftOutNamesShown) + " more";
    if (!strNames.empty()) strNames += ")";
    ReportLinef(
        "[%s] - Config left out %d of %d stations%s and %d channels of the stations it lists: "
        "the reply holds %d stations and %ld bytes",
        pszPeer, nStasLeft, cat.arStas.GetSize(), strNames.c_str(), nChansLeft, XFER_MAX_STA,
        static_cast<long>(kCnfPayloadMax));
}

}  // namespace

void SendConfig(xfer_req*, CRURErorovThreadParam* pParam, CStaInfo& cat)
{
    pParam->tally.pszKind = "config";
    // Only this reply announces the spans, so only it pays for reading them,
    // and only for the stations it can hold: STATIONS=* may list hundreds.
    cat.LoadTimeFromDB(XFER_MAX_STA);
    std::unique_ptr<xfer_cnf> pCnf(new xfer_cnf);  // ~300 KB: not for the stack
    int nChansLeft = FillCatalogue(pCnf.get(), cat);
    if (SendConfigW(pParam, pCnf.get()) < 0) return;
    FlushReply(pParam);
    TallyPlan(pCnf.get(), &pParam->tally);
    pParam->tally.pszOutcome = "sent";
    ReportLinef("[%s] - Sent Config", pParam->cPeerAddress);
    ReportLeftOut(pParam->cPeerAddress, cat, pCnf->nsta, nChansLeft);
}

void FillCalibratedChannel(xfer_chncnf1& rec, const SeedId& id, const char* pszChan, double dSpS, double dBeg,
                           double dEnd, void* hDBC)
{
    double dCalib = 1.0, dCalper = 1.0;
    LoadCalibCalper(hDBC, id, dBeg, dEnd, dCalib, dCalper);
    FillChannelRecord(rec, pszChan, dSpS, dBeg, dEnd, dCalib, dCalper);
}

int SendConfigW(CRURErorovThreadParam* pParam, xfer_cnf* pCnf)
{
    char cFrame[XFER_PREFIX_BYTES + kCnfPayloadMax] = {};
    long nLen = xfer_EncodeCnf(cFrame + XFER_PREFIX_BYTES, pCnf, kCnfPayloadMax);
    if (nLen < 0) return -1;
    return static_cast<int>(SendReplyFrame(pParam, cFrame, nLen));
}
