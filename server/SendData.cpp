// The waveform reply (type 2): the plan of the channels served, their
// samples cut into packets, then the end-of-data code.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "base/Log.h"
#include "base/Samples.h"
#include "server/CnfRecord.h"
#include "server/ReplyBuffer.h"
#include "server/rurerorov.h"
#include "store/LoadKVXDataBlocks.h"

namespace {

// The codes of the catalogue's channel under the wire names pszSta and
// pszChan; false when the catalogue does not offer it.
bool FindChannelCodes(const CStaInfo& cat, const char* pszSta, const char* pszChan, SeedId* pId,
                      double* pdSpS)
{
    int nCatSta = 0, nCatChan = 0;
    if (!cat.FindStaChan(pszSta, pszChan, nCatSta, nCatChan)) return false;
    const CSta& sta = *cat.arStas[nCatSta];
    *pId = sta.SeedIdOf(*sta.arChans[nCatChan]);
    *pdSpS = sta.arChans[nCatChan]->dSpS;
    return true;
}

// Lists requested station i and the requested channels of it that the
// catalogue knows and that fit, in request order, under the names the
// client wrote; the calibration is looked up under the channel's codes.
void PlanStation(xfer_cnf* pCnf, int i, const xfer_wavsta& want, CStaInfo& cat, long* pnBytes)
{
    xfer_stacnf1& rec = pCnf->sta.s1[i];
    char szSta[kNameTextSize], szChan[kNameTextSize];
    GetNameText(want.name, szSta);
    FillStationRecord(rec, szSta, cat.FindSta(szSta));
    for (int j = 0; j < want.nchn && j < XFER_MAX_CHN; j++) {
        GetNameText(want.chn[j].name, szChan);
        SeedId id;
        double dSpS = 0.0;
        if (!FindChannelCodes(cat, szSta, szChan, &id, &dSpS)) continue;
        int k = TakeChannelSlot(pCnf, i, pnBytes);
        if (k < 0) return;
        FillCalibratedChannel(rec.chn[k], id, szChan, dSpS, want.chn[j].beg, want.chn[j].end,
                              cat.GetDatabaseHDBC());
    }
}

// The window of the reply's line: from the earliest start to the latest end
// the request asks for.
void TallyWindow(const xfer_wavreq& want, ReplyTally* pTally)
{
    bool bAny = false;
    for (int i = 0; i < want.nsta && i < XFER_MAX_STA; i++)
        for (int j = 0; j < want.sta[i].nchn && j < XFER_MAX_CHN; j++) {
            const xfer_wavchn& chn = want.sta[i].chn[j];
            pTally->dTBegin = bAny && pTally->dTBegin < chn.beg ? pTally->dTBegin : chn.beg;
            pTally->dTEnd = bAny && pTally->dTEnd > chn.end ? pTally->dTEnd : chn.end;
            bAny = true;
        }
}

void PlanReply(xfer_cnf* pCnf, const xfer_wavreq& want, CStaInfo& cat)
{
    long nBytes = StartCnf(pCnf, want.nsta);
    for (int i = 0; i < pCnf->nsta; i++) PlanStation(pCnf, i, want.sta[i], cat, &nBytes);
}

// The loader's notes of one channel, with the client's prefix, to the
// console and the log; a file already reported in this request is not
// reported again, however many rows point at it.
void ReportLoad(const LoadReport& report, CRURErorovThreadParam* pParam, std::set<std::string>* pReported)
{
    for (const LoadNote& note : report)
        if (pReported->insert(note.strFile).second)
            ReportLinef("[%s] - %s", pParam->cPeerAddress, note.strLine.c_str());
}

// Only one slice of one run is in memory at a time, whatever the window.
// False when a row of the window could not be read in whole: the loader
// noted it, or a slice came back short.
bool SendChannel(xfer_cnf* pCnf, int i, int j, CRURErorovThreadParam* pParam, CStaInfo& cat,
                 std::set<std::string>* pReported)
{
    const xfer_chncnf1& chn = pCnf->sta.s1[i].chn[j];
    char szSta[kNameTextSize], szChan[kNameTextSize];
    GetNameText(pCnf->sta.s1[i].name, szSta);
    GetNameText(chn.name, szChan);
    SeedId id;
    double dSpS = 0.0;
    FindChannelCodes(cat, szSta, szChan, &id, &dSpS);  // listed by PlanStation, so found
    KVXRunPlans plans;
    LoadReport report;
    PlanKVXDataBlocks(cat.GetDatabaseHDBC(), id, chn.beg, chn.end, cat.strDataDir, plans, &report);
    ReportLoad(report, pParam, pReported);
    bool bWhole = SendPlannedRuns(plans, kSliceSamples, pParam, pCnf, i, j);
    return bWhole && report.empty();
}

void PrintBlockLine(CRURErorovThreadParam* pParam, xfer_cnf* pCnf, int nSta, int nChn, double dTBegin,
                    int nCounts)
{
    char szSta[kNameTextSize], szChan[kNameTextSize];
    GetNameText(pCnf->sta.s1[nSta].name, szSta);
    GetNameText(pCnf->sta.s1[nSta].chn[nChn].name, szChan);
    char szLine[kReportLineMax + 1];
    snprintf(szLine, sizeof szLine, "[%s] - Sending datablock: %s::%s tbegin=%f counts=%d",
             pParam->cPeerAddress, szSta, szChan, dTBegin, nCounts);
    PrintLine(szLine);
}

bool IsUsableRate(double dSpS)
{
    return dSpS > 0 && std::isfinite(dSpS);
}

// One run, read and sent slice by slice through pSlice (nSliceSamples, a
// whole number of packets). A read that ends early ends the run there and
// makes this false; so does a rate that cannot time the samples.
bool SendPlannedRun(const KVXRunPlan& plan, float* pSlice, int nSliceSamples, CRURErorovThreadParam* pParam,
                    xfer_cnf* pCnf, int nSta, int nChn)
{
    PrintBlockLine(pParam, pCnf, nSta, nChn, plan.dTBegin, plan.nCounts);
    if (!IsUsableRate(plan.dSpS)) return false;
    KVXPacketClock clock = {plan.dTBegin, plan.dSpS};
    for (int nFirst = 0; nFirst < plan.nCounts; nFirst += nSliceSamples) {
        int nWant = plan.nCounts - nFirst < nSliceSamples ? plan.nCounts - nFirst : nSliceSamples;
        int nRead = ReadRunSlice(plan, nFirst, nWant, pSlice);
        if (nRead > 0)
            SendBlockSlice(pSlice, nRead, nFirst / XFER_MAX_SAMPLES, clock, pParam, pCnf, nSta, nChn);
        if (nRead < nWant) {
            ReportLinef("[%s] - Short data file, %d of %d samples read from %s", pParam->cPeerAddress,
                        nFirst + (nRead > 0 ? nRead : 0), plan.nWanted, plan.strFile.pszBuffer);
            return false;
        }
    }
    return true;
}

}  // namespace

