// The waveform reply (type 2): the plan of the channels served, their
// samples cut into packets, then the end-of-data code.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "server/CnfRecord.h"
#include "server/Log.h"
#include "server/ReplyBuffer.h"
#include "server/rurerorov.h"
#include "store/LoadKVXDataBlocks.h"

namespace {

// Lists requested station i and the requested channels of it that the
// catalogue knows and that fit, in request order; names as the client wrote
// them, which are also the names the calibration is looked up under.
void PlanStation(xfer_cnf* pCnf, int i, const xfer_wavsta& want, CStaInfo& cat, long* pnBytes)
{
    xfer_stacnf1& rec = pCnf->sta.s1[i];
    char szSta[kNameTextSize], szChan[kNameTextSize];
    GetNameText(want.name, szSta);
    FillStationRecord(rec, szSta, cat.FindSta(szSta));
    for (int j = 0; j < want.nchn && j < XFER_MAX_CHN; j++) {
        GetNameText(want.chn[j].name, szChan);
        int nCatSta = 0, nCatChan = 0;
        if (!cat.FindStaChan(szSta, szChan, nCatSta, nCatChan)) continue;
        int k = TakeChannelSlot(pCnf, i, pnBytes);
        if (k < 0) return;
        FillCalibratedChannel(rec.chn[k], szSta, szChan, cat.arStas[nCatSta]->arChans[nCatChan]->dSpS,
                              want.chn[j].beg, want.chn[j].end, cat.GetDatabaseHDBC());
    }
}

void PlanReply(xfer_cnf* pCnf, const xfer_wavreq& want, CStaInfo& cat)
{
    long nBytes = StartCnf(pCnf, want.nsta);
    for (int i = 0; i < pCnf->nsta; i++) PlanStation(pCnf, i, want.sta[i], cat, &nBytes);
}

// Only one channel's samples are in memory at a time.
void SendChannel(xfer_cnf* pCnf, int i, int j, CRURErorovThreadParam* pParam, CStaInfo& cat)
{
    const xfer_chncnf1& chn = pCnf->sta.s1[i].chn[j];
    char szSta[kNameTextSize], szChan[kNameTextSize];
    GetNameText(pCnf->sta.s1[i].name, szSta);
    GetNameText(chn.name, szChan);
    KVXDataBlockArray blocks;
    LoadReport report;
    LoadKVXDataBlocks(cat.GetDatabaseHDBC(), CString(szSta), CString(szChan), chn.beg, chn.end, blocks,
                      cat.strDataDir, &report);
    for (const std::string& strLine : report) ReportLine(strLine.c_str());
    SendKVXDataBlocks(&blocks, pParam, pCnf, i, j);
}

}  // namespace

void SendData(xfer_req* pReq, CRURErorovThreadParam* pParam, CStaInfo& cat)
{
    std::unique_ptr<xfer_cnf> pCnf(new xfer_cnf);  // ~300 KB: not for the stack
    PlanReply(pCnf.get(), pReq->wav, cat);
    if (SendConfigW(pParam, pCnf.get()) < 0) return;
    for (int i = 0; i < pCnf->nsta; i++) {
        for (int j = 0; j < pCnf->sta.s1[i].nchn; j++) SendChannel(pCnf.get(), i, j, pParam, cat);
    }
    SendReplyCode(pParam, XFER_MSG_END_OF_DATA);
    ReportLinef("[%s] - Sent Data", pParam->cPeerAddress);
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
    char szSta[kNameTextSize], szChan[kNameTextSize];
    GetNameText(pCnf->sta.s1[nSta].name, szSta);
    GetNameText(pCnf->sta.s1[nSta].chn[nChn].name, szChan);
    char szLine[kReportLineMax + 1];
    snprintf(szLine, sizeof szLine, "[%s] - Sending datablock: %s::%s tbegin=%f counts=%d",
             pParam->cPeerAddress, szSta, szChan, pBlock->dTBegin, pBlock->nCounts);
    PrintLine(szLine);
    if (!(pBlock->dSpS > 0) || !std::isfinite(pBlock->dSpS)) return;

    double t = pBlock->dTBegin;
    for (int s = 0; s < pBlock->nCounts; s += XFER_MAX_SAMPLES) {
        int n = pBlock->nCounts - s < XFER_MAX_SAMPLES ? pBlock->nCounts - s : XFER_MAX_SAMPLES;
        SendSingleDataBlock240(pBlock->pData + s, n, t, pParam, pCnf, nSta, nChn, s == 0 ? 1 : 0);
        t += n / pBlock->dSpS;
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
    for (long k = 0; k < nCount; k++) {
        int32_t nValue = SampleToCount(pData[k]);  // host order, as the configuration announces
        memcpy(wav.w1.data + k * sizeof nValue, &nValue, sizeof nValue);
    }
    Xfer_Compress(pCnf, &wav);  // raw with comp 0 when the code would not be smaller

    char cFrame[XFER_PREFIX_BYTES + XFER_MAX_WAV_BYTES];
    long nLen = xfer_EncodeWav(cFrame + XFER_PREFIX_BYTES, &wav);
    if (nLen < 0) return -1;
    return static_cast<int>(SendReplyFrame(pParam, cFrame, nLen));
}

int32_t SampleToCount(float fSample)
{
    // 2^31 is exact as a float; every float below it in size converts exactly.
    const float fLimit = 2147483648.0f;
    if (std::isnan(fSample)) return 0;
    if (fSample >= fLimit) return std::numeric_limits<int32_t>::max();
    if (fSample <= -fLimit) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(fSample);
}
