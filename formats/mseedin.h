// miniSEED 2 files read through libmseed: the continuous runs of a file,
// decoded, for those who convert an archive file into plain samples; and
// the runs of records found from their headers, for the indexer, which
// decodes samples only when asked to verify them.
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

// What a scan found besides the runs: why runs were split, what was left
// out, and where a later scan of the grown file goes on.
struct MseedScanNotes {
    int nGaps = 0;           // a record began after the expected time
    int nOverlaps = 0;       // a record began before it (overlap, or out of order)
    int nRateChanges = 0;    // the rate or the record length changed
    int nInterleaved = 0;    // another channel's record came between
    int nNoSamples = 0;      // records without samples or rate, skipped
    int64_t nPartBytes = 0;  // bytes of a last record not yet whole, left for later
    int64_t nResume = 0;     // byte just past the last run's last record (0: no run):
                             // where a record appended later would continue it
    int64_t nDecoded = 0;    // records whose samples were decoded
    int64_t nOursRead = 0;   // records whose header our own reader read
                             // (MseedReadFixedHead), not msr_unpack
};

// How a scan reads a file, and where it begins.
struct MseedScanHow {
    // Decode every record, and refuse the file when any does not decode to
    // the count its header gives (a corrupted frame, a count its frames
    // cannot hold). Otherwise only the headers are read: the records of
    // float encodings alone are decoded, to learn whether they hold whole
    // counts.
    bool bVerify = false;
    // A file scanned before up to byte nFrom (MseedScanNotes::nResume):
    // the scan reads from there, and the run whose first record lies at
    // nRunFoff, of nRunSamples samples and ending at nFrom, comes first in
    // the runs, extended by the records that continue it. nRunFoff -1: no
    // run to extend.
    int64_t nFrom = 0;
    int64_t nRunFoff = -1;
    int64_t nRunSamples = 0;
};

// Bytes a scan reads at a time.
const int64_t kMseedScanBlockBytes = 1 << 20;

// Most records that disagree with their frames named in a verifying
// scan's reason; the others are counted.
const int kMseedVerifyNamed = 3;

// Scans the records of a file into runs, in file order, the file read
// sequentially in blocks of kMseedScanBlockBytes. Every record's header is
// checked against its data area (MseedDataAreaHolds); with how.bVerify
// every record is decoded too. False with a phrase in *pstrWhy: "wrong
// header: ..." (no record at a position, no record length given), "bad
// record: ..." (a count its data area cannot hold; with bVerify the records
// that do not decode to their count, up to kMseedVerifyNamed of them, each
// with the byte it begins at and libmseed's word on it, and how many in
// all), "unknown encoding: ..." (an encoding other than Steim-1, Steim-2,
// int16, int32, float32, float64), "cannot read: ..." (as MseedReadTraces),
// "changed: ..." (how.nRunFoff holds no record whose run can end at
// how.nFrom: the file is not the one scanned before). *pbWhole false when a
// float record holds a sample that is not a whole count.
bool MseedScanRuns(const std::string& strPath, std::vector<MseedRecordRun>* pRuns, MseedScanNotes* pNotes,
                   bool* pbWhole, std::string* pstrWhy, const MseedScanHow& how = MseedScanHow());

#endif