// A window that meets no row ends with the end-of-data code: no data is not
// a failure. One that meets a row it could not read in whole ends with the
// refusal code after every packet it could send, so that the client can
// tell a damaged or missing file from an empty window.
void SendData(xfer_req* pReq, CRURErorovThreadParam* pParam, CStaInfo& cat)
{
    std::unique_ptr<xfer_cnf> pCnf(new xfer_cnf);  // ~300 KB: not for the stack
    pParam->tally.pszKind = "waveform";
    TallyWindow(pReq->wav, &pParam->tally);
    PlanReply(pCnf.get(), pReq->wav, cat);
    TallyPlan(pCnf.get(), &pParam->tally);
    if (SendConfigW(pParam, pCnf.get()) < 0) return;
    FlushReply(pParam);              // the client learns what comes before the first file is read
    std::set<std::string> reported;  // data files reported in this request
    int nUnread = 0;                 // channels with a row not read in whole
    for (int i = 0; i < pCnf->nsta; i++) {
        for (int j = 0; j < pCnf->sta.s1[i].nchn; j++)
            nUnread += SendChannel(pCnf.get(), i, j, pParam, cat, &reported) ? 0 : 1;
    }
    SendReplyCode(pParam, nUnread == 0 ? XFER_MSG_END_OF_DATA : XFER_MSG_REFUSED);
    pParam->tally.pszOutcome = nUnread == 0 ? "sent" : "in part";
    if (nUnread == 0)
        ReportLinef("[%s] - Sent Data", pParam->cPeerAddress);
    else
        ReportLinef("[%s] - Sent Data in part: %d channel%s not read in whole, the reply ends with code 2",
                    pParam->cPeerAddress, nUnread, nUnread == 1 ? "" : "s");
}

