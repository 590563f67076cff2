#include "store/MseedRun.h"

#include <libmseed.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "store/DataFile.h"

namespace {

// Bytes read first: the record length is learnt from them (fixed header and
// blockette 1000) and the first record is taken from them when it fits.
const int kFirstBytes = 4096;
// Most bytes of records read at once while decoding a window; one pread
// brings a span of records in place of one read per record.
const int kSpanBytes = 1 << 16;
const double kMicro = 1e6;
// Probes of Locate that guess before it halves.
const int kGuessSteps = 4;

// One record's place in the run.
struct RecordSpan {
    int64_t nStart;  // run index of its first sample
    int64_t nCount;  // its samples
};

// A run's file open for one call, with the identity of its first record.
class CRunFile {
   public:
    explicit CRunFile(const MseedRunRef& r) : run(r) {}
    ~CRunFile()
    {
        if (pMsr) msr_free(&pMsr);
        if (fd >= 0) close(fd);
    }
    CRunFile(const CRunFile&) = delete;
    CRunFile& operator=(const CRunFile&) = delete;

    // Opens the file and reads the first record's header; false when the
    // file cannot be opened (*pstrWhy says why) or does not begin with a
    // miniSEED record of known length.
    bool Open(std::string* pstrWhy);
    // Record i when it belongs to the run, with or without its samples.
    // When record i is not already read, reads it and up to nAhead - 1
    // records after it (as many as fit kSpanBytes) with one pread.
    bool Record(int64_t i, bool bData, RecordSpan* pSpan, int64_t nAhead = 1);
    // Records that should hold nSamples samples, judged by the first.
    int64_t RecordsFor(int64_t nSamples) const { return nFirstCount > 0 ? nSamples / nFirstCount + 2 : 1; }
    // The last record whose first sample is at or before run sample k,
    // searched from record nFrom when it starts at or before k; record nFrom
    // is read with up to nAhead - 1 records after it, as Record does.
    int64_t Locate(int64_t k, int64_t nFrom, int64_t nAhead = 1);
    const MSRecord* Msr() const { return pMsr; }

   private:
    bool ReadFirst();
    bool SameChannel() const;
    bool HoldsItsCount() const;
    const char* Bytes(int64_t i, int64_t nAhead);

    MseedRunRef run;
    int fd = -1;
    int nRecLen = 0;
    int64_t nRecords = 0;     // whole records in the file from nFoff on
    std::vector<char> arBuf;  // records nBufFirst .. nBufFirst + nBufCount - 1
    int64_t nBufFirst = 0;
    int64_t nBufCount = 0;
    MSRecord* pMsr = nullptr;
    char szId[64] = "";  // NET.STA.LOC.CHAN of the first record
    double dRecRate = 0;
    int64_t nFirstCount = 0;  // samples of the first record
};

// nBytes at nPos into *pBuf, with kMseedUnpackSlack zeroed bytes after what
// was read; the bytes read (0 or less when none).
ssize_t ReadPadded(int fd, std::vector<char>* pBuf, int64_t nBytes, int64_t nPos)
{
    if (pBuf->size() < static_cast<size_t>(nBytes + kMseedUnpackSlack))
        pBuf->resize(nBytes + kMseedUnpackSlack);
    ssize_t nGot = pread(fd, pBuf->data(), nBytes, nPos);
    std::memset(pBuf->data() + (nGot > 0 ? nGot : 0), 0, kMseedUnpackSlack);
    return nGot;
}

// libmseed's messages about a damaged record are dropped: the loader's
// caller reports what could not be read.
void DropLibMessage(char*) {}

bool CRunFile::Open(std::string* pstrWhy)
{
    static std::once_flag once;
    std::call_once(once, [] { ms_loginit(DropLibMessage, nullptr, DropLibMessage, nullptr); });
    fd = OpenDataFile(run.pszDataDir, run.pszFile, pstrWhy);
    if (fd < 0) return false;
    if (ReadFirst()) return true;
    if (pstrWhy) *pstrWhy = std::string("Cannot open data file ") + run.pszFile;
    return false;
}

bool CRunFile::ReadFirst()
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !(run.dSpS > 0)) return false;
    ssize_t nGot = ReadPadded(fd, &arBuf, kFirstBytes, run.nFoff);
    if (nGot < MINRECLEN) return false;
    nRecLen = ms_detect(arBuf.data(), static_cast<int>(nGot));
    if (nRecLen < MINRECLEN || nRecLen > kMseedRunMaxRecLen) return false;
    nRecords = (st.st_size - run.nFoff) / nRecLen;
    nBufCount = nGot / nRecLen;
    const char* p = Bytes(0, 1);
    if (nRecords < 1 || !p || msr_unpack(const_cast<char*>(p), nRecLen, &pMsr, 0, 0) != MS_NOERROR)
        return false;
    msr_srcname(pMsr, szId, 0);
    dRecRate = pMsr->samprate;
    nFirstCount = pMsr->samplecnt;
    return true;
}

