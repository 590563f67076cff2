// miniSEED 2 files read through libmseed: the continuous runs of a file,
// decoded, for those who convert an archive file into plain samples.
//
// Thread-safety: plain functions on the caller's values; libmseed's own
// messages are caught and kept per thread, never printed (mseedrecord.h,
// whose catch the writer, mseedout.h, shares).
#ifndef RR_FORMATS_MSEEDIN_H
#define RR_FORMATS_MSEEDIN_H

#include <cstdint>
#include <string>
#include <vector>

#include "formats/mseedrecord.h"

// The shortest record libmseed detects, bytes.
const int kMseedMinDetectBytes = 128;

// One continuous run: records of one channel that follow each other within
// half a sample, as libmseed joins them (within its own tolerance of rate,
// whatever their length and order in the file).
struct MseedTrace {
    std::string strNet, strSta, strLoc, strChan;
    double dTBegin = 0;            // epoch seconds UTC of the first sample
    double dSpS = 0;               // samples per second as the records give it
    bool bInts = false;            // integer encodings: arInts; float ones: arValues
    std::vector<int32_t> arInts;   // the samples of an integer encoding
    std::vector<double> arValues;  // the samples of a float encoding
    std::size_t Samples() const { return bInts ? arInts.size() : arValues.size(); }
};

// True when the n bytes at p begin with a miniSEED 2 record header.
bool MseedDetect(const char* p, int n);
// Station, location ("" when none) and channel of the record header at p;
// false when the n bytes are not a record header.
bool MseedFirstChannel(const char* p, int n, std::string* pstrSta, std::string* pstrLoc,
                       std::string* pstrChan);

// Decodes every record of the file into traces, ordered by channel and
// start time. No record is decoded before its header is checked against its
// data area (MseedDataAreaHolds). False with a phrase in
// *pstrWhy: "unknown encoding: ..." (text records included), "wrong header:
// ...", "bad record: ..." (a count its data area cannot hold, or a record
// that does not decode to its count; with the byte it begins at),
// "cannot read: ..." (missing, or not a regular file: a FIFO is refused, not
// waited on). Traces of an empty file: none, and true.
bool MseedReadTraces(const std::string& strPath, std::vector<MseedTrace>* pTraces, std::string* pstrWhy);

// One run of records where they lie: records back to back in the file,
// each continuing the run (MseedJoin: one channel, one length and rate,
// each starting within half a sample of where the one before ends).
struct MseedRecordRun {
    std::string strNet, strSta, strLoc, strChan;
    int64_t nFoff = 0;     // byte position of the first record
    int nRecLen = 0;       // bytes of every record of the run
    int64_t nRecords = 0;  // records of the run
    int64_t nStartUs = 0;  // epoch microseconds UTC of the first sample
    double dSpS = 0;       // samples per second as the records give it
    int64_t nSamples = 0;  // samples of the run
};

// What a scan found besides the runs: why runs were split, and what was
// left out.
struct MseedScanNotes {
    int nGaps = 0;           // a record began after the expected time
    int nOverlaps = 0;       // a record began before it (overlap, or out of order)
    int nRateChanges = 0;    // the rate or the record length changed
    int nInterleaved = 0;    // another channel's record came between
    int nNoSamples = 0;      // records without samples or rate, skipped
    int64_t nPartBytes = 0;  // bytes of a last record not yet whole, left for later
};

// Scans the record headers of a file into runs, in file order. Every record
// is decoded: one that does not decode to the count its header gives fails
// the whole scan; records of float encodings tell whether they hold whole
// counts (*pbWhole false when any does not). False with a phrase in *pstrWhy:
// "wrong header: ..." (no record at a position, no record length given),
// "bad record: ..." (a count its data area cannot hold, checked before the
// record is decoded, or a record that does not decode to its count),
// "unknown encoding: ..." (an encoding other than Steim-1, Steim-2, int16,
// int32, float32, float64), "cannot read: ..." (as MseedReadTraces).
bool MseedScanRuns(const std::string& strPath, std::vector<MseedRecordRun>* pRuns, MseedScanNotes* pNotes,
                   bool* pbWhole, std::string* pstrWhy);

#endif
