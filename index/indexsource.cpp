/*
 * Reads SAC, miniSEED and plain sample files and turns each into an IndexPlan: the index rows, the
 * sites, the sample count, and any converted files that must still be written. IndexSniff picks
 * the format from a file's first bytes, and IndexReadSac, IndexReadMseed or IndexReadPlain then
 * fills the plan. IndexKeepLocation, IndexFoldNames and IndexCheckPlan work on a plan once it is
 * filled. Converted runs get their names from RunPath and are written by IndexWriteConverted,
 * which reads a SAC file a second time instead of holding its samples in memory.
 */
#include "index/indexsource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

#include "base/ByteOrder.h"
#include "base/SeedId.h"
#include "formats/mseedin.h"
#include "formats/namematch.h"
#include "formats/sacheader.h"
#include "formats/timetext.h"
#include "protocol/common.h"
#include "store/DataFile.h"

namespace {

// A rate from a file header (a float delta) within this share of a whole
// rate, or below 1 sample/s of a whole period, is that whole number
// (1/0.025f is 40). Not the client's kIntervalRateSnap, which undoes the
// wire's rounding of the interval to whole microseconds, a coarser error.
const double kHeaderRateOrPeriodSnap = 1e-4;
const double kMaxCount = 2147483647.0;  // largest magnitude of a 32-bit count
const int kSniffBytes = kSacHeaderBytes;
const char kSacUndefText[] = "-12345";
const long kMaxFoff = 2147483647L;  // foff is a signed 32-bit column
const double kMinSpS = 1e-6;        // slowest rate indexed (samples per second)
const double kMaxSpS = 1e6;         // fastest rate indexed

// Stores the reason and returns false, so that each check can refuse in a single statement.
bool Fail(std::string* pstrWhy, const std::string& strWhy)
{
    *pstrWhy = strWhy;
    return false;
}

// Builds the file name of a converted run: the source path, then kIndexRunInfix, the run number
// (counted from 1) and kIndexRunSuffix. A SAC file has only run 1; ConvertMseed numbers its traces
// in order.
std::string RunPath(const std::string& strCPath, std::size_t nRun)
{
    return strCPath + kIndexRunInfix + std::to_string(nRun) + kIndexRunSuffix;
}

std::string NotWholeText(std::size_t nSample, double dValue)
{
    char sz[64];
    std::snprintf(sz, sizeof sz, "sample %zu is %g", nSample, dValue);
    return std::string("samples are not whole counts (") + sz +
           "); the wire carries whole counts, so they would arrive cut to integers; "
           "give --scale F to store them x F with calib 1/F";
}

// Whole counts become int32 as they are; other values are refused, or
// multiplied by dScale and rounded. *pbScaled says whether dScale was used.
bool ToCounts(const double* pValues, std::size_t n, double dScale, std::vector<int32_t>* pOut, bool* pbScaled,
              std::string* pstrWhy)
{
    // nFrac starts at n, which means every sample is a whole count in range. The loop stops at the
    // first sample that is not: a 2.5 at index 3 gives nFrac 3, and the message names that sample.
    std::size_t nFrac = n;
    for (std::size_t i = 0; i < n && nFrac == n; ++i)
        if (pValues[i] != std::trunc(pValues[i]) || std::fabs(pValues[i]) > kMaxCount) nFrac = i;
    *pbScaled = nFrac < n;
    // Without --scale (dScale 0), one fractional or out-of-range sample refuses the whole trace.
    if (*pbScaled && dScale == 0.0) return Fail(pstrWhy, NotWholeText(nFrac, pValues[nFrac]));
    // Scaling applies to every sample or to none. With dScale 1000, 2.5 becomes 2500 and a whole 7
    // becomes 7000, so one calib covers the whole run.
    double dFactor = *pbScaled ? dScale : 1.0;
    pOut->resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        double d = std::nearbyint(pValues[i] * dFactor);
        // The negated <= also catches NaN, for which every comparison is false, and an infinite
        // product.
        if (!(std::fabs(d) <= kMaxCount))
            return Fail(pstrWhy, "sample " + std::to_string(i) + " x " + std::to_string(dFactor) +
                                     " does not fit a 32-bit count");
        (*pOut)[i] = static_cast<int32_t>(d);
    }
    return true;
}