bool CRunFile::SameChannel() const
{
    char sz[sizeof szId];
    msr_srcname(pMsr, sz, 0);
    return std::strcmp(sz, szId) == 0 && pMsr->samprate == dRecRate;
}

bool CRunFile::HoldsItsCount() const
{
    return MseedDataAreaHolds(
        MseedDataArea{pMsr->reclen, nRecLen, pMsr->fsdh->data_offset, pMsr->encoding, pMsr->samplecnt});
}

// A record of the run starts on one of the run's sample times (within half
// a sample) at or after the run's first. Its header is read and checked
// before its samples are decoded: a count that lies would have libmseed
// read past the record.
bool CRunFile::Record(int64_t i, bool bData, RecordSpan* pSpan, int64_t nAhead)
{
    if (i < 0 || i >= nRecords) return false;
    char* p = const_cast<char*>(Bytes(i, nAhead));
    if (!p || msr_unpack(p, nRecLen, &pMsr, 0, 0) != MS_NOERROR || !SameChannel() ||
        pMsr->reclen != nRecLen || !HoldsItsCount())
        return false;
    double dOffsetUs = static_cast<double>(pMsr->starttime) - std::llround(run.dTBegin * kMicro);
    double dK = dOffsetUs * run.dSpS / kMicro;
    pSpan->nStart = std::llround(dK);
    pSpan->nCount = pMsr->samplecnt;
    if (pSpan->nStart < 0 || std::fabs(dK - pSpan->nStart) > 0.5) return false;
    return !bData ||
           (msr_unpack(p, nRecLen, &pMsr, 1, 0) == MS_NOERROR && pMsr->numsamples == pMsr->samplecnt);
}

// Record i's bytes (i < nRecords), read with the span after it when not
// already held; null when the read fails.
const char* CRunFile::Bytes(int64_t i, int64_t nAhead)
{
    if (i >= nBufFirst && i < nBufFirst + nBufCount) return arBuf.data() + (i - nBufFirst) * nRecLen;
    int64_t nFit = kSpanBytes / nRecLen > 1 ? kSpanBytes / nRecLen : 1;
    int64_t n = nAhead < nFit ? nAhead : nFit;
    n = n < nRecords - i ? n : nRecords - i;
    n = n > 1 ? n : 1;
    nBufFirst = i;
    nBufCount = ReadPadded(fd, &arBuf, n * nRecLen, run.nFoff + i * nRecLen) / nRecLen;
    if (nBufCount < 1) nBufCount = 0;
    return nBufCount > 0 ? arBuf.data() : nullptr;
}

// Where record k's holder should be, from what the search knows: between
// two records of the run, by the samples per record between them; past the
// last one found, by its own samples per record. Inside (nLo, nHi).
int64_t Guess(int64_t k, int64_t nLo, const RecordSpan& lo, int64_t nHi, int64_t nHiStart)
{
    int64_t nMid = nLo + 1;
    if (nHiStart > lo.nStart)
        nMid = nLo + (k - lo.nStart) * (nHi - nLo) / (nHiStart - lo.nStart);
    else if (lo.nCount > 0)
        nMid = nLo + (k - lo.nStart) / lo.nCount;
    return nMid <= nLo ? nLo + 1 : (nMid >= nHi ? nHi - 1 : nMid);
}

