#include "store/LoadKVXDataBlocks.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "db/Sql.h"
#include "store/FileIndexQuery.h"
#include "store/MseedRun.h"

namespace {

// cpath holds at most 4,095 characters.
const int kPathSize = 4096;

#define RR_BLOCKS_SELECT \
    "select " RR_SQL_MICROS("tbegin") ", sps, tqty, datatype, foff, cpath, calib, calper from filelist "
const char* const kBlocksQuery = RR_BLOCKS_SELECT RR_FILE_WINDOW_SQL;
const char* const kBlocksSeedQuery = RR_BLOCKS_SELECT RR_FILE_WINDOW_SEED_SQL;

const int kReportLineSize = 1024 + kPathSize;

// Appends one printf-formatted line about the file pszFile to *pReport, when
// there is one.
void Note(LoadReport* pReport, const char* pszFile, const char* pszFormat, ...)
    __attribute__((format(printf, 3, 4)));
void Note(LoadReport* pReport, const char* pszFile, const char* pszFormat, ...)
{
    if (!pReport) return;
    char szLine[kReportLineSize];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(szLine, sizeof szLine, pszFormat, args);
    va_end(args);
    pReport->push_back(LoadNote{pszFile, szLine});
}

// The one encoding code that names a format the server does not decode.
const int kNotDecodedDataType = 4;

// The part of one run that a window takes.
struct Clip {
    int nSkip;      // samples of the run before the first one taken
    int nCount;     // samples taken; negative when the window ends before it starts
    double dStart;  // epoch seconds of the first sample taken
};

// Case A: the run begins inside the window. Case B: the window begins inside
// the run; the first sample is the one at or before t1. Otherwise nothing.
Clip ClipRun(double tb, double tqty, double r, double t1, double t2)
{
    double te = tb + tqty;
    double dEnd = te > t2 ? t2 : te;
    if (t1 <= tb && tb <= t2) return Clip{0, SamplesIn(dEnd - tb, r), tb};
    if (tb < t1 && t1 < te) {
        int nSkip = SamplesIn(t1 - tb, r);
        double dStart = tb + nSkip / r;
        return Clip{nSkip, SamplesIn(dEnd - dStart, r), dStart};
    }
    return Clip{0, 0, 0.0};
}

// Samples the file holds from nPos on, at w bytes each (0 when unknown).
int64_t SamplesOnFile(int fd, int64_t nPos, int w)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= nPos) return 0;
    return (st.st_size - nPos) / w;
}

// A channel-day is tens of MB of floats in a fresh array, and faulting it in
// page by page cost more than reading the file. Asking for huge pages on the
// array's 2 MiB-aligned interior halves the load; where huge pages are off
// the advice is ignored, and small arrays have no such interior.
float* NewSampleArray(int n)
{
    const uintptr_t kHugePage = uintptr_t(2) << 20;
    float* pData = new float[n];
    const uintptr_t nBegin = (reinterpret_cast<uintptr_t>(pData) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t nEnd = reinterpret_cast<uintptr_t>(pData + n) & ~(kHugePage - 1);
    if (nEnd > nBegin) madvise(reinterpret_cast<void*>(nBegin), nEnd - nBegin, MADV_HUGEPAGE);
    return pData;
}

MseedRunRef MseedRef(const KVXRunPlan& plan)
{
    return MseedRunRef{
        plan.strFile.pszBuffer, plan.strDataDir.pszBuffer, plan.nPos, plan.dRunBegin, plan.dSpS,
        plan.nRecHint};
}

// The part of the run that the file holds: nCounts cut to the samples on
// file, with a line when that is fewer than the window asks. -1 with a line
// when the file cannot be opened or is refused.
int MeasureRunOnFile(KVXRunPlan& plan, LoadReport* pReport)
{
    int64_t nOnFile = 0;
    std::string strWhy;
    if (plan.nDataType == kMseed2Records) {
        nOnFile = MseedRunSamplesOnFile(MseedRef(plan), plan.nRunSkip, plan.nWanted, &plan.nRecHint, &strWhy);
    } else {
        int fd = OpenDataFile(plan.strDataDir, plan.strFile, &strWhy);
        nOnFile = fd < 0 ? -1 : SamplesOnFile(fd, plan.nPos, GetDataLen(plan.nDataType));
        if (fd >= 0) close(fd);
    }
    if (nOnFile < 0) {
        Note(pReport, plan.strFile, "%s", strWhy.c_str());
        return -1;
    }
    if (nOnFile < plan.nWanted) {
        plan.nCounts = static_cast<int>(nOnFile);
        Note(pReport, plan.strFile, "Short data file, %d of %d samples read from %s", plan.nCounts,
             plan.nWanted, plan.strFile.pszBuffer);
    }
    return 0;
}

}  // namespace

