// What one archive file becomes in the file index: the filelist rows, the
// 32-bit sample files to write first (for sources the server cannot read in
// place), and the site values the file carries. Used by rurerorov-index.
//
// The server reads plain sample files and miniSEED records where they lie,
// and the wire carries whole counts (every sample is truncated to a 32-bit
// integer), so by default:
//   SAC, whole counts                 -> served in place (datatype 3 or 7, foff 632)
//   miniSEED, whole counts            -> served in place (datatype 9), one row
//                                        per run of records (mseedin.h)
//   samples not whole counts          -> refused; with a scale F converted to
//                                        round(sample x F), calib 1/F
// and when converting (bConvert):
//   SAC, big-endian                   -> converted once to int32 LE
//   miniSEED                          -> decoded with libmseed, one int32 LE
//                                        file per continuous run
//   plain sample file                 -> one row from the caller's values
//
// Thread-safety: plain functions on the caller's values; libmseed's messages
// are kept per thread (see mseedout.h). Nothing here prints.
#ifndef RR_INDEX_INDEXSOURCE_H
#define RR_INDEX_INDEXSOURCE_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/mseedin.h"

// Suffix of the converted files: SOURCE.runN.i32, N from 1.
const char* const kIndexRunInfix = ".run";
const char* const kIndexRunSuffix = ".i32";

// One row of filelist.
struct IndexRow {
    std::string strSta, strChan;
    std::string strLoc;    // location code of the source ("" when none)
    std::string strNet;    // network code of the source ("" when none)
    double dTBegin;        // epoch seconds UTC of the first sample
    double dSpS;           // samples per second
    double dTQty;          // seconds: samples / dSpS
    int nDataType;         // filelist code
    long nFoff;            // byte offset of the first sample
    std::string strCPath;  // relative to the data folder
    bool bCalib;           // calib and calper known
    double dCalib;         // nm per count (or the units the source gives)
    double dCalper;        // seconds; 0 when the source gives no period
};

struct IndexSite {
    std::string strNet;  // "" when the source gives none
    std::string strSta;
    bool bCoords;       // the source gave coordinates
    double dLat, dLon;  // degrees
    double dElev;       // metres
};

// A sample file to write (int32 little-endian, from byte 0) before the rows
// that name it go in: the samples held, or, when strSacPath is set, those of
// that SAC file x dSacFactor, rounded, read again a chunk at a time when the
// file is written (a SAC file is never held whole).
struct IndexConverted {
    std::string strCPath;
    std::vector<int32_t> arSamples;
    std::string strSacPath;       // absolute; "" when arSamples holds the samples
    double dSacFactor = 1.0;      // applied to each SAC sample before rounding
    std::size_t nSacSamples = 0;  // npts the plan was made from
};

// Writes f's samples to p (int32 little-endian). False with the reason in
// *pstrWhy: a failed write, or a SAC source that can no longer be read or no
// longer holds the samples the plan was made from.
bool IndexWriteConverted(const IndexConverted& f, std::FILE* p, std::string* pstrWhy);

struct IndexPlan {
    std::string strKind;  // e.g. "SAC little-endian, served in place"
    std::vector<IndexRow> arRows;
    std::vector<IndexConverted> arFiles;
    std::vector<IndexSite> arSites;
    std::size_t nSamples = 0;  // over all rows
    std::string strSplits;     // why runs were split or records left out ("" when none)
    int64_t nResume = 0;       // miniSEED in place: byte just past the last run's last
                               // record, where a grown file is read on (0: none)
};

enum class IndexKind { kSac, kMseed, kOther, kNotRegular };

// Looks at the first bytes of the file: SAC when a header version 6 is
// found in either byte order, miniSEED when libmseed finds a record header.
// kNotRegular for a FIFO, a device or a socket, found without waiting on it
// (the path is opened without blocking); kOther for the rest, a file that
// cannot be opened included.
IndexKind IndexSniff(const std::string& strPath);