bool CheckSacHeader(const SacHeader& hdr, std::size_t nFileBytes, std::string* pstrWhy)
{
    if (hdr.arI[kSacIIfType] != kSacITime || hdr.arI[kSacILeven] != 1)
        return Fail(pstrWhy, "wrong header: not an evenly sampled time series (iftype, leven)");
    if (hdr.arI[kSacINpts] <= 0)
        return Fail(pstrWhy, "wrong header: npts is " + std::to_string(hdr.arI[kSacINpts]));
    if (!(hdr.arF[kSacFDelta] > 0.0f)) return Fail(pstrWhy, "wrong header: delta is not above 0");
    if (hdr.arI[kSacINzYear] == kSacUndefI || hdr.arI[kSacINzJDay] < 1 || hdr.arI[kSacINzJDay] > 366 ||
        hdr.arF[kSacFB] == kSacUndefF)
        return Fail(pstrWhy, "wrong header: no reference time or b");
    std::string strSta = SacString(hdr, kSacKStnm), strChan = SacString(hdr, kSacKCmpnm);
    if (strSta.empty() || strSta == kSacUndefText || strChan.empty() || strChan == kSacUndefText)
        return Fail(pstrWhy, "wrong header: no station (kstnm) or channel (kcmpnm)");
    // Each sample is a 4-byte float after the fixed header. npts is positive here, so the size_t
    // cast keeps its value: with npts 1000 the file needs kSacHeaderBytes + 4000 bytes.
    std::size_t nNeed = kSacHeaderBytes + 4 * static_cast<std::size_t>(hdr.arI[kSacINpts]);
    if (nFileBytes < nNeed)
        return Fail(pstrWhy, "truncated: the header says " + std::to_string(hdr.arI[kSacINpts]) +
                                 " samples, the file holds " +
                                 std::to_string((nFileBytes - kSacHeaderBytes) / 4));
    return true;
}

// A code the header may leave undefined, "" then.
std::string SacCode(const SacHeader& hdr, int nField)
{
    std::string str = SacString(hdr, nField);
    return str == kSacUndefText ? "" : str;
}

IndexSite SacSite(const SacHeader& hdr)
{
    // Coordinates count only when latitude and longitude are both defined. An undefined elevation
    // is stored as 0 rather than as the header's undefined marker.
    bool bCoords = hdr.arF[kSacFStla] != kSacUndefF && hdr.arF[kSacFStlo] != kSacUndefF;
    float fElev = hdr.arF[kSacFStel] == kSacUndefF ? 0.0f : hdr.arF[kSacFStel];
    return IndexSite{SacCode(hdr, kSacKNetwk), SacString(hdr, kSacKStnm), bCoords,
                     hdr.arF[kSacFStla],       hdr.arF[kSacFStlo],        fElev};
}

IndexRow SacRow(const SacHeader& hdr, const std::string& strCPath)
{
    IndexRow row;
    row.strSta = SacString(hdr, kSacKStnm);
    row.strChan = SacString(hdr, kSacKCmpnm);
    row.strLoc = SacCode(hdr, kSacKHole);
    row.strNet = SacCode(hdr, kSacKNetwk);
    // The start time is rounded to whole microseconds.
    row.dTBegin = std::round(SacStart(hdr) * 1e6) / 1e6;
    row.dSpS = IndexSnapRate(1.0 / hdr.arF[kSacFDelta]);
    // The duration comes from npts and the snapped rate: 1000 samples at 40/s give 25 s.
    row.dTQty = hdr.arI[kSacINpts] / row.dSpS;
    row.nDataType = kFloat32;
    // Samples served in place begin directly after the fixed header.
    row.nFoff = kSacHeaderBytes;
    row.strCPath = strCPath;
    row.bCalib = hdr.arF[kSacFScale] != kSacUndefF;
    row.dCalib = row.bCalib ? hdr.arF[kSacFScale] : 0.0;
    // user0 is taken as the calibration period only when it is defined and kuser0 labels it
    // "calper"; otherwise the period is 0.
    bool bCalper = hdr.arF[kSacFUser0] != kSacUndefF && SacString(hdr, kSacKUser0) == "calper";
    row.dCalper = bCalper ? hdr.arF[kSacFUser0] : 0.0;
    return row;
}