bool SendPlannedRuns(const KVXRunPlans& plans, int nSliceSamples, CRURErorovThreadParam* pParam,
                     xfer_cnf* pCnf, int nSta, int nChn)
{
    nSliceSamples -= nSliceSamples % XFER_MAX_SAMPLES;
    if (nSliceSamples < XFER_MAX_SAMPLES) nSliceSamples = XFER_MAX_SAMPLES;
    int nLongest = 0;
    for (const KVXRunPlan& plan : plans) nLongest = plan.nCounts > nLongest ? plan.nCounts : nLongest;
    // No bigger than the longest run needs: a short window costs no full slice.
    std::unique_ptr<float[]> pSlice(new float[nLongest < nSliceSamples ? nLongest : nSliceSamples]);
    bool bWhole = true;
    for (const KVXRunPlan& plan : plans)
        bWhole = SendPlannedRun(plan, pSlice.get(), nSliceSamples, pParam, pCnf, nSta, nChn) && bWhole;
    return bWhole;
}

void SendKVXDataBlocks(KVXDataBlockArray* pArray, CRURErorovThreadParam* pParam, xfer_cnf* pCnf, int nSta,
                       int nChn)
{
    for (int b = 0; b < pArray->GetSize(); b++)
        SendSingleKVXDataBlock((*pArray)[b], pParam, pCnf, nSta, nChn);
}

void SendSingleKVXDataBlock(KVXDataBlock* pBlock, CRURErorovThreadParam* pParam, xfer_cnf* pCnf, int nSta,
                            int nChn)
{
    PrintBlockLine(pParam, pCnf, nSta, nChn, pBlock->dTBegin, pBlock->nCounts);
    if (!IsUsableRate(pBlock->dSpS)) return;
    KVXPacketClock clock = {pBlock->dTBegin, pBlock->dSpS};
    SendBlockSlice(pBlock->pData, pBlock->nCounts, 0, clock, pParam, pCnf, nSta, nChn);
}

void SendBlockSlice(const float* pData, int nCount, int nFirstPacket, const KVXPacketClock& clock,
                    CRURErorovThreadParam* pParam, xfer_cnf* pCnf, int nSta, int nChn)
{
    for (int s = 0, k = nFirstPacket; s < nCount; s += XFER_MAX_SAMPLES, k++) {
        int n = nCount - s < XFER_MAX_SAMPLES ? nCount - s : XFER_MAX_SAMPLES;
        SendSingleDataBlock240(const_cast<float*>(pData + s), n, clock.PacketTime(k), pParam, pCnf, nSta,
                               nChn, k == 0 ? 1 : 0);
    }
}

int SendSingleDataBlock240(float* pData, long nCount, double dTStart, CRURErorovThreadParam* pParam,
                           xfer_cnf* pCnf, int nSta, int nChn, int nNewBlk)
{
    if (nCount < 1 || nCount > XFER_MAX_SAMPLES) return -1;
    xfer_wav wav;
    // Only the header is cleared: the data area is 4 KiB, and every byte of
    // it that the packet uses is written below. Clearing all of it for each
    // of a channel-day's 36,000 packets cost more than coding them.
    memset(&wav, 0, offsetof(xfer_wav, w1.data));
    wav.format = XFER_WAV_FORMAT1;
    wav.w1.sta = nSta;
    wav.w1.chn = nChn;
    wav.w1.tstart = dTStart;
    wav.w1.newblk = nNewBlk;
    wav.w1.comp = 1;
    wav.w1.nsamp = static_cast<int32_t>(nCount);
    wav.w1.nbyte = static_cast<int32_t>(nCount * sizeof(int32_t));
    int32_t nCounts[XFER_MAX_SAMPLES];
    SamplesToCounts(pData, nCount, nCounts);  // host order, as the configuration announces
    memcpy(wav.w1.data, nCounts, nCount * sizeof(int32_t));
    Xfer_Compress(pCnf, &wav);  // raw with comp 0 when the code would not be smaller

    char cFrame[XFER_PREFIX_BYTES + XFER_MAX_WAV_BYTES];
    long nLen = xfer_EncodeWav(cFrame + XFER_PREFIX_BYTES, &wav);
    if (nLen < 0) return -1;
    const long nSent = SendReplyFrame(pParam, cFrame, nLen);
    if (nSent >= 0) pParam->tally.nSamples += nCount;
    return static_cast<int>(nSent);
}