int PlanRun(const char* pszDataDir, CString strPath, int foff, double tbegin, double tqty, double sps,
            int datatype, double t1, double t2, KVXRunPlan& plan, LoadReport* pReport)
{
    plan.strFile = MakeDataPath(pszDataDir, strPath);
    plan.strDataDir = pszDataDir ? pszDataDir : "";
    if (!IsDecodedDataType(datatype)) {
        if (datatype == kNotDecodedDataType)
            Note(pReport, plan.strFile, "Datatype %d not decoded, skipped %s", datatype,
                 plan.strFile.pszBuffer);
        else
            Note(pReport, plan.strFile, "Unknown datatype %d, skipped %s", datatype, plan.strFile.pszBuffer);
        return -1;
    }
    if (!(sps > 0.0) || !(tqty >= 0.0) || foff < 0) {
        Note(pReport, plan.strFile, "Bad filelist row (sps %g, tqty %g, foff %d), skipped %s", sps, tqty,
             foff, plan.strFile.pszBuffer);
        return -1;
    }
    Clip clip = ClipRun(tbegin, tqty, sps, t1, t2);
    if (clip.nCount < 0) return -1;  // a window that ends before it begins: nothing to report
    bool bRecords = datatype == kMseed2Records;
    plan.nPos = foff + (bRecords ? 0 : int64_t(clip.nSkip) * GetDataLen(datatype));
    plan.nRecHint = 0;
    plan.nRunSkip = clip.nSkip;
    plan.dRunBegin = tbegin;
    plan.nWanted = plan.nCounts = clip.nCount;
    plan.nDataType = datatype;
    plan.dTBegin = clip.dStart;
    plan.dSpS = sps;
    if (clip.nCount == 0) return 0;  // nothing to read: the file is not looked at
    return MeasureRunOnFile(plan, pReport);
}

int ReadRunSlice(const KVXRunPlan& plan, int nFirst, int nCount, float* pOut)
{
    if (nCount <= 0) return 0;
    if (plan.nDataType == kMseed2Records)
        return MseedRunRead(MseedRef(plan), plan.nRunSkip + nFirst, nCount, pOut);
    int fd = OpenDataFile(plan.strDataDir, plan.strFile);
    if (fd < 0) return -1;
    int nRead = ReadDiskLoopFile(fd, plan.nPos + int64_t(nFirst) * GetDataLen(plan.nDataType), pOut, nCount,
                                 plan.nDataType);
    close(fd);
    return nRead;
}

int ReadDataBlock(const char* pszDataDir, CString strPath, int foff, double tbegin, double tqty, double sps,
                  int datatype, double t1, double t2, KVXDataBlock* pBlock, LoadReport* pReport)
{
    KVXRunPlan plan;
    if (PlanRun(pszDataDir, strPath, foff, tbegin, tqty, sps, datatype, t1, t2, plan, pReport) != 0)
        return -1;
    return ReadPlannedBlock(plan, pBlock, pReport);
}

int ReadPlannedBlock(const KVXRunPlan& plan, KVXDataBlock* pBlock, LoadReport* pReport)
{
    float* pData = NewSampleArray(plan.nCounts);
    int nRead = ReadRunSlice(plan, 0, plan.nCounts, pData);
    if (nRead < 0) {
        delete[] pData;
        Note(pReport, plan.strFile, "Cannot open data file %s", plan.strFile.pszBuffer);
        return -1;
    }
    if (nRead < plan.nCounts) {  // the read failed part way: keep only what came
        float* pShort = new float[nRead];
        memcpy(pShort, pData, sizeof(float) * nRead);
        delete[] pData;
        pData = pShort;
        Note(pReport, plan.strFile, "Short data file, %d of %d samples read from %s", nRead, plan.nWanted,
             plan.strFile.pszBuffer);
    }
    delete[] pBlock->pData;
    pBlock->pData = pData;
    pBlock->nCounts = nRead;
    pBlock->dTBegin = plan.dTBegin;
    pBlock->dSpS = plan.dSpS;
    return 0;
}