// The row of a run turned into a file of its own, f.
void AddConverted(IndexPlan* pPlan, IndexRow row, IndexConverted&& f, std::size_t nSamples)
{
    // A converted file holds 32-bit counts from byte 0 (WriteCounts), so the row's type and offset
    // are rewritten to match. The row is taken by value, so the caller's copy is left untouched.
    row.nDataType = kInt32;
    row.nFoff = 0;
    pPlan->nSamples += nSamples;
    pPlan->arFiles.push_back(std::move(f));
    pPlan->arRows.push_back(row);
}

// What one pass over a SAC file's samples found; npts stands for "none".
struct SacScan {
    std::size_t nNaN;        // first sample that is not a number
    std::size_t nFrac;       // first sample that is not a whole 32-bit count
    float fFrac;             // its value
    std::size_t nWorst = 0;  // a sample of the largest magnitude
    double dWorst = 0.0;     // that magnitude
};

// Stops at a sample that is not a number: SacFactor refuses the file then.
bool ScanSac(CSacFile* pSac, std::size_t n, SacScan* pScan, std::string* pstrWhy)
{
    *pScan = SacScan{n, n, 0.0f};
    // The callback gets the index of each chunk's first sample, so the positions it records count
    // from the start of the file. Returning false stops ReadChunks at the first NaN.
    auto fnChunk = [&](std::size_t nFirst, const float* p, std::size_t nCount) {
        for (std::size_t i = 0; i < nCount; ++i) {
            double d = std::fabs(p[i]);
            if (std::isnan(d)) {
                pScan->nNaN = nFirst + i;
                return false;
            }
            // Only the first fractional or out-of-range sample is kept, for the message; the scan
            // goes on to find the largest magnitude.
            if (pScan->nFrac == n && (p[i] != std::trunc(p[i]) || d > kMaxCount)) {
                pScan->nFrac = nFirst + i;
                pScan->fFrac = p[i];
            }
            if (d > pScan->dWorst) {
                pScan->nWorst = nFirst + i;
                pScan->dWorst = d;
            }
        }
        return true;
    };
    // A stop caused by a NaN leaves nNaN below n and still counts as success, so SacFactor can
    // name the sample. Any other failed read returns false with ReadChunks' reason.
    return pSac->ReadChunks(n, fnChunk, pstrWhy) || pScan->nNaN < n;
}

// The factor the counts are stored with: 1 for whole counts, dScale for
// values that are not (refused when dScale is 0); every sample x the factor
// must round to a 32-bit count.
bool SacFactor(const SacScan& scan, std::size_t n, double dScale, double* pdFactor, std::string* pstrWhy)
{
    if (scan.nNaN < n) return Fail(pstrWhy, "sample " + std::to_string(scan.nNaN) + " is not a number");
    if (scan.nFrac < n && dScale == 0.0) return Fail(pstrWhy, NotWholeText(scan.nFrac, scan.fFrac));
    *pdFactor = scan.nFrac < n ? dScale : 1.0;
    // Only the largest magnitude needs testing: if it fits after multiplying and rounding, every
    // sample does. With dScale 1e6 and a largest sample of 3000.5, the product 3.0005e9 exceeds
    // kMaxCount and the file is refused.
    if (!(std::fabs(std::nearbyint(scan.dWorst * *pdFactor)) <= kMaxCount))
        return Fail(pstrWhy, "sample " + std::to_string(scan.nWorst) + " x " + std::to_string(*pdFactor) +
                                 " does not fit a 32-bit count");
    return true;
}

bool WriteCounts(const int32_t* pCounts, std::size_t n, std::FILE* p, std::string* pstrWhy)
{
    std::vector<unsigned char> arBytes(4 * n);
    // Each count takes 4 bytes from PutLE; the cast to uint32_t keeps the bit pattern of negative
    // counts.
    for (std::size_t i = 0; i < n; ++i) PutLE(&arBytes[4 * i], static_cast<uint32_t>(pCounts[i]), 4);
    // When fwrite writes fewer bytes than asked, the reason is errno's text.
    if (std::fwrite(arBytes.data(), 1, arBytes.size(), p) == arBytes.size()) return true;
    return Fail(pstrWhy, std::strerror(errno));
}

}  // namespace