// What a file that is not regular is, for the line that leaves it alone:
// "a FIFO", "a socket", "a character device", "a block device" or "not a
// regular file".
const char* IndexNotRegularText(mode_t nMode);

// Reads the SAC or miniSEED file strDataDir + "/" + strCPath. dScale is the
// factor for samples that are not whole counts (0: refuse such files); such
// files are converted. bConvert converts every file as described above.
// Returns false with a phrase in *pstrWhy ("truncated: ...", "wrong header:
// ...", "unknown encoding ...", "samples are not whole counts ...", "sample N
// is not a number", "not a regular file"). A SAC file is read a chunk of
// kSacChunkSamples at a time and never held whole; its converted samples are
// read again when written (IndexWriteConverted).
bool IndexReadSac(const std::string& strDataDir, const std::string& strCPath, double dScale, bool bConvert,
                  IndexPlan* pPlan, std::string* pstrWhy);
// A miniSEED file served in place is read as how says (MseedScanRuns): its
// headers only, or every record decoded (bVerify); from the start, or from
// where an earlier pass left off, the run read last coming first in the
// plan, extended. A resumed read of float records that are not whole
// counts fails with "changed: ..." (such a file is converted whole).
bool IndexReadMseed(const std::string& strDataDir, const std::string& strCPath, double dScale, bool bConvert,
                    IndexPlan* pPlan, std::string* pstrWhy, const MseedScanHow& how = MseedScanHow());

// Keeps only the plan's rows at location strLoc (the --location filter),
// with their converted files and the sites that still have a row. Every
// channel dropped is named once in *pSkipped, as "NET.STA.LOC.CHA".
void IndexKeepLocation(IndexPlan* pPlan, const std::string& strLoc, std::vector<std::string>* pSkipped);

// Puts the plan's codes (network, station, location, channel) and its
// sites' stations in upper case, as SEED writes them; the server compares
// them without regard to case, so a lower-case file names the same channel.
void IndexFoldNames(IndexPlan* pPlan);

// Rows the server can serve and the wire can carry: times finite, from
// 1970-01-01 (the wire carries no earlier time) to XFER_TIME_MAX at both
// ends, 1e-6 <= rate <= 1e6, at least one sample; codes SEED can hold
// (NameSeedFault: station 1 to 5, channel 1 to 3, location 0 to 2, a
// network, when the file gives one, 1 to 2 letters A-Z or digits), which
// keeps every face's format (JSON, XML, text, URLs, the STATIONS line,
// miniSEED) whole; cpath without '\\' or control characters. Expects
// IndexFoldNames to have run. False with the first fault in *pstrWhy
// ("wrong header: ...", "before 1970: ...", "name the server cannot
// serve: ...").
bool IndexCheckPlan(const IndexPlan& plan, std::string* pstrWhy);

// A plain sample file described by the caller.
struct IndexPlainRun {
    std::string strNet, strLoc;  // "" unless given (--net, --loc)
    std::string strSta, strChan;
    double dSpS = 0;     // samples per second
    double dTBegin = 0;  // epoch seconds UTC of the first sample
    int nDataType = -1;  // filelist code: 0 i8, 1 i16 LE, 2 i32 LE, 3 f32 LE, 5 u16 LE, 6 i32 BE
    long nFoff = 0;      // bytes before the first sample
    bool bCalib = false;
    double dCalib = 0, dCalper = 0;
};

// One row for the whole file from byte nFoff on; false when the file cannot
// be read, the code is unknown or the bytes are not a whole number of samples.
bool IndexReadPlain(const std::string& strDataDir, const std::string& strCPath, const IndexPlainRun& plain,
                    IndexPlan* pPlan, std::string* pstrWhy);

// The rate a header gives, snapped to the whole number (or whole period) it
// stands for when within 1e-4 of it: 1/0.025f is 40.
double IndexSnapRate(double dSpS);

#endif
