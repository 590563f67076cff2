#include "formats/mseedin.h"

#include <libmseed.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

std::string At(int64_t nPos)
{
    return " at byte " + std::to_string(nPos);
}

// A file read front to back in blocks of kMseedScanBlockBytes, through the
// record reader's buffer (regular files only, opened without waiting).
class CBlockFile {
   public:
    bool Open(const std::string& strPath, std::string* pstrWhy) { return file.Open(strPath, pstrWhy); }
    int64_t Size() const { return file.Size(); }

    // The bytes from nPos: at least nNeed of them, or all up to the end of
    // the file (*pnHeld says how many), followed by kMseedUnpackSlack
    // zeroed bytes; null when a read fails.
    const char* Bytes(int64_t nPos, int64_t nNeed, int64_t* pnHeld)
    {
        int64_t nWant = std::min(nNeed, file.Size() - nPos);
        if (nWant > 0 && file.Held(nPos) < nWant &&
            file.Load(nPos, std::max(nNeed, kMseedScanBlockBytes)) < 0)
            return nullptr;
        static const char kNothing[kMseedUnpackSlack] = {};  // the end of the file: no byte held
        *pnHeld = file.Held(nPos);
        return *pnHeld > 0 ? file.At(nPos) : kNothing;
    }

   private:
    CMseedRecordFile file;
};

// One record's header, decoding nothing: by our own reader of plain headers
// (MseedReadFixedHead, MseedReadRepeatHead after a record it read; the
// server's reads in place use the same) where it takes the record, else by
// libmseed's msr_unpack. Owns the MSRecord reused from record to record.
// tests/formats/mseedin_test.cpp holds a scan of headers to the verifying
// scan, which reads every header through msr_unpack.
struct HeadReader {
    MSRecord* pMsr = nullptr;
    MseedRecordHead head;
    int nDataOffset = 0;         // of the record last read
    const char* pRec = nullptr;  // its bytes, while the block holding them is in hand
    bool bLib = false;           // pMsr holds it (msr_unpack read it)
    bool bOursAllowed = true;    // false: every header through msr_unpack (verifying, or byte order forced)
    int64_t* pnOurs = nullptr;   // counts the headers ours read

    ~HeadReader()
    {
        if (pMsr) msr_free(&pMsr);
    }
    // The record of nLen bytes at p, by ours, else by libmseed; false when
    // neither can read its header.
    bool Read(const char* p, int nLen) { return ReadOurs(p, nLen) || Unpack(p, nLen); }
    // By ours alone; false (nothing read) when ours does not take the
    // record, or its blockettes reach past kScanHeadBytes (where the scan's
    // detection of a record's length does not look).
    bool ReadOurs(const char* p, int nLen);
    // By msr_unpack, into pMsr (which decoding needs).
    bool Unpack(const char* p, int nLen);

   private:
    CMseedHeadReader heads;  // reads head where ours can
};

bool HeadReader::ReadOurs(const char* p, int nLen)
{
    if (!bOursAllowed || !heads.Read(p, nLen, kScanHeadBytes, &head)) return false;
    nDataOffset = heads.Fixed().nDataOffset;
    pRec = p;
    bLib = false;
    ++*pnOurs;
    return true;
}

