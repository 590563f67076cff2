// What one archive file becomes in the file index: the filelist rows, the
// 32-bit sample files to write first (for sources the server cannot read in
// place), and the site values the file carries. Used by rurerorov-index.
//
// The server reads plain sample files only, and the wire carries whole
// counts (every sample is truncated to a 32-bit integer), so:
//   SAC, little-endian, whole counts  -> served in place (datatype 3, foff 632)
//   SAC, big-endian                   -> converted once to int32 LE
//   SAC, samples not whole counts     -> refused; with a scale F converted to
//                                        round(sample x F), calib 1/F
//   miniSEED                          -> decoded with libmseed, one int32 LE
//                                        file per continuous run
//   plain sample file                 -> one row from the caller's values
//
// Thread-safety: plain functions on the caller's values; libmseed's messages
// are kept per thread (see mseedout.h). Nothing here prints.
#ifndef RR_INDEX_INDEXSOURCE_H
#define RR_INDEX_INDEXSOURCE_H

#include <cstdint>
#include <string>
#include <vector>

// Suffix of the converted files: SOURCE.runN.i32, N from 1.
const char* const kIndexRunInfix = ".run";
const char* const kIndexRunSuffix = ".i32";

// One row of filelist.
struct IndexRow {
    std::string strSta, strChan;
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
    std::string strSta;
    bool bCoords;       // the source gave coordinates
    double dLat, dLon;  // degrees
    double dElev;       // metres
};

// A sample file to write (int32 little-endian, from byte 0) before the rows
// that name it go in.
struct IndexConverted {
    std::string strCPath;
    std::vector<int32_t> arSamples;
};

struct IndexPlan {
    std::string strKind;  // e.g. "SAC little-endian, served in place"
    std::vector<IndexRow> arRows;
    std::vector<IndexConverted> arFiles;
    std::vector<IndexSite> arSites;
    std::size_t nSamples = 0;  // over all rows
};

enum class IndexKind { kSac, kMseed, kOther };

// Looks at the first bytes of the file: SAC when a header version 6 is
// found in either byte order, miniSEED when libmseed finds a record header.
IndexKind IndexSniff(const std::string& strPath);

// Reads the SAC or miniSEED file strDataDir + "/" + strCPath. dScale is the
// factor for samples that are not whole counts (0: refuse such files).
// Returns false with a phrase in *pstrWhy ("truncated: ...", "wrong header:
// ...", "unknown encoding ...", "samples are not whole counts ...").
bool IndexReadSac(const std::string& strDataDir, const std::string& strCPath, double dScale, IndexPlan* pPlan,
                  std::string* pstrWhy);
bool IndexReadMseed(const std::string& strDataDir, const std::string& strCPath, double dScale,
                    IndexPlan* pPlan, std::string* pstrWhy);

// A plain sample file described by the caller.
struct IndexPlainRun {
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