namespace {

// One fetched filelist row and its length indicators.
struct FileRowBuffer {
    double dTBegin, dSpS, dTQty, dCalib, dCalper;
    SQLINTEGER nDataType, nFOff;
    char szPath[kPathSize];
    SQLLEN nTBeginInd, nSpSInd, nTQtyInd, nDataTypeInd, nFOffInd, nPathInd, nCalibInd, nCalperInd;
};

void BindRow(CSqlStatement& stmt, FileRowBuffer& r)
{
    stmt.BindTimeColumn(1, &r.dTBegin, &r.nTBeginInd);
    stmt.BindDouble(2, &r.dSpS, &r.nSpSInd);
    stmt.BindDouble(3, &r.dTQty, &r.nTQtyInd);
    stmt.BindLong(4, &r.nDataType, &r.nDataTypeInd);
    stmt.BindLong(5, &r.nFOff, &r.nFOffInd);
    stmt.BindChar(6, r.szPath, sizeof r.szPath, &r.nPathInd);
    stmt.BindDouble(7, &r.dCalib, &r.nCalibInd);
    stmt.BindDouble(8, &r.dCalper, &r.nCalperInd);
}

// The channel as the loader's lines name it: "STA CHA" where it has no
// network or location code, as an older database names every channel.
std::string ChannelText(const SeedId& id)
{
    return id.strNet.empty() && id.strLoc.empty() ? id.strSta + " " + id.strCha : SeedIdText(id);
}

// A row without a start, path, rate, duration or encoding cannot be read.
bool RowIsComplete(const FileRowBuffer& r, const SeedId& id, LoadReport* pReport)
{
    if (r.nTBeginInd != SQL_NULL_DATA && r.nPathInd != SQL_NULL_DATA && r.nSpSInd != SQL_NULL_DATA &&
        r.nTQtyInd != SQL_NULL_DATA && r.nDataTypeInd != SQL_NULL_DATA)
        return true;
    const char* pszPath = r.nPathInd == SQL_NULL_DATA ? "(no path)" : r.szPath;
    Note(pReport, pszPath, "Incomplete filelist row of %s, skipped %s", ChannelText(id).c_str(), pszPath);
    return false;
}

}  // namespace

// The query shares the connection with every other server thread; its rows
// are all fetched before any sample is read, so the statement is done with
// before a slow client is written to.
void PlanKVXDataBlocks(void* hDBC, const SeedId& id, double t1, double t2, const char* pszDataDir,
                       KVXRunPlans& out, LoadReport* pReport)
{
    out.clear();
    CSqlStatement stmt(hDBC);
    if (!BindFileWindow(stmt, id, t1, t2) || !stmt.Execute(FileWindowSql(kBlocksQuery, kBlocksSeedQuery)))
        return;
    FileRowBuffer r;
    BindRow(stmt, r);
    KVXRunPlan plan;
    while (stmt.FetchOk()) {
        if (!RowIsComplete(r, id, pReport)) continue;
        int nFOff = r.nFOffInd == SQL_NULL_DATA ? kDefaultFileOffset : r.nFOff;
        if (PlanRun(pszDataDir, r.szPath, nFOff, r.dTBegin, r.dTQty, r.dSpS, r.nDataType, t1, t2, plan,
                    pReport) != 0)
            continue;
        bool bCal = r.nCalibInd != SQL_NULL_DATA && r.nCalperInd != SQL_NULL_DATA;
        plan.dCalib = bCal ? r.dCalib : -1.0;
        plan.dCalper = bCal ? r.dCalper : -1.0;
        out.push_back(plan);
    }
}

void LoadKVXDataBlocks(void* hDBC, const SeedId& id, double t1, double t2, KVXDataBlockArray& out,
                       const char* pszDataDir, LoadReport* pReport)
{
    out.RemoveAll();
    out.strSta = id.strSta.c_str();
    out.strChan = id.strCha.c_str();
    KVXRunPlans plans;
    PlanKVXDataBlocks(hDBC, id, t1, t2, pszDataDir, plans, pReport);
    KVXDataBlock block;
    for (const KVXRunPlan& plan : plans) {
        if (ReadPlannedBlock(plan, &block, pReport) != 0) continue;
        block.dCalib = plan.dCalib;
        block.dCalper = plan.dCalper;
        out.AdoptDataBlock(block);
    }
}