double IndexSnapRate(double dSpS)
{
    // At or above 1 sample/s the rate itself is snapped. 39.9999 becomes 40 because it lies within
    // 1e-4 x 40 = 0.004 of it; 39.99 is left as it is.
    if (dSpS >= 1.0) {
        double d = std::round(dSpS);
        return std::fabs(dSpS - d) <= kHeaderRateOrPeriodSnap * dSpS ? d : dSpS;
    }
    // Below 1 sample/s the period is snapped instead. A rate of 0.0999999 has a period of about
    // 10.00001 s, which lies within 0.001 of 10, so the rate becomes exactly 0.1.
    double dPeriod = 1.0 / dSpS, d = std::round(dPeriod);
    return std::fabs(dPeriod - d) <= kHeaderRateOrPeriodSnap * dPeriod ? 1.0 / d : dSpS;
}

bool IndexWriteConverted(const IndexConverted& f, std::FILE* p, std::string* pstrWhy)
{
    // An empty strSacPath means the counts are already in memory, from a miniSEED trace; otherwise
    // the SAC file is read again, one chunk at a time.
    if (f.strSacPath.empty()) return WriteCounts(f.arSamples.data(), f.arSamples.size(), p, pstrWhy);
    CSacFile sac;
    if (!sac.Open(f.strSacPath, pstrWhy)) return false;
    // The reopened file's npts is compared with the count that was scanned, so a file whose length
    // changed between planning and writing is refused.
    if (sac.Header().arI[kSacINpts] != static_cast<int32_t>(f.nSacSamples))
        return Fail(pstrWhy, f.strSacPath + " changed while it was indexed");
    std::vector<int32_t> arCounts;
    auto fnChunk = [&](std::size_t, const float* pValues, std::size_t n) {
        arCounts.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            double d = std::nearbyint(pValues[i] * f.dSacFactor);
            // A sample that no longer fits after scaling means the file changed after ScanSac
            // checked its largest value.
            if (!(std::fabs(d) <= kMaxCount))
                return Fail(pstrWhy, f.strSacPath + " changed while it was indexed");
            arCounts[i] = static_cast<int32_t>(d);
        }
        return WriteCounts(arCounts.data(), n, p, pstrWhy);
    };
    return sac.ReadChunks(f.nSacSamples, fnChunk, pstrWhy);
}

const char* IndexNotRegularText(mode_t nMode)
{
    return S_ISFIFO(nMode)   ? "a FIFO"
           : S_ISSOCK(nMode) ? "a socket"
           : S_ISCHR(nMode)  ? "a character device"
           : S_ISBLK(nMode)  ? "a block device"
                             : "not a regular file";
}

// The first kSniffBytes of a file (fewer when it is shorter) into ar: the
// count; 0 when it cannot be read; -1 when it is not a regular file, found
// without waiting on it (a FIFO opened blocking waits for a writer).
static ssize_t ReadHead(const std::string& strPath, char (&ar)[kSniffBytes])
{
    int fd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    ssize_t n = 0;  // a file that cannot be read: nothing to sniff
    // A failed pread gives 0 rather than -1, so a read error is not taken for a non-regular file;
    // a failed fstat also gives 0.
    if (fstat(fd, &st) == 0) n = S_ISREG(st.st_mode) ? std::max<ssize_t>(pread(fd, ar, sizeof ar, 0), 0) : -1;
    close(fd);
    return n;
}

IndexKind IndexSniff(const std::string& strPath)
{
    char ar[kSniffBytes];
    ssize_t n = ReadHead(strPath, ar);
    if (n < 0) return IndexKind::kNotRegular;
    SacHeader hdr;
    bool bSwapped;
    // SAC needs a whole header. A shorter file can still be miniSEED, and the miniSEED detector is
    // given only the bytes that were read.
    if (n == kSniffBytes && SacDecode(ar, &hdr, &bSwapped)) return IndexKind::kSac;
    if (MseedDetect(ar, static_cast<int>(n))) return IndexKind::kMseed;
    return IndexKind::kOther;
}

