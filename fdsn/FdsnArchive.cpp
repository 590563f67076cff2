#include "fdsn/FdsnArchive.h"

#include <libmseed.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "base/ByteOrder.h"
#include "base/Log.h"
#include "base/Samples.h"
#include "db/db.h"
#include "fdsn/FdsnEndSample.h"
#include "formats/mseedrecord.h"

namespace {

// Bytes of stored records read at a time (one pread): whole records only,
// at least one. As the HTTP side's chunk (kFdsnStreamChunk): the bytes
// ready stay within a few of them, in buffers that are kept, not mapped
// afresh (new pages cleared by the kernel cost more than the copies).
const int kSpanBytes = 64 * 1024;
// The first read of a run: a short window's records (a 10-minute window at
// 20 sps is 27 records of 512 bytes) lie within it, so its reply does not
// pay for 64 KiB read and parsed up to the window's end; each further read
// doubles up to kSpanBytes, so a long run costs a few more reads in all.
const int kFirstSpanBytes = 16 * 1024;
// Samples of an integer run read and packed at a time.
const int kSliceSamples = 16 * 1024;
// Bytes read to find the run's record length: its header and blockette
// 1000 lie well within them, and most records fit whole.
const int kDetectBytes = 4096;
// Shortest record length miniSEED 2 allows.
const int kMinRecLen = 128;
// How far a record may start from where the run's next sample falls, samples.
const double kJoinSamples = 0.5;
// Rates closer than this fraction are the same (a record's rate is a factor
// and a multiplier, the index's a double).
const double kSameRate = 1e-6;

// Reads nBytes at nPos; returns the bytes obtained (fewer at the end of the
// file or on a failed read).
int64_t ReadAt(int fd, int64_t nPos, char* p, int64_t nBytes)
{
    int64_t nGot = 0;
    while (nGot < nBytes) {
        ssize_t n = pread(fd, p + nGot, static_cast<size_t>(nBytes - nGot), nPos + nGot);
        if (n <= 0) break;
        nGot += n;
    }
    return nGot;
}

// The n samples of a fixed-width encoding at p as 32-bit integers: integers
// exact, floats truncated toward zero as the server sends them.
void ToInts(const unsigned char* p, int n, int nDataType, int32_t* pOut)
{
    for (int k = 0; k < n; ++k) {
        switch (nDataType) {
            case kInt8:
                pOut[k] = static_cast<int8_t>(p[k]);
                break;
            case kInt16:
                pOut[k] = static_cast<int16_t>(GetLE(p + 2 * k, 2));
                break;
            case kUInt16:
                pOut[k] = static_cast<int32_t>(GetLE(p + 2 * k, 2));
                break;
            case kInt16BE:
                pOut[k] = static_cast<int16_t>(GetBE(p + 2 * k, 2));
                break;
            case kInt32:
                pOut[k] = static_cast<int32_t>(GetLE(p + 4 * k, 4));
                break;
            case kInt32BE:
                pOut[k] = static_cast<int32_t>(GetBE(p + 4 * k, 4));
                break;
            case kFloat32:
                pOut[k] = SampleToCount(BitsFloat(GetLE(p + 4 * k, 4)));
                break;
            default:  // kFloat32BE: only the fixed-width codes come here
                pOut[k] = SampleToCount(BitsFloat(GetBE(p + 4 * k, 4)));
                break;
        }
    }
}

}  // namespace

struct CFdsnArchiveStream::Piece {
    KVXRunPlan plan;
    SeedId id;             // the channel's codes, as served
    SeedId idIndex;        // as the file index keys it: the stored records must carry these
    double dBeg = 0;       // the FDSN window's start, epoch seconds UTC
    double dAskEnd = 0;    // its end as FdsnAskEnd gives it
    bool bKeep = true;     // minimumlength and longestonly keep it
    std::string strFault;  // the file index's line when the row could not be planned
};