bool HeadReader::Unpack(const char* p, int nLen)
{
    pRec = p;
    bLib = msr_unpack(const_cast<char*>(p), nLen, &pMsr, 0, 0) == MS_NOERROR;
    if (!bLib) return false;
    head.strNet = pMsr->network;
    head.strSta = pMsr->station;
    head.strLoc = pMsr->location;
    head.strChan = pMsr->channel;
    head.nStartUs = pMsr->starttime;
    head.dSpS = pMsr->samprate;
    head.nRecLen = pMsr->reclen;
    head.nEncoding = pMsr->encoding;
    head.nSamples = pMsr->samplecnt;
    nDataOffset = pMsr->fsdh->data_offset;
    heads.Forget();
    return true;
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

// The record at nPos, its header read into *pHead; its length, 0 when it
// is not yet whole, -1 with the reason when there is none.
int ReadRecordAt(CBlockFile* pFile, int64_t nPos, HeadReader* pHead, std::string* pstrWhy)
{
    int64_t nHeld = 0;
    // A record of the last one's length is offered to ours first: where ours
    // reads it, blockette 1000 gives that length, as detection would.
    int nLast = pHead->head.nRecLen;
    const char* p = pFile->Bytes(nPos, std::max(kScanHeadBytes, nLast), &nHeld);
    if (p == nullptr)
        return Fail(pstrWhy, "cannot read: " + std::string(std::strerror(errno)) + At(nPos)), -1;
    if (nLast > 0 && nHeld >= nLast && pHead->ReadOurs(p, nLast)) return nLast;
    if (nHeld < MINRECLEN && nPos + nHeld == pFile->Size()) return 0;  // a record not yet whole
    // Detected from the first bytes alone: a record without blockette 1000
    // is refused, never measured by where the next header happens to lie.
    int nLen =
        nHeld < MINRECLEN ? -1 : ms_detect(p, static_cast<int>(std::min<int64_t>(nHeld, kScanHeadBytes)));
    if (nLen < 0) return Fail(pstrWhy, "wrong header: no miniSEED record" + At(nPos)), -1;
    if (nLen < MINRECLEN || nLen > kMseedReadMaxRecLen)
        return Fail(pstrWhy, "wrong header: no record length (blockette 1000)" + At(nPos)), -1;
    if (nPos + nLen > pFile->Size()) return 0;
    p = pFile->Bytes(nPos, nLen, &nHeld);
    if (p == nullptr || nHeld < nLen || !pHead->Read(p, nLen))
        return Fail(pstrWhy, "bad record: cannot read the record" + At(nPos)), -1;
    return nLen;
}

// Whether the float record just decoded holds whole numbers only.
bool WholeSamples(const MSRecord* p)
{
    for (int64_t i = 0; i < p->numsamples; i++) {
        double d = p->sampletype == 'f' ? static_cast<const float*>(p->datasamples)[i]
                                        : static_cast<const double*>(p->datasamples)[i];
        if (d != static_cast<double>(static_cast<int64_t>(d))) return false;
    }
    return true;
}

// What a verifying scan found: the records that do not decode.
struct Disagreements {
    std::vector<std::string> arNamed;  // the first kMseedVerifyNamed
    int64_t nAll = 0;
    void Add(const std::string& str)
    {
        if (++nAll <= kMseedVerifyNamed) arNamed.push_back(str);
    }
    std::string Text() const
    {
        std::string str;
        for (const std::string& s : arNamed) str += (str.empty() ? "" : "; ") + s;
        if (nAll > kMseedVerifyNamed) str += "; " + std::to_string(nAll) + " records disagree in all";
        return str;
    }
};

// Decodes the record whose header pHead read; false with "bad record: ..."
// and where when it does not decode to its count.
bool DecodeAt(HeadReader* pHead, int nLen, int64_t nPos, std::string* pstrWhy)
{
    pstrWhy->clear();
    if (!pHead->bLib && !pHead->Unpack(pHead->pRec, nLen))
        return Fail(pstrWhy, "bad record: cannot read the record" + At(nPos));
    if (MseedDecodeRecord(&pHead->pMsr, nLen, pstrWhy) && MseedLibMessage().empty()) return true;
    if (!pstrWhy->empty()) return Fail(pstrWhy, *pstrWhy + At(nPos));
    const std::string& strLib = MseedLibMessage();
    return Fail(pstrWhy, "bad record: cannot decode the record" + At(nPos) +
                             (strLib.empty() ? "" : " (" + strLib + ")"));
}

// The header is checked against the data area before anything else: a
// count that lies refuses the file, verified or not. Only a verifying scan
// and float records decode; a record a verifying scan cannot decode is
// named and the scan goes on.
bool CheckRecord(HeadReader* pHead, int nLen, int64_t nPos, const MseedScanHow& how, bool* pbWhole,
                 Disagreements* pBad, MseedScanNotes* pNotes, std::string* pstrWhy)
{
    const MseedRecordHead& h = pHead->head;
    if (!ServedEncoding(h.nEncoding))
        return Fail(pstrWhy, "unknown encoding: " + std::string(ms_encodingstr(h.nEncoding)) + At(nPos));
    std::string strWhy;
    if (!MseedDataAreaHolds(MseedDataArea{h.nRecLen, nLen, pHead->nDataOffset, h.nEncoding, h.nSamples},
                            &strWhy))
        return Fail(pstrWhy, "bad record: " + strWhy + At(nPos));
    bool bFloat = h.nEncoding == DE_FLOAT32 || h.nEncoding == DE_FLOAT64;
    if (!how.bVerify && !bFloat) return true;
    pNotes->nDecoded++;
    if (!DecodeAt(pHead, nLen, nPos, &strWhy)) {
        if (!how.bVerify) return Fail(pstrWhy, strWhy);
        pBad->Add(strWhy);
        return true;
    }
    if (bFloat && *pbWhole) *pbWhole = WholeSamples(pHead->pMsr);
    return true;
}

// The run read before, rebuilt from its first record's header: it ends at
// how.nFrom, where the records to read begin.
bool SeedRun(CBlockFile* pFile, const MseedScanHow& how, HeadReader* pHead,
             std::vector<MseedRecordRun>* pRuns, std::string* pstrWhy)
{
    std::string strWhy;
    int nLen = how.nRunFoff >= 0 && how.nRunFoff < how.nFrom
                   ? ReadRecordAt(pFile, how.nRunFoff, pHead, &strWhy)
                   : -1;
    if (nLen <= 0 || (how.nFrom - how.nRunFoff) % nLen != 0)
        return Fail(pstrWhy, "changed: no run of records from byte " + std::to_string(how.nRunFoff) +
                                 " to byte " + std::to_string(how.nFrom));
    const MseedRecordHead& h = pHead->head;
    pRuns->push_back(MseedRecordRun{h.strNet, h.strSta, h.strLoc, h.strChan, how.nRunFoff, nLen,
                                    (how.nFrom - how.nRunFoff) / nLen, h.nStartUs, h.dSpS, how.nRunSamples});
    return true;
}

}  // namespace

