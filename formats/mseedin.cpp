#include "formats/mseedin.h"

#include <libmseed.h>

namespace {

bool Fail(std::string* pstrWhy, const std::string& strWhy)
{
    *pstrWhy = strWhy;
    return false;
}

// One decoded libmseed trace as the caller's value; false for text.
bool TakeTrace(const MSTrace* p, MseedTrace* pOut)
{
    std::size_t n = static_cast<std::size_t>(p->numsamples);
    pOut->strNet = p->network;
    pOut->strSta = p->station;
    pOut->strLoc = p->location;
    pOut->strChan = p->channel;
    pOut->dTBegin = static_cast<double>(p->starttime) / HPTMODULUS;
    pOut->dSpS = p->samprate;
    pOut->bInts = p->sampletype == 'i';
    if (pOut->bInts) {
        const int32_t* pi = static_cast<const int32_t*>(p->datasamples);
        pOut->arInts.assign(pi, pi + n);
    } else if (p->sampletype == 'f') {
        const float* pf = static_cast<const float*>(p->datasamples);
        pOut->arValues.assign(pf, pf + n);
    } else if (p->sampletype == 'd') {
        const double* pd = static_cast<const double*>(p->datasamples);
        pOut->arValues.assign(pd, pd + n);
    } else {
        return n == 0;  // a trace of text records
    }
    return true;
}

// The record ms_readmsr read (header only), decoded once its header is
// checked; false with the reason when it lies or does not decode to its
// count.
bool DecodeRead(MSRecord** ppMsr, off_t nPos, std::string* pstrWhy)
{
    std::string strAt = " at byte " + std::to_string(nPos);
    if ((*ppMsr)->samplecnt > 0 && !MseedEncodingDecoded((*ppMsr)->encoding))
        return Fail(pstrWhy, "unknown encoding: " + std::string(ms_encodingstr((*ppMsr)->encoding)) + strAt);
    pstrWhy->clear();
    if (MseedDecodeRecord(ppMsr, (*ppMsr)->reclen, pstrWhy) && MseedLibMessage().empty()) return true;
    if (!pstrWhy->empty()) return Fail(pstrWhy, *pstrWhy + strAt);
    std::string strLib = MseedLibMessage();
    return Fail(pstrWhy,
                "bad record: a record does not decode" + strAt + (strLib.empty() ? "" : " (" + strLib + ")"));
}

// Reads every record into traces, one per continuous run (libmseed joins
// records that follow within half a sample). The conversion keeps
// libmseed's own reader and joining rather than CMseedRecordFile and
// MseedJoin: it takes files the scan refuses (records without blockette
// 1000, padding between records, records longer than
// kMseedReadMaxRecLen) and joins within libmseed's tolerance of rate.
bool ReadGroup(const std::string& strPath, MSTraceGroup* pGroup, std::string* pstrWhy)
{
    MSRecord* pMsr = nullptr;
    int nRc;
    bool bDecoded = true;  // every record so far gave the samples its header counts
    off_t nPos = 0;
    while (bDecoded && (nRc = ms_readmsr(&pMsr, strPath.c_str(), 0, &nPos, nullptr, 1, 0, 0)) == MS_NOERROR) {
        bDecoded = DecodeRead(&pMsr, nPos, pstrWhy);
        if (!bDecoded || mst_addmsrtogroup(pGroup, pMsr, 0, -1.0, -1.0) == nullptr) break;
    }
    ms_readmsr(&pMsr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
    if (!bDecoded) return false;
    if (nRc == MS_ENDOFFILE) return true;
    std::string strWhat = nRc == MS_UNKNOWNFORMAT ? "unknown encoding"
                          : nRc == MS_NOTSEED     ? "wrong header"
                                                  : "bad record";
    return Fail(pstrWhy, strWhat + ": " + ms_errorstr(nRc));
}

}  // namespace

bool MseedDetect(const char* p, int n)
{
    return n >= kMseedMinDetectBytes && ms_detect(p, n) >= 0;
}

bool MseedFirstChannel(const char* p, int n, std::string* pstrSta, std::string* pstrLoc,
                       std::string* pstrChan)
{
    if (!MseedDetect(p, n)) return false;
    const fsdh_s* pHdr = reinterpret_cast<const fsdh_s*>(p);
    char sz[8];
    ms_strncpclean(sz, pHdr->station, 5);
    *pstrSta = sz;
    ms_strncpclean(sz, pHdr->location, 2);
    *pstrLoc = sz;
    ms_strncpclean(sz, pHdr->channel, 3);
    *pstrChan = sz;
    return true;
}

bool MseedReadTraces(const std::string& strPath, std::vector<MseedTrace>* pTraces, std::string* pstrWhy)
{
    // libmseed opens the file again: this only refuses what would block it
    if (!CMseedRecordFile().Open(strPath, pstrWhy)) return false;
    MSTraceGroup* pGroup = mst_initgroup(nullptr);
    bool bOk = ReadGroup(strPath, pGroup, pstrWhy);
    if (bOk) mst_groupsort(pGroup, 0);
    for (MSTrace* p = pGroup->traces; bOk && p != nullptr; p = p->next) {
        pTraces->emplace_back();
        bOk = TakeTrace(p, &pTraces->back()) ||
              Fail(pstrWhy, "unknown encoding: the records hold text, not samples");
    }
    mst_freegroup(&pGroup);
    return bOk;
}

namespace {

const int kScanHeadBytes = 256;  // enough for the fixed header and blockette 1000

bool ServedEncoding(int n)
{
    return n == DE_STEIM1 || n == DE_STEIM2 || n == DE_INT16 || n == DE_INT32 || n == DE_FLOAT32 ||
           n == DE_FLOAT64;
}

// Starts a new run with the record (whose head first keeps), or extends
// the last one; counts why a new one began. Records of a run also lie back
// to back in the file.
void AddRecord(const MseedRecordHead& rec, int64_t nPos, MseedRecordHead* pFirst,
               std::vector<MseedRecordRun>* pRuns, MseedScanNotes* pNotes)
{
    if (!pRuns->empty()) {
        MseedRecordRun& r = pRuns->back();
        MseedJoin j = MseedJoinRun(*pFirst, MseedRunClock{r.nStartUs, r.dSpS}, r.nSamples, rec);
        bool bNext = nPos == r.nFoff + r.nRecords * r.nRecLen;
        if (bNext && j.Continues()) {
            r.nRecords++;
            r.nSamples += rec.nSamples;
            return;
        }
        if (j.bChannel && bNext && !j.bShape)
            pNotes->nRateChanges++;
        else if (j.bChannel && j.dOff > kMseedJoinSamples)
            pNotes->nGaps++;
        else if (j.bChannel && j.dOff < -kMseedJoinSamples)
            pNotes->nOverlaps++;
        else if (!bNext || !j.bChannel)
            pNotes->nInterleaved++;
    }
    *pFirst = rec;
    pRuns->push_back(MseedRecordRun{rec.strNet, rec.strSta, rec.strLoc, rec.strChan, nPos, rec.nRecLen, 1,
                                    rec.nStartUs, rec.dSpS, rec.nSamples});
}

// The record at nPos of the file, its header read; its length, 0 when it
// is not yet whole, -1 with the reason when there is none.
int ReadRecordAt(CMseedRecordFile* pFile, int64_t nPos, std::string* pstrWhy)
{
    int64_t nGot = pFile->Load(nPos, kScanHeadBytes);
    int nLen = pFile->RecordLength(nPos);
    if (nGot < MINRECLEN && nPos + nGot == pFile->Size()) return 0;  // a record not yet whole
    if (nLen < 0)
        return Fail(pstrWhy, "wrong header: no miniSEED record at byte " + std::to_string(nPos)), -1;
    if (nLen == 0)
        return Fail(pstrWhy,
                    "wrong header: no record length (blockette 1000) at byte " + std::to_string(nPos)),
               -1;
    if (nPos + nLen > pFile->Size()) return 0;
    if ((pFile->Held(nPos) < nLen && pFile->Load(nPos, nLen) != nLen) || !pFile->ReadHead(nPos, nLen))
        return Fail(pstrWhy, "bad record: cannot read the record at byte " + std::to_string(nPos)), -1;
    return nLen;
}

// Every record is decoded once here, so that a corrupt one refuses the
// file rather than reaching a client as garbage.
bool CheckRecord(CMseedRecordFile* pFile, int64_t nPos, bool* pbWhole, std::string* pstrWhy)
{
    const MseedRecordHead& h = pFile->Head();
    std::string strAt = " at byte " + std::to_string(nPos);
    if (!ServedEncoding(h.nEncoding))
        return Fail(pstrWhy, "unknown encoding: " + std::string(ms_encodingstr(h.nEncoding)) + strAt);
    pstrWhy->clear();
    if (!pFile->Decode(pstrWhy) || !MseedLibMessage().empty()) {
        if (!pstrWhy->empty()) return Fail(pstrWhy, *pstrWhy + strAt);
        const std::string& strLib = MseedLibMessage();
        return Fail(pstrWhy, "bad record: cannot decode the record" + strAt +
                                 (strLib.empty() ? "" : " (" + strLib + ")"));
    }
    if ((h.nEncoding == DE_FLOAT32 || h.nEncoding == DE_FLOAT64) && *pbWhole)
        *pbWhole = pFile->WholeSamples();
    return true;
}

}  // namespace

bool MseedScanRuns(const std::string& strPath, std::vector<MseedRecordRun>* pRuns, MseedScanNotes* pNotes,
                   bool* pbWhole, std::string* pstrWhy)
{
    *pbWhole = true;
    CMseedRecordFile file;
    if (!file.Open(strPath, pstrWhy)) return false;
    MseedRecordHead first;  // the first record of the last run
    int64_t nPos = 0;
    while (nPos < file.Size()) {
        int nLen = ReadRecordAt(&file, nPos, pstrWhy);
        if (nLen <= 0) {
            if (nLen < 0) return false;
            pNotes->nPartBytes = file.Size() - nPos;
            break;
        }
        const MseedRecordHead& h = file.Head();
        if (h.nSamples <= 0 || !(h.dSpS > 0)) {
            pNotes->nNoSamples++;
        } else {
            if (!CheckRecord(&file, nPos, pbWhole, pstrWhy)) return false;
            AddRecord(h, nPos, &first, pRuns, pNotes);
        }
        nPos += nLen;
    }
    return true;
}