// The row of a SAC file converted once: its samples x dFactor, read again
// from strPath when the file is written.
static void AddSacConverted(IndexPlan* pPlan, IndexRow row, const std::string& strPath, double dFactor,
                            std::size_t n)
{
    row.strCPath = RunPath(row.strCPath, 1);
    IndexConverted f;
    f.strCPath = row.strCPath;
    f.strSacPath = strPath;
    f.dSacFactor = dFactor;
    f.nSacSamples = n;
    AddConverted(pPlan, row, std::move(f), n);
}

// The samples are read a chunk at a time, twice when converted (here to
// check them, then when written): a SAC file may be larger than memory.
bool IndexReadSac(const std::string& strDataDir, const std::string& strCPath, double dScale, bool bConvert,
                  IndexPlan* pPlan, std::string* pstrWhy)
{
    std::string strPath = strDataDir + "/" + strCPath;
    CSacFile sac;
    if (!sac.Open(strPath, pstrWhy) || !CheckSacHeader(sac.Header(), sac.FileBytes(), pstrWhy)) return false;
    const SacHeader& hdr = sac.Header();
    bool bSwapped = sac.Swapped();
    std::size_t n = static_cast<std::size_t>(hdr.arI[kSacINpts]);
    SacScan scan;
    double dFactor = 1.0;
    if (!ScanSac(&sac, n, &scan, pstrWhy) || !SacFactor(scan, n, dScale, &dFactor, pstrWhy)) return false;
    bool bScaled = scan.nFrac < n;
    pPlan->arSites.push_back(SacSite(hdr));
    IndexRow row = SacRow(hdr, strCPath);
    // Whole counts are served in place, in either byte order. The one exception is a big-endian
    // file under --convert, which is rewritten; a little-endian file is served in place even with
    // --convert.
    if (!bScaled && (!bSwapped || !bConvert)) {
        pPlan->strKind = bSwapped ? "SAC big-endian, served in place" : "SAC little-endian, served in place";
        row.nDataType = bSwapped ? kFloat32BE : kFloat32;
        pPlan->nSamples += n;
        pPlan->arRows.push_back(row);
        return true;
    }
    pPlan->strKind = bScaled ? "SAC with samples x " + std::to_string(dScale) + ", converted once"
                             : "SAC big-endian, converted once";
    // Scaled counts carry calib 1/dScale, so that stored value x calib gives back the original:
    // --scale 1000 stores 2.5 as 2500 with calib 0.001.
    if (bScaled) {
        row.bCalib = true;
        row.dCalib = 1.0 / dScale;
    }
    AddSacConverted(pPlan, row, strPath, dFactor, n);
    return true;
}