// Where the reading of the current piece stands.
struct CFdsnArchiveStream::Cursor {
    int fd = -1;
    ~Cursor()
    {
        if (fd >= 0) close(fd);
        msr_free(&pMsr);
    }
    MSRecord* pMsr = nullptr;  // each record's header, parsed into the same structure
    // Stored records: the run's shape, from its first record.
    int nRecLen = 0;
    std::string strNet, strSta, strLoc, strCha;
    double dSpS = 0;
    int64_t nRec = 0;       // the next record to read, counted from the run's first
    int64_t nNextIdx = -1;  // the run's sample where it should begin; -1 before the first read
    int nSpanBytes = 0;     // bytes of the last read of records; 0 before the first
    // Integer runs: samples of the plan read so far.
    int nDone = 0;
    bool bNewRun = true;  // no sample of the piece packed yet
};

CFdsnArchiveStream::CFdsnArchiveStream(void* hIndex, const std::string& strDataDir, const CFdsnQuery& q,
                                       const FdsnInventory& inv, const std::vector<FdsnChannelWindow>& arWins)
    : hIndex(hIndex), strDataDir(strDataDir), cQuality(0)
{
    strOut.reserve(kFdsnStatusAfterBytes + 2 * kSpanBytes + kMseedReadMaxRecLen);
    if (q.strQuality.size() == 1 && q.strQuality != "B" && q.strQuality != "*") cQuality = q.strQuality[0];
    Plan(inv, arWins);
    if (q.dMinLengthS > 0.0 || q.bLongestOnly) Choose(q.bLongestOnly, q.dMinLengthS);
}

CFdsnArchiveStream::~CFdsnArchiveStream() = default;

// Every run of every window, in window order; a row the store could not
// plan becomes a piece that fails the reply where it is reached.
void CFdsnArchiveStream::Plan(const FdsnInventory& inv, const std::vector<FdsnChannelWindow>& arWins)
{
    for (const FdsnChannelWindow& w : arWins) {
        const FdsnInvChannel& chn = FdsnChannelOf(inv, w);
        double dAskEnd = FdsnAskEnd(w.dEnd, chn.dSpS);
        KVXRunPlans arPlans;
        LoadReport report;
        PlanKVXDataBlocks(hIndex, chn.idIndex, w.dBeg, dAskEnd, strDataDir.c_str(), arPlans, &report);
        for (const LoadNote& note : report) {
            Piece p;
            p.id = chn.id;
            p.strFault = note.strLine;
            arPieces.push_back(p);
        }
        for (const KVXRunPlan& plan : arPlans) {
            if (plan.nCounts <= 0) continue;
            Piece p;
            p.plan = plan;
            p.id = chn.id;
            p.idIndex = chn.idIndex;
            p.dBeg = w.dBeg;
            p.dAskEnd = dAskEnd;
            arPieces.push_back(p);
        }
    }
}

// Each filelist row is a run: those shorter than dMinLengthS go, and with
// bLongestOnly all but the longest of each channel.
void CFdsnArchiveStream::Choose(bool bLongestOnly, double dMinLengthS)
{
    std::map<std::string, const Piece*> mapLongest;
    for (const Piece& p : arPieces) {
        if (!p.strFault.empty()) continue;
        const Piece*& pBest = mapLongest[SeedIdText(p.id)];
        if (pBest == nullptr || p.plan.nCounts > pBest->plan.nCounts) pBest = &p;
    }
    for (Piece& p : arPieces) {
        if (!p.strFault.empty()) continue;
        bool bLongEnough = p.plan.nCounts / p.plan.dSpS >= dMinLengthS;
        p.bKeep = bLongEnough && (!bLongestOnly || mapLongest[SeedIdText(p.id)] == &p);
    }
}

FdsnStreamStart CFdsnArchiveStream::Begin()
{
    while (strOut.size() < kFdsnStatusAfterBytes && !bDone)
        if (!Step()) {
            strFailure = FailureText();
            return FdsnStreamStart::kUnreadable;
        }
    return strOut.empty() ? FdsnStreamStart::kNoData : FdsnStreamStart::kData;
}

bool CFdsnArchiveStream::TakeWhole(std::string* pstrBody)
{
    if (!bDone) return false;
    strOut.erase(0, nOutPos);  // nothing when nothing was read: the buffer moves, uncopied
    pstrBody->swap(strOut);
    strOut.clear();
    nOutPos = 0;
    return true;
}

