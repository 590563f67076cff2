// Runs of miniSEED 2 records served where they lie (sample encoding
// kMseed2Records of DataFile.h).
//
// A run is records of equal length, back to back in one file from byte
// nFoff on, of one channel at one rate, each record continuing the one
// before within half a sample. Sample k of the run is at dTBegin + k / dSpS.
// The record holding a sample is found by binary search over record start
// times (each probe reads one record header), from a record already known
// to start at or before it when the caller has one (the plan of a window
// finds the record of its first sample, and the reads of the window start
// there without searching again), then records are read in spans
// of at most 64 KiB, one pread each, and decoded one at a time by the
// record reader (formats/mseedrecord.h: plain headers and Steim frames by
// our own code, everything else by libmseed), so memory stays one span
// whatever the window.
// Only whole records are read: a record cut off by the end of the file, a
// record that does not continue the run (MseedJoin, formats/mseedrecord.h:
// another channel, rate or record length, a gap, an overlap), or one whose
// data area cannot hold the samples its header counts (MseedDataAreaHolds),
// ends the run there. No sample from outside the run is given, and no
// record is decoded before its header is checked. Records are read through
// CMseedRecordFile, at most kMseedReadMaxRecLen bytes each.
//
// Every function opens the file for the call only, through OpenDataFile
// (store/DataFile.h); any thread; none logs.
#ifndef RR_STORE_MSEEDRUN_H
#define RR_STORE_MSEEDRUN_H

#include <cstdint>
#include <string>

struct MseedRunRef {
    const char* pszFile;     // the data file's path
    const char* pszDataDir;  // the data folder it must lie in ("" the root)
    int64_t nFoff;           // byte position of the run's first record
    double dTBegin;          // epoch seconds UTC of the run's first sample
    double dSpS;             // samples per second (> 0)
    int64_t nRecHint;        // a record (counted from nFoff, each of the run's
                             // length) at or before the one holding the first
                             // sample asked for; 0 when none is known. A hint
                             // that is not such a record (the file changed) is
                             // ignored: the search starts from record 0.
};

// How many of the run's samples nFirst .. nFirst + nMax - 1 the file holds
// (nMax when all of them). -1 when the file cannot be opened or holds no
// miniSEED record of known length at nFoff, with *pstrWhy (when given) set
// to one line naming the file (OpenDataFile's, or "Cannot open data file
// <file>"). *pnRecFirst (when given) gets the record holding sample nFirst
// (or the last of the run before it): a hint for reading from nFirst on.
int64_t MseedRunSamplesOnFile(const MseedRunRef& run, int64_t nFirst, int64_t nMax,
                              int64_t* pnRecFirst = nullptr, std::string* pstrWhy = nullptr);

// Decodes the run's samples nFirst .. nFirst + nCount - 1 into pOut (room
// for nCount) as floats (integers converted as a plain int32 file's are).
// Returns the samples decoded, fewer when the run ends on file first; -1
// as MseedRunSamplesOnFile.
int MseedRunRead(const MseedRunRef& run, int64_t nFirst, int nCount, float* pOut);

#endif