namespace {

// The samples of one decoded trace as counts.
bool TraceCounts(const MseedTrace& trace, double dScale, std::vector<int32_t>* pOut, bool* pbScaled,
                 std::string* pstrWhy)
{
    *pbScaled = false;
    // Integer traces are taken as they are and never scaled; only traces whose samples are in
    // arValues go through ToCounts.
    if (trace.bInts) {
        *pOut = trace.arInts;
        return true;
    }
    return ToCounts(trace.arValues.data(), trace.arValues.size(), dScale, pOut, pbScaled, pstrWhy);
}

bool ConvertMseed(const std::string& strDataDir, const std::string& strCPath, double dScale, IndexPlan* pPlan,
                  std::string* pstrWhy)
{
    std::vector<MseedTrace> arTraces;
    if (!MseedReadTraces(strDataDir + "/" + strCPath, &arTraces, pstrWhy)) return false;
    std::size_t nRun = 0;
    bool bAnyScaled = false;
    for (const MseedTrace& t : arTraces) {
        std::vector<int32_t> arCounts;
        bool bScaled = false;
        // Every trace needs at least one sample and a rate above 0; the negated test also refuses
        // a NaN rate.
        if (t.Samples() == 0 || !(t.dSpS > 0))
            return Fail(pstrWhy, "wrong header: a trace without samples or rate");
        if (!TraceCounts(t, dScale, &arCounts, &bScaled, pstrWhy)) return false;
        IndexRow row;
        row.strSta = t.strSta;
        row.strChan = t.strChan;
        row.strLoc = t.strLoc;
        row.strNet = t.strNet;
        row.dTBegin = t.dTBegin;
        row.dSpS = IndexSnapRate(t.dSpS);
        row.dTQty = arCounts.size() / row.dSpS;
        // Runs are numbered from 1, in the order MseedReadTraces returned the traces.
        row.strCPath = RunPath(strCPath, ++nRun);
        row.bCalib = bScaled;
        row.dCalib = bScaled ? 1.0 / dScale : 0.0;
        row.dCalper = 0.0;
        bAnyScaled = bAnyScaled || bScaled;
        pPlan->arSites.push_back(IndexSite{row.strNet, row.strSta, false, 0, 0, 0});
        IndexConverted f;
        f.strCPath = row.strCPath;
        f.arSamples = std::move(arCounts);
        std::size_t nSamples = f.arSamples.size();
        AddConverted(pPlan, row, std::move(f), nSamples);
    }
    // nRun counts the traces that became rows, so a file with no traces is refused here.
    if (nRun == 0) return Fail(pstrWhy, "wrong header: no records");
    pPlan->strKind = std::string("miniSEED, decoded once") +
                     (bAnyScaled ? " with samples x " + std::to_string(dScale) : "");
    return true;
}

// Lists only the counts above zero, separated by commas. Two gaps and one change of channel give
// "2 gap(s), 1 change(s) of channel"; the result is "" when nothing split the file.
std::string SplitText(const MseedScanNotes& n)
{
    std::string str;
    auto add = [&](int nCount, const char* pszWhat) {
        if (nCount > 0) str += (str.empty() ? "" : ", ") + std::to_string(nCount) + " " + pszWhat;
    };
    add(n.nGaps, "gap(s)");
    add(n.nOverlaps, "overlap(s) or records out of order");
    add(n.nRateChanges, "change(s) of rate or record length");
    add(n.nInterleaved, "change(s) of channel");
    add(n.nNoSamples, "record(s) without samples skipped");
    if (n.nPartBytes > 0)
        str += (str.empty() ? "" : ", ") + std::to_string(n.nPartBytes) +
               " bytes of a record not yet whole left for later";
    return str;
}

IndexRow RecordRunRow(const MseedRecordRun& r, const std::string& strCPath)
{
    IndexRow row{};
    row.strSta = r.strSta;
    row.strChan = r.strChan;
    row.strLoc = r.strLoc;
    row.strNet = r.strNet;
    // The start is converted from microseconds to seconds.
    row.dTBegin = static_cast<double>(r.nStartUs) / 1e6;
    row.dSpS = IndexSnapRate(r.dSpS);
    row.dTQty = r.nSamples / row.dSpS;
    row.nDataType = kMseed2Records;
    // The byte offset of the run within the file. IndexReadMseed refuses any offset above kMaxFoff
    // before it keeps this row.
    row.nFoff = static_cast<long>(r.nFoff);
    row.strCPath = strCPath;
    row.bCalib = false;
    return row;
}

}  // namespace

