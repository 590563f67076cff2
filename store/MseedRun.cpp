#include "store/MseedRun.h"

#include <cmath>
#include <vector>

#include "formats/mseedrecord.h"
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

// A run's file open for one call, with the head of its first record.
// libmseed's messages about a damaged record are left unread: the loader's
// caller reports what could not be read.
class CRunFile {
   public:
    explicit CRunFile(const MseedRunRef& r) : run(r), clock{std::llround(r.dTBegin * kMicro), r.dSpS} {}

    // Opens the file and reads the first record's header; false when the
    // file cannot be opened (*pstrWhy says why) or does not begin with a
    // miniSEED record of known length.
    bool Open(std::string* pstrWhy);
    // Record i when it belongs to the run, with or without its samples.
    // When record i is not already read, reads it and up to nAhead - 1
    // records after it (as many as fit kSpanBytes) with one pread.
    bool Record(int64_t i, bool bData, RecordSpan* pSpan, int64_t nAhead = 1);
    // Whether the record Record read last starts where the run's sample k
    // falls (MseedJoin).
    bool Continues(int64_t k) const { return MseedJoinRun(first, clock, k, file.Head()).Continues(); }
    // Records that should hold nSamples samples, judged by the first.
    int64_t RecordsFor(int64_t nSamples) const
    {
        return first.nSamples > 0 ? nSamples / first.nSamples + 2 : 1;
    }
    // The last record whose first sample is at or before run sample k,
    // searched from record nFrom when it starts at or before k; record nFrom
    // is read with up to nAhead - 1 records after it, as Record does.
    int64_t Locate(int64_t k, int64_t nFrom, int64_t nAhead = 1);
    const CMseedRecordFile& File() const { return file; }

   private:
    bool ReadFirst();
    bool Held(int64_t i, int64_t nAhead);
    int64_t PosOf(int64_t i) const { return run.nFoff + i * nRecLen; }

    MseedRunRef run;
    MseedRunClock clock;  // the run's sample times as the index gives them
    CMseedRecordFile file;
    int nRecLen = 0;
    int64_t nRecords = 0;   // whole records in the file from nFoff on
    MseedRecordHead first;  // the first record's head
};

bool CRunFile::Open(std::string* pstrWhy)
{
    int fd = OpenDataFile(run.pszDataDir, run.pszFile, pstrWhy);
    if (fd < 0) return false;
    file.Adopt(fd);
    if (ReadFirst()) return true;
    if (pstrWhy) *pstrWhy = std::string("Cannot open data file ") + run.pszFile;
    return false;
}

bool CRunFile::ReadFirst()
{
    if (file.Size() < 0 || !(run.dSpS > 0)) return false;
    file.Load(run.nFoff, kFirstBytes);
    nRecLen = file.RecordLength(run.nFoff);
    if (nRecLen <= 0) return false;
    nRecords = (file.Size() - run.nFoff) / nRecLen;
    if (nRecords < 1 || !Held(0, 1) || !file.ReadHead(run.nFoff, nRecLen)) return false;
    first = file.Head();
    return true;
}

// A record of the run starts on one of the run's sample times (within half
// a sample) at or after the run's first. Its header is read and checked
// before its samples are decoded: a count that lies would have libmseed
// read past the record.
bool CRunFile::Record(int64_t i, bool bData, RecordSpan* pSpan, int64_t nAhead)
{
    if (i < 0 || i >= nRecords || !Held(i, nAhead) || !file.ReadHead(PosOf(i), nRecLen)) return false;
    const MseedRecordHead& h = file.Head();
    MseedJoin j = MseedJoinRun(first, clock, 0, h);
    if (!j.bChannel || !j.bShape || h.nRecLen != nRecLen || !file.HoldsItsCount()) return false;
    pSpan->nStart = std::llround(j.dOff);
    pSpan->nCount = h.nSamples;
    if (pSpan->nStart < 0 || std::fabs(j.dOff - pSpan->nStart) > kMseedJoinSamples) return false;
    return !bData || file.Decode();
}

// Whether record i (i < nRecords) is in the buffer, read with the span
// after it when it was not; false when the read fails.
bool CRunFile::Held(int64_t i, int64_t nAhead)
{
    if (file.Held(PosOf(i)) >= nRecLen) return true;
    int64_t nFit = kSpanBytes / nRecLen > 1 ? kSpanBytes / nRecLen : 1;
    int64_t n = nAhead < nFit ? nAhead : nFit;
    n = n < nRecords - i ? n : nRecords - i;
    n = n > 1 ? n : 1;
    return file.Load(PosOf(i), n * nRecLen) >= nRecLen;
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
    RecordSpan lo = {0, first.nSamples};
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
        // Each record holds sample k, and each after the first continues
        // the run: one that overlaps the one before ends it.
        bool bHolds = span.nStart <= k && span.nStart + span.nCount > k && (nDone == 0 || f.Continues(k));
        if (!bHolds || !f.File().HasNumbers()) break;
        int64_t nFrom = k - span.nStart;
        int64_t nAvail = span.nCount - nFrom;
        int n = nAvail < nCount - nDone ? static_cast<int>(nAvail) : nCount - nDone;
        f.File().CopyFloats(nFrom, n, pOut + nDone);
        nDone += n;
    }
    return nDone;
}