// Records of the run are contiguous from record 0 and their starts rise, so
// "belongs to the run and starts at or before k" holds for a prefix of the
// records. Each record holds at least one sample: the one holding k is not
// past record k. The first probes guess (one encoder fills records alike, so
// samples per record vary little), which lands on or next to the answer in
// a few reads; halving finishes what they leave. A guess past the answer
// narrows the next one by its start: guessing from the lower record alone
// again would walk back one record a read.
// A record nFrom inside the prefix narrows the search before it starts: when
// it holds k no other record is read.
int64_t CRunFile::Locate(int64_t k, int64_t nFrom, int64_t nAhead)
{
    int64_t nLo = 0, nHi = k + 1 < nRecords ? k + 1 : nRecords;  // answer in [nLo, nHi)
    RecordSpan lo = {0, nFirstCount};
    int64_t nHiStart = -1;  // first sample of record nHi when it is of the run
    RecordSpan from;
    if (nFrom > 0 && nFrom < nHi && Record(nFrom, false, &from, nAhead) && from.nStart <= k) {
        nLo = nFrom;
        lo = from;
        if (from.nStart + from.nCount > k) return nLo;
    }
    for (int nStep = 0; nHi - nLo > 1; nStep++) {
        int64_t nMid = nStep < kGuessSteps ? Guess(k, nLo, lo, nHi, nHiStart) : nLo + (nHi - nLo) / 2;
        RecordSpan span;
        bool bOfRun = Record(nMid, false, &span);
        if (bOfRun && span.nStart <= k) {
            nLo = nMid;
            lo = span;
            if (span.nStart + span.nCount > k) break;  // holds k: no later record starts at or before it
        } else {
            nHi = nMid;
            nHiStart = bOfRun ? span.nStart : -1;
        }
    }
    return nLo;
}

// Blocks of a fixed count let the compiler convert a block in a few vector
// instructions; integer records are nearly all of what archives hold.
const int kConvertBlock = 8;

void IntsToFloats(const int32_t* __restrict pIn, int n, float* __restrict pOut)
{
    int i = 0;
    for (; i + kConvertBlock <= n; i += kConvertBlock)
        for (int j = 0; j < kConvertBlock; j++) pOut[i + j] = static_cast<float>(pIn[i + j]);
    for (; i < n; i++) pOut[i] = static_cast<float>(pIn[i]);
}

// Copies samples [nFrom, nFrom + n) of the decoded record as floats.
void CopySamples(const MSRecord* p, int64_t nFrom, int n, float* pOut)
{
    switch (p->sampletype) {
        case 'i':
            IntsToFloats(static_cast<const int32_t*>(p->datasamples) + nFrom, n, pOut);
            break;
        case 'f':
            std::memcpy(pOut, static_cast<const float*>(p->datasamples) + nFrom, sizeof(float) * n);
            break;
        default:
            for (int i = 0; i < n; i++)
                pOut[i] = static_cast<float>(static_cast<const double*>(p->datasamples)[nFrom + i]);
            break;
    }
}

}  // namespace

int64_t MseedRunSamplesOnFile(const MseedRunRef& run, int64_t nFirst, int64_t nMax, int64_t* pnRecFirst,
                              std::string* pstrWhy)
{
    CRunFile f(run);
    if (!f.Open(pstrWhy)) return -1;
    if (nMax <= 0) return 0;
    int64_t nRecFirst = f.Locate(nFirst, run.nRecHint);
    if (pnRecFirst) *pnRecFirst = nRecFirst;
    int64_t nLast = nFirst + nMax - 1;
    int64_t r = f.Locate(nLast, nRecFirst);
    RecordSpan span;
    // Record r holds the last sample, or the run on file ends with it.
    if (!f.Record(r, false, &span)) return 0;
    int64_t nEnd = span.nStart + span.nCount < nLast + 1 ? span.nStart + span.nCount : nLast + 1;
    return nEnd > nFirst ? nEnd - nFirst : 0;
}

int MseedRunRead(const MseedRunRef& run, int64_t nFirst, int nCount, float* pOut)
{
    CRunFile f(run);
    if (!f.Open(nullptr)) return -1;
    int nDone = 0;
    RecordSpan span;
    int64_t r = f.Locate(nFirst, run.nRecHint, f.RecordsFor(nCount));
    for (; nDone < nCount && f.Record(r, true, &span, f.RecordsFor(nCount - nDone)); r++) {
        int64_t k = nFirst + nDone;
        if (span.nStart > k || span.nStart + span.nCount <= k) break;  // not continuing the run
        if (f.Msr()->sampletype != 'i' && f.Msr()->sampletype != 'f' && f.Msr()->sampletype != 'd') break;
        int64_t nFrom = k - span.nStart;
        int64_t nAvail = span.nCount - nFrom;
        int n = nAvail < nCount - nDone ? static_cast<int>(nAvail) : nCount - nDone;
        CopySamples(f.Msr(), nFrom, n, pOut + nDone);
        nDone += n;
    }
    return nDone;
}