bool IndexReadMseed(const std::string& strDataDir, const std::string& strCPath, double dScale, bool bConvert,
                    IndexPlan* pPlan, std::string* pstrWhy, const MseedScanHow& how)
{
    // --convert always decodes the whole file into converted runs and skips the in-place scan.
    if (bConvert) return ConvertMseed(strDataDir, strCPath, dScale, pPlan, pstrWhy);
    std::vector<MseedRecordRun> arRuns;
    MseedScanNotes notes;
    bool bWhole = true;
    if (!MseedScanRuns(strDataDir + "/" + strCPath, &arRuns, &notes, &bWhole, pstrWhy, how)) return false;
    // When reading on from how.nFrom, float records that are not whole counts refuse the file,
    // even with --scale.
    if (!bWhole && how.nFrom > 0) return Fail(pstrWhy, "changed: float records that are not whole counts");
    // Otherwise --scale turns the in-place scan into a full conversion with scaled counts.
    if (!bWhole && dScale != 0.0) return ConvertMseed(strDataDir, strCPath, dScale, pPlan, pstrWhy);
    if (!bWhole)
        return Fail(pstrWhy,
                    "samples are not whole counts (float records hold fractions); the wire carries "
                    "whole counts, so they would arrive cut to integers; give --scale F to store them "
                    "x F with calib 1/F");
    if (arRuns.empty()) return Fail(pstrWhy, "wrong header: no records");
    for (const MseedRecordRun& r : arRuns) {
        // Each run's offset must fit the signed 32-bit foff column. Converted files start at
        // offset 0, which is why the message suggests --convert.
        if (r.nFoff > kMaxFoff)
            return Fail(pstrWhy, "a record lies beyond byte " + std::to_string(kMaxFoff) +
                                     ", past what the index's foff holds; give --convert");
        pPlan->arRows.push_back(RecordRunRow(r, strCPath));
        pPlan->arSites.push_back(IndexSite{r.strNet, r.strSta, false, 0, 0, 0});
        pPlan->nSamples += static_cast<std::size_t>(r.nSamples);
    }
    pPlan->strKind = how.nFrom > 0
                         ? "miniSEED, served in place, read on from byte " + std::to_string(how.nFrom)
                         : "miniSEED, served in place";
    pPlan->strSplits = SplitText(notes);
    pPlan->nResume = notes.nResume;
    return true;
}

namespace {

std::string RowName(const IndexRow& r)
{
    return SeedIdText(SeedId{r.strNet, r.strSta, r.strLoc, r.strChan});
}

}  // namespace

void IndexKeepLocation(IndexPlan* pPlan, const std::string& strLoc, std::vector<std::string>* pSkipped)
{
    // The kept plan starts as a copy, so fields other than rows, files, sites and nSamples (such
    // as the kind, the splits and the resume point) carry over.
    IndexPlan kept = *pPlan;
    kept.arRows.clear();
    kept.arFiles.clear();
    kept.arSites.clear();
    kept.nSamples = 0;
    std::set<std::string> skipped;
    for (const IndexRow& r : pPlan->arRows) {
        if (r.strLoc != strLoc) {
            // Each dropped channel is reported once, in the order it was first met.
            if (skipped.insert(RowName(r)).second) pSkipped->push_back(RowName(r));
            continue;
        }
        kept.arRows.push_back(r);
        // nSamples is recomputed from each kept row's duration x rate, rounded: 25 s at 40/s gives
        // 1000.
        kept.nSamples += static_cast<std::size_t>(std::llround(r.dTQty * r.dSpS));
        // Converted files follow their rows, matched by path. A plan served in place has no
        // converted files, so nothing is copied for it.
        for (const IndexConverted& f : pPlan->arFiles)
            if (f.strCPath == r.strCPath) kept.arFiles.push_back(f);
    }
    // A site is kept when any kept row has its network and station; sites keep their original
    // order.
    for (const IndexSite& site : pPlan->arSites)
        for (const IndexRow& r : kept.arRows)
            if (r.strNet == site.strNet && r.strSta == site.strSta) {
                kept.arSites.push_back(site);
                break;
            }
    *pPlan = std::move(kept);
}