bool MseedScanRuns(const std::string& strPath, std::vector<MseedRecordRun>* pRuns, MseedScanNotes* pNotes,
                   bool* pbWhole, std::string* pstrWhy, const MseedScanHow& how)
{
    MseedCatchLibMessages();
    *pbWhole = true;
    CBlockFile file;
    HeadReader rd;
    // A verifying scan decodes every record, which needs libmseed's reading
    // of it anyway; a header byte order forced by libmseed's environment is
    // libmseed's to follow (ours reads it before libmseed has looked).
    rd.pnOurs = &pNotes->nOursRead;
    rd.bOursAllowed = !how.bVerify && std::getenv("UNPACK_HEADER_BYTEORDER") == nullptr;
    Disagreements bad;
    if (!file.Open(strPath, pstrWhy)) return false;
    MseedRecordHead first;  // the first record of the last run
    if (how.nRunFoff >= 0) {
        if (!SeedRun(&file, how, &rd, pRuns, pstrWhy)) return false;
        first = rd.head;
    }
    int64_t nPos = how.nFrom;
    while (nPos < file.Size()) {
        int nLen = ReadRecordAt(&file, nPos, &rd, pstrWhy);
        if (nLen <= 0) {
            if (nLen < 0) return false;
            pNotes->nPartBytes = file.Size() - nPos;
            break;
        }
        const MseedRecordHead& h = rd.head;
        if (h.nSamples <= 0 || !(h.dSpS > 0)) {
            pNotes->nNoSamples++;
        } else {
            if (!CheckRecord(&rd, nLen, nPos, how, pbWhole, &bad, pNotes, pstrWhy)) return false;
            AddRecord(h, nPos, &first, pRuns, pNotes);
        }
        nPos += nLen;
    }
    if (bad.nAll > 0) return Fail(pstrWhy, bad.Text());
    const MseedRecordRun* pLast = pRuns->empty() ? nullptr : &pRuns->back();
    pNotes->nResume = pLast ? pLast->nFoff + pLast->nRecords * pLast->nRecLen : 0;
    return true;
}