namespace {

// Steim data: 64-byte frames of 16 words, the first word of each holding
// the codes of the other 15; the first frame's second and third words hold
// the first and last sample, not differences.
const int kSteimFrameBytes = 64;
const int kSteimDataWords = 15;
const int kSteimConstantWords = 2;
// The fixed header every record begins with; data cannot start inside it.
const int kFixedHeaderBytes = 48;

// How many samples an encoding packs into nBytes of data area.
struct EncodingWidth {
    int nEncoding;
    int nPerUnit;  // at most this many samples ...
    int nUnit;     // ... in this many bytes (0: Steim frames of words)
    const char* pszName;
};

// Every encoding libmseed decodes.
const EncodingWidth kWidths[] = {
    {DE_ASCII, 1, 1, "text"},
    {DE_INT16, 1, 2, "int16"},
    {DE_INT32, 1, 4, "int32"},
    {DE_FLOAT32, 1, 4, "float32"},
    {DE_FLOAT64, 1, 8, "float64"},
    {DE_STEIM1, 4, 0, "Steim-1"},
    {DE_STEIM2, 7, 0, "Steim-2"},
    {DE_GEOSCOPE24, 1, 3, "GEOSCOPE 24-bit"},
    {DE_GEOSCOPE163, 1, 2, "GEOSCOPE 16-bit gain ranged"},
    {DE_GEOSCOPE164, 1, 2, "GEOSCOPE 16-bit gain ranged"},
    {DE_CDSN, 1, 2, "CDSN"},
    {DE_SRO, 1, 2, "SRO"},
    {DE_DWWSSN, 1, 2, "DWWSSN"},
};

int64_t Capacity(const EncodingWidth& w, int64_t nBytes)
{
    if (w.nUnit > 0) return nBytes / w.nUnit * w.nPerUnit;
    int64_t nWords = nBytes / kSteimFrameBytes * kSteimDataWords - kSteimConstantWords;
    return nWords > 0 ? nWords * w.nPerUnit : 0;
}

const EncodingWidth* WidthOf(int nEncoding)
{
    for (const EncodingWidth& w : kWidths)
        if (w.nEncoding == nEncoding) return &w;
    return nullptr;
}

bool Lies(std::string* pstrWhy, const std::string& strWhy)
{
    if (pstrWhy) *pstrWhy = strWhy;
    return false;
}

}  // namespace

bool MseedDataAreaHolds(const MseedDataArea& a, std::string* pstrWhy)
{
    if (a.nSamples <= 0) return true;
    if (a.nRecLen > a.nBytes)
        return Lies(pstrWhy, "the header gives a record length of " + std::to_string(a.nRecLen) + ", " +
                                 std::to_string(a.nBytes) + " bytes were read");
    const EncodingWidth* pW = WidthOf(a.nEncoding);
    if (!pW) return Lies(pstrWhy, "encoding " + std::to_string(a.nEncoding) + " has no known sample width");
    if (a.nDataOffset < kFixedHeaderBytes)
        return Lies(pstrWhy,
                    "the data offset " + std::to_string(a.nDataOffset) + " lies in the fixed header");
    int64_t nArea = a.nRecLen > a.nDataOffset ? a.nRecLen - a.nDataOffset : 0;
    int64_t nCap = Capacity(*pW, nArea);
    if (a.nSamples <= nCap) return true;
    return Lies(pstrWhy, "the header counts " + std::to_string(a.nSamples) + " samples of " + pW->pszName +
                             ", its data area holds " + std::to_string(nCap) + " (" + std::to_string(nArea) +
                             " bytes from byte " + std::to_string(a.nDataOffset) + ")");
}

bool MseedEncodingDecoded(int nEncoding)
{
    return WidthOf(nEncoding) != nullptr;
}
