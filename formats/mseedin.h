// miniSEED 2 files read through libmseed: the continuous runs of a file,
// decoded, for those who convert an archive file into plain samples.
//
// Thread-safety: plain functions on the caller's values; libmseed's own
// messages are caught (once per process) and kept per thread, never printed.
// The writer (mseedout.h) shares the same catch.
#ifndef RR_FORMATS_MSEEDIN_H
#define RR_FORMATS_MSEEDIN_H

#include <cstdint>
#include <string>
#include <vector>

// The shortest record libmseed detects, bytes.
const int kMseedMinDetectBytes = 128;

// One continuous run: records of one channel that follow each other within
// half a sample, as libmseed joins them.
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
// start time. False with a phrase in *pstrWhy: "unknown encoding: ..." (text
// records included), "wrong header: ...", "bad record: ...". Traces of an
// empty file: none, and true.
bool MseedReadTraces(const std::string& strPath, std::vector<MseedTrace>* pTraces, std::string* pstrWhy);

// Routes libmseed's messages to the calling thread's MseedLibMessage; any
// thread, at most once in effect.
void MseedCatchLibMessages();
// The last message libmseed gave on this thread ("" once cleared).
std::string& MseedLibMessage();

#endif