ssize_t CFdsnArchiveStream::Read(char* pBuf, std::size_t nMax)
{
    strOut.erase(0, nOutPos);  // what was read goes, or the buffer would grow with the window
    nOutPos = 0;
    while (strOut.size() < nMax && !bDone)
        if (!Step()) return -2;
    if (strOut.empty()) return -1;
    std::size_t n = std::min(nMax, strOut.size());
    std::memcpy(pBuf, strOut.data(), n);
    nOutPos = n;
    return static_cast<ssize_t>(n);
}

// One step of the current piece, or the move to the next; false when a
// file failed (logged by Fail).
bool CFdsnArchiveStream::Step()
{
    if (nPiece >= arPieces.size()) {
        bDone = true;
        if (pOut && !pOut->EndRun())
            return Fail(arPieces.back(), "miniSEED packing failed: " + pOut->LastError());
        return true;
    }
    Piece& p = arPieces[nPiece];
    if (!p.strFault.empty()) return Fail(p, p.strFault);
    bool bRecords = p.plan.nDataType == kMseed2Records;
    bool bQualityOk = bRecords || cQuality == 0 || cQuality == 'D';  // packed records are D
    if (!p.bKeep || !bQualityOk) {
        ++nPiece;
        return true;
    }
    if (!pCursor) pCursor = std::make_unique<Cursor>();
    if (pCursor->fd < 0) {
        std::string strWhy;
        pCursor->fd = OpenDataFile(p.plan.strDataDir, p.plan.strFile, &strWhy);
        if (pCursor->fd < 0) return Fail(p, strWhy);
    }
    return bRecords ? StepRecords(p) : StepSamples(p);
}

bool CFdsnArchiveStream::Fail(const Piece& p, const std::string& strWhy)
{
    std::string strName = SeedIdText(p.id);
    if (std::find(arFailed.begin(), arFailed.end(), strName) == arFailed.end()) arFailed.push_back(strName);
    ReportLinef("[fdsnws] - archive could not be read for %s: %s", strName.c_str(), strWhy.c_str());
    pCursor.reset();
    return false;
}

// A writer for the channel's network and location, the one before flushed.
bool CFdsnArchiveStream::PackAs(const SeedId& id)
{
    if (pOut && id.strNet == strOutNet && id.strLoc == strOutLoc) return true;
    if (pOut && !pOut->EndRun()) return false;
    strOutNet = id.strNet;
    strOutLoc = id.strLoc;
    pOut = std::make_unique<CMseedOut>(strOutNet, strOutLoc, kFdsnRecordBytes,
                                       [this](const char* pRec, int nLen) {
                                           strOut.append(pRec, nLen);
                                           return true;
                                       });
    return true;
}

// One slice of an integer run, cut to the window and packed; the run's
// last record is flushed with its last slice, so that a stored record of
// the channel read next never overtakes it.
bool CFdsnArchiveStream::StepSamples(Piece& p)
{
    Cursor& c = *pCursor;
    const KVXRunPlan& plan = p.plan;
    int nWidth = GetDataLen(plan.nDataType);
    int n = std::min(kSliceSamples, plan.nCounts - c.nDone);
    std::vector<unsigned char> arRaw(static_cast<std::size_t>(n) * nWidth);
    int64_t nPos = plan.nPos + int64_t(c.nDone) * nWidth;
    if (ReadAt(c.fd, nPos, reinterpret_cast<char*>(arRaw.data()), int64_t(arRaw.size())) !=
        int64_t(arRaw.size()))
        return Fail(p, "the file ended before the samples the file index gives it, " +
                           std::string(plan.strFile.pszBuffer));
    std::vector<int32_t> arInts(n);
    ToInts(arRaw.data(), n, plan.nDataType, arInts.data());
    double dT = plan.dTBegin + c.nDone / plan.dSpS;
    int nFrom = FdsnSamplesBeforeStart(dT, n, plan.dSpS, p.dBeg);
    int nTo = FdsnSamplesToEnd(dT, n, plan.dSpS, p.dAskEnd);
    c.nDone += n;
    bool bLast = c.nDone >= plan.nCounts;
    bool bOk = PackAs(p.id);
    if (bOk && nTo > nFrom) {
        bOk = pOut->AddSamples(p.id.strSta.c_str(), p.id.strCha.c_str(), dT + nFrom / plan.dSpS, plan.dSpS,
                               arInts.data() + nFrom, nTo - nFrom, c.bNewRun);
        c.bNewRun = false;
    }
    if (bOk && bLast) bOk = pOut->EndRun();
    if (!bOk) return Fail(p, "miniSEED packing failed: " + pOut->LastError());
    if (bLast) {
        pCursor.reset();
        ++nPiece;
    }
    return true;
}