bool IndexReadPlain(const std::string& strDataDir, const std::string& strCPath, const IndexPlainRun& plain,
                    IndexPlan* pPlan, std::string* pstrWhy)
{
    // Only fixed-width sample types can be counted from the file size.
    if (!IsFixedWidthDataType(plain.nDataType))
        return Fail(pstrWhy, "unknown encoding: datatype " + std::to_string(plain.nDataType));
    const int nWidth = GetDataLen(plain.nDataType);
    struct stat st;
    if (stat((strDataDir + "/" + strCPath).c_str(), &st) != 0) return Fail(pstrWhy, std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return Fail(pstrWhy, std::string(IndexNotRegularText(st.st_mode)) + ", not a file of samples");
    // The samples fill the file from nFoff to its end: a 4008-byte file with nFoff 8 and 4-byte
    // samples holds 1000 samples. A negative offset, an offset at or past the end, or a leftover
    // partial sample refuses the file.
    long long nBytes = static_cast<long long>(st.st_size) - plain.nFoff;
    if (plain.nFoff < 0 || nBytes <= 0 || nBytes % nWidth != 0)
        return Fail(pstrWhy, "truncated: " + std::to_string(nBytes) +
                                 " bytes after the offset are not a whole number of " +
                                 std::to_string(nWidth) + "-byte samples");
    std::size_t n = static_cast<std::size_t>(nBytes / nWidth);
    IndexRow row{plain.strSta, plain.strChan,  plain.strLoc,    plain.strNet, plain.dTBegin,
                 plain.dSpS,   n / plain.dSpS, plain.nDataType, plain.nFoff,  strCPath,
                 plain.bCalib, plain.dCalib,   plain.dCalper};
    pPlan->strKind = "plain sample file";
    pPlan->arRows.push_back(row);
    pPlan->arSites.push_back(IndexSite{plain.strNet, plain.strSta, false, 0, 0, 0});
    // nSamples is set here, not added to as the other readers do.
    pPlan->nSamples = n;
    return true;
}

void IndexFoldNames(IndexPlan* pPlan)
{
    for (IndexRow& r : pPlan->arRows)
        for (std::string* p : {&r.strNet, &r.strSta, &r.strLoc, &r.strChan}) *p = NameSeedUpper(*p);
    for (IndexSite& site : pPlan->arSites)
        for (std::string* p : {&site.strNet, &site.strSta}) *p = NameSeedUpper(*p);
}

namespace {

// The first code of the row that SEED cannot hold ("" when none). A file
// that gives no network passes: SAC files often leave knetwk undefined, and
// the row then keeps the empty network.
std::string CodeFault(const IndexRow& r)
{
    std::string str = r.strNet.empty() ? "" : NameSeedFault(SeedCode::kNetwork, r.strNet);
    if (str.empty()) str = NameSeedFault(SeedCode::kStation, r.strSta);
    if (str.empty()) str = NameSeedFault(SeedCode::kLocation, r.strLoc);
    if (str.empty()) str = NameSeedFault(SeedCode::kChannel, r.strChan);
    return str;
}

bool PathServable(const std::string& str)
{
    // Control bytes, DEL and backslash make a path unservable, and so does an empty path; bytes of
    // 0x80 and above pass.
    for (unsigned char c : str)
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    return !str.empty();
}

bool TimeOnWire(double d)
{
    // NaN, infinities and any magnitude beyond XFER_TIME_MAX cannot be sent.
    return std::isfinite(d) && std::fabs(d) <= XFER_TIME_MAX;
}

bool CheckTimes(const IndexRow& r, std::string* pstrWhy)
{
    // Both the start and the end (start + duration) must fit on the wire.
    if (!TimeOnWire(r.dTBegin) || !TimeOnWire(r.dTBegin + r.dTQty))
        return Fail(pstrWhy, "wrong header: start time " + std::to_string(r.dTBegin) +
                                 " is not a time the wire carries (up to 2038-01-19)");
    // Negative times pass the range check, so they are refused separately, with the start shown as
    // readable text.
    if (r.dTBegin < 0.0)
        return Fail(pstrWhy, "before 1970: a run starts at " + FormatTimeText(r.dTBegin, 3) +
                                 ", and the wire carries no time before 1970-01-01");
    return true;
}

}  // namespace

bool IndexCheckPlan(const IndexPlan& plan, std::string* pstrWhy)
{
    // The first fault stops the check. Within each row the codes are checked first, then the path,
    // the rate, the sample count and the times.
    for (const IndexRow& r : plan.arRows) {
        std::string strFault = CodeFault(r);
        if (!strFault.empty()) return Fail(pstrWhy, "name refused: " + strFault);
        if (!PathServable(r.strCPath))
            return Fail(pstrWhy, "name the server cannot serve: the path holds '\\' or a control character");
        // The negated test also refuses a NaN rate.
        if (!(r.dSpS >= kMinSpS && r.dSpS <= kMaxSpS))
            return Fail(pstrWhy,
                        "wrong header: rate " + std::to_string(r.dSpS) + " samples/s is outside 1e-6 to 1e6");
        // Each row must hold at least one sample once duration x rate is rounded.
        if (!(std::llround(r.dTQty * r.dSpS) >= 1)) return Fail(pstrWhy, "wrong header: no samples");
        if (!CheckTimes(r, pstrWhy)) return false;
    }
    return true;
}
