#include "store/LoadKVXDataBlocks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "catalogue/Sql.h"
#include "store/FileIndexQuery.h"

namespace {

// cpath holds at most 4,095 characters.
const int kPathSize = 4096;

const char* const kBlocksQuery =
    "select tbegin, sps, tqty, datatype, foff, cpath, calib, calper from filelist " RR_FILE_WINDOW_SQL;

const int kReportLineSize = 1024 + kPathSize;

// Appends one printf-formatted line to *pReport, when there is one.
void Note(LoadReport* pReport, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
void Note(LoadReport* pReport, const char* pszFormat, ...)
{
    if (!pReport) return;
    char szLine[kReportLineSize];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(szLine, sizeof szLine, pszFormat, args);
    va_end(args);
    pReport->push_back(szLine);
}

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
    if (t1 <= tb && tb <= t2) return Clip{0, SamplesIn((dEnd - tb) * r), tb};
    if (tb < t1 && t1 < te) {
        int nSkip = SamplesIn((t1 - tb) * r);
        double dStart = tb + nSkip / r;
        return Clip{nSkip, SamplesIn((dEnd - dStart) * r), dStart};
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

// Reads nWant samples into pBlock->pData; returns the samples read.
int ReadSamples(int fd, int64_t nPos, int nWant, int datatype, KVXDataBlock* pBlock)
{
    int64_t nOnFile = SamplesOnFile(fd, nPos, GetDataLen(datatype));
    int nRoom = nWant < nOnFile ? nWant : static_cast<int>(nOnFile);
    float* pData = NewSampleArray(nRoom);
    int nRead = ReadDiskLoopFile(fd, nPos, pData, nRoom, datatype);
    if (nRead < nRoom) {  // the read failed part way: keep only what came
        float* pShort = new float[nRead];
        memcpy(pShort, pData, sizeof(float) * nRead);
        delete[] pData;
        pData = pShort;
    }
    delete[] pBlock->pData;
    pBlock->pData = pData;
    pBlock->nCounts = nRead;
    return nRead;
}

}  // namespace

int ReadDataBlock(const char* pszDataDir, CString strPath, int foff, double tbegin, double tqty, double sps,
                  int datatype, double t1, double t2, KVXDataBlock* pBlock, LoadReport* pReport)
{
    CString strFile = MakeDataPath(pszDataDir, strPath);
    if (!IsDecodedDataType(datatype)) {
        Note(pReport, "Unknown datatype %d, skipped %s", datatype, strFile.pszBuffer);
        return -1;
    }
    if (!(sps > 0.0) || !(tqty >= 0.0) || foff < 0) {
        Note(pReport, "Bad filelist row (sps %g, tqty %g, foff %d), skipped %s", sps, tqty, foff,
             strFile.pszBuffer);
        return -1;
    }
    Clip clip = ClipRun(tbegin, tqty, sps, t1, t2);
    if (clip.nCount < 0) return -1;  // a window that ends before it begins: nothing to report
    pBlock->dTBegin = clip.dStart;
    pBlock->dSpS = sps;
    if (clip.nCount == 0) {
        delete[] pBlock->pData;
        pBlock->pData = new float[0];
        pBlock->nCounts = 0;
        return 0;
    }
    int fd = open(strFile, O_RDONLY);
    if (fd < 0) {
        Note(pReport, "Cannot open data file %s", strFile.pszBuffer);
        return -1;
    }
    int64_t nPos = foff + int64_t(clip.nSkip) * GetDataLen(datatype);
    int nRead = ReadSamples(fd, nPos, clip.nCount, datatype, pBlock);
    close(fd);
    if (nRead < clip.nCount)
        Note(pReport, "Short data file, %d of %d samples read from %s", nRead, clip.nCount,
             strFile.pszBuffer);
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
    stmt.BindDouble(1, &r.dTBegin, &r.nTBeginInd);
    stmt.BindDouble(2, &r.dSpS, &r.nSpSInd);
    stmt.BindDouble(3, &r.dTQty, &r.nTQtyInd);
    stmt.BindLong(4, &r.nDataType, &r.nDataTypeInd);
    stmt.BindLong(5, &r.nFOff, &r.nFOffInd);
    stmt.BindChar(6, r.szPath, sizeof r.szPath, &r.nPathInd);
    stmt.BindDouble(7, &r.dCalib, &r.nCalibInd);
    stmt.BindDouble(8, &r.dCalper, &r.nCalperInd);
}

// A row without a start, path, rate, duration or encoding cannot be read.
bool RowIsComplete(const FileRowBuffer& r, const char* pszSta, const char* pszChan, LoadReport* pReport)
{
    if (r.nTBeginInd != SQL_NULL_DATA && r.nPathInd != SQL_NULL_DATA && r.nSpSInd != SQL_NULL_DATA &&
        r.nTQtyInd != SQL_NULL_DATA && r.nDataTypeInd != SQL_NULL_DATA)
        return true;
    Note(pReport, "Incomplete filelist row of %s %s, skipped %s", pszSta, pszChan,
         r.nPathInd == SQL_NULL_DATA ? "(no path)" : r.szPath);
    return false;
}

}  // namespace

// The query shares the connection with every other server thread; the rows
// are read into one reusable block whose samples the array then takes over.
void LoadKVXDataBlocks(void* hDBC, CString strSta, CString strChan, double t1, double t2,
                       KVXDataBlockArray& out, const char* pszDataDir, LoadReport* pReport)
{
    out.RemoveAll();
    out.strSta = strSta;
    out.strChan = strChan;
    CSqlStatement stmt(hDBC);
    if (!BindFileWindow(stmt, strSta, strChan, t1, t2) || !stmt.Execute(kBlocksQuery)) return;
    FileRowBuffer r;
    BindRow(stmt, r);
    KVXDataBlock block;
    while (stmt.FetchOk()) {
        if (!RowIsComplete(r, strSta, strChan, pReport)) continue;
        int nFOff = r.nFOffInd == SQL_NULL_DATA ? kDefaultFileOffset : r.nFOff;
        if (ReadDataBlock(pszDataDir, r.szPath, nFOff, r.dTBegin, r.dTQty, r.dSpS, r.nDataType, t1, t2,
                          &block, pReport) != 0)
            continue;
        bool bCal = r.nCalibInd != SQL_NULL_DATA && r.nCalperInd != SQL_NULL_DATA;
        block.dCalib = bCal ? r.dCalib : -1.0;
        block.dCalper = bCal ? r.dCalper : -1.0;
        out.AdoptDataBlock(block);
    }
}