std::string CFdsnArchiveStream::FailureText() const
{
    std::string str = "The archive could not be read (in whole or in part) for";
    for (std::size_t k = 0; k < arFailed.size() && k < kFdsnUnreadableNames; ++k)
        str += (k == 0 ? " " : ", ") + arFailed[k];
    if (arFailed.size() > kFdsnUnreadableNames)
        str += " and " + std::to_string(arFailed.size() - kFdsnUnreadableNames) + " more channels";
    return str + ".";
}

// The run's first record gives its length and its channel; reading starts
// at the record the plan found for the window's first sample.
bool CFdsnArchiveStream::OpenRun(Piece& p)
{
    Cursor& c = *pCursor;
    std::vector<char> ar(kDetectBytes);
    int64_t nGot = ReadAt(c.fd, p.plan.nPos, ar.data(), int64_t(ar.size()));
    int nRecLen = nGot >= kMinRecLen ? ms_detect(ar.data(), static_cast<int>(nGot)) : -1;
    if (nRecLen > nGot && nRecLen <= kMseedReadMaxRecLen) {  // a record longer than the first read
        ar.resize(static_cast<std::size_t>(nRecLen));
        nGot = ReadAt(c.fd, p.plan.nPos, ar.data(), nRecLen);
    }
    MSRecord* pMsr = nullptr;
    if (nRecLen < kMinRecLen || nRecLen > nGot ||
        msr_parse(ar.data(), nRecLen, &pMsr, nRecLen, 0, 0) != MS_NOERROR) {
        msr_free(&pMsr);
        return Fail(p, "no miniSEED record where the file index says a run begins, " +
                           std::string(p.plan.strFile.pszBuffer));
    }
    // The run is the file index's: its channel, its rate, its first sample
    // where the index says. Anything else is another file than the one indexed.
    bool bSeed = DatabaseHasSeedColumns();
    bool bOurs = p.idIndex.strSta == pMsr->station && p.idIndex.strCha == pMsr->channel &&
                 (!bSeed || (p.idIndex.strNet == pMsr->network && p.idIndex.strLoc == pMsr->location)) &&
                 std::fabs(msr_nomsamprate(pMsr) - p.plan.dSpS) <= p.plan.dSpS * kSameRate &&
                 std::fabs(pMsr->starttime / 1e6 - p.plan.dRunBegin) * p.plan.dSpS <= kJoinSamples;
    c.nRecLen = nRecLen;
    c.strNet = pMsr->network;
    c.strSta = pMsr->station;
    c.strLoc = pMsr->location;
    c.strCha = pMsr->channel;
    c.dSpS = p.plan.dSpS;
    c.nRec = p.plan.nRecHint;
    if (!bOurs) {
        msr_free(&pMsr);
        return Fail(p, "the run's first record is not the one the file index gives (the file changed?), " +
                           std::string(p.plan.strFile.pszBuffer));
    }
    msr_free(&pMsr);
    return true;
}

// Takes the record at file byte nOff: 1 sent or skipped (before the
// window, another quality, sent already), 0 past the window (the piece is
// over), -1 when it is not the run's next record (failed, logged).
int CFdsnArchiveStream::TakeRecord(Piece& p, const char* pRec, int64_t nOff)
{
    Cursor& c = *pCursor;
    MSRecord*& pMsr = c.pMsr;
    if (msr_parse(const_cast<char*>(pRec), c.nRecLen, &pMsr, c.nRecLen, 0, 0) != MS_NOERROR) {
        Fail(p, "unreadable record at byte " + std::to_string(nOff) + " of " + p.plan.strFile.pszBuffer);
        return -1;
    }
    bool bSame = c.strNet == pMsr->network && c.strSta == pMsr->station && c.strLoc == pMsr->location &&
                 c.strCha == pMsr->channel && pMsr->reclen == c.nRecLen &&
                 std::fabs(msr_nomsamprate(pMsr) - c.dSpS) <= c.dSpS * kSameRate;
    double dT = pMsr->starttime / 1e6;
    double dIdx = (dT - p.plan.dRunBegin) * c.dSpS;
    int nSamp = static_cast<int>(pMsr->samplecnt);
    char cQual = pMsr->dataquality;
    bool bOnClock = c.nNextIdx < 0 ? dIdx <= p.plan.nRunSkip + kJoinSamples
                                   : std::fabs(dIdx - double(c.nNextIdx)) <= kJoinSamples;
    if (!bSame || !bOnClock) {
        Fail(p, "the record at byte " + std::to_string(nOff) + " of " + p.plan.strFile.pszBuffer +
                    " does not continue the run the file index gives (the file changed?)");
        return -1;
    }
    int64_t nIdx = std::llround(dIdx);
    c.nNextIdx = nIdx + nSamp;
    if (nIdx >= int64_t(p.plan.nRunSkip) + p.plan.nCounts) return 0;
    if (FdsnSamplesToEnd(dT, nSamp, c.dSpS, p.dAskEnd) == 0) return 0;
    if (FdsnSamplesBeforeStart(dT, nSamp, c.dSpS, p.dBeg) == nSamp) return 1;
    if (cQuality != 0 && cQual != cQuality) return 1;
    if (nOff == nLastOff && strLastFile == p.plan.strFile.pszBuffer) return 1;
    strOut.append(pRec, static_cast<std::size_t>(c.nRecLen));
    nLastOff = nOff;
    strLastFile = p.plan.strFile.pszBuffer;
    return 1;
}

// One span of the run's records: those that hold a sample of the window
// go out as they lie in the file.
bool CFdsnArchiveStream::StepRecords(Piece& p)
{
    if (pCursor->nRecLen == 0 && !OpenRun(p)) return false;
    Cursor& c = *pCursor;
    const int64_t nEnd =
        int64_t(p.plan.nRunSkip) + p.plan.nCounts;  // the run's samples the window takes end here
    auto over = [&] {
        pCursor.reset();
        ++nPiece;
        return true;
    };
    if (c.nNextIdx >= nEnd) return over();
    c.nSpanBytes = c.nSpanBytes == 0 ? kFirstSpanBytes : std::min(kSpanBytes, 2 * c.nSpanBytes);
    int nRecs = std::max(1, c.nSpanBytes / c.nRecLen);
    std::size_t nBytes = static_cast<std::size_t>(nRecs) * c.nRecLen;
    if (nBytes > nSpanCap) {  // not zeroed: every byte used is read first
        pSpan.reset(new char[nBytes]);
        nSpanCap = nBytes;
    }
    int64_t nPos = p.plan.nPos + c.nRec * c.nRecLen;
    int nWhole = static_cast<int>(ReadAt(c.fd, nPos, pSpan.get(), int64_t(nBytes)) / c.nRecLen);
    if (nWhole == 0)
        return Fail(p, "the file ends inside the run the file index gives, at byte " + std::to_string(nPos) +
                           " of " + p.plan.strFile.pszBuffer);
    for (int k = 0; k < nWhole; ++k) {
        if (c.nNextIdx >= nEnd) return over();
        int nTaken = TakeRecord(p, pSpan.get() + int64_t(k) * c.nRecLen, nPos + int64_t(k) * c.nRecLen);
        if (nTaken < 0) return false;
        if (nTaken == 0) return over();
    }
    c.nRec += nWhole;
    return true;
}
