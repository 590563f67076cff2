// Samples into miniSEED 2 records, streamed: each record is handed to the
// caller's sink as soon as it is full, so no run is ever held whole.
//
// Records are written by libmseed (headers, and 32-bit integers), the
// Steim-2 frames coded by steim.h to the same bytes: Steim-2 where every difference of the
// samples being packed fits in 30 bits, else 32-bit integers (each record
// says which), big-endian, quality 'D', with a blockette 1001 so that every
// record start is exact to the microsecond. Each run is its own trace: a new
// run, a new channel or a new rate always starts a new record; samples are
// never joined across a gap.
//
// Thread-safety: one object is used by one thread at a time; distinct
// objects are independent. libmseed's own messages are caught (once per
// process, see LastError) and never printed.
#ifndef RR_FORMATS_MSEEDOUT_H
#define RR_FORMATS_MSEEDOUT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Record lengths a caller may ask for (powers of two only).
const int kMseedMinRecLen = 256;
const int kMseedMaxRecLen = 8192;
const int kMseedDefaultRecLen = 512;
// Code widths of the fixed header.
const int kMseedNetChars = 2;
const int kMseedStaChars = 5;
const int kMseedLocChars = 2;
const int kMseedChanChars = 3;

// Receives one finished record of nLen bytes (the record length). The bytes
// are valid only during the call. Returning false stops the writer: the
// call that packed the record returns false and the object must not be
// used further except to be destroyed.
using MseedSink = std::function<bool(const char* pRec, int nLen)>;

class CMseedOut {
   public:
    // strNet (0..2 characters) and strLoc (0..2) go into every record.
    // nRecLen must satisfy MseedValidRecLen; the codes and the length are
    // checked by the first AddSamples (false with LastError).
    CMseedOut(const std::string& strNet, const std::string& strLoc, int nRecLen, MseedSink sink);
    ~CMseedOut();
    CMseedOut(const CMseedOut&) = delete;
    CMseedOut& operator=(const CMseedOut&) = delete;

    // Appends nSamples samples of szSta (1..5 characters) / szChan (1..3),
    // the first at dTStart (epoch seconds UTC, kept to the microsecond), at
    // dSpS samples per second (> 0). With bNewRun, or when the station,
    // channel or rate differ from the run being written, the current run is
    // ended first and a new one begins at dTStart; otherwise dTStart is
    // ignored and the samples continue the run. Full records go to the sink
    // at once; the rest waits for more samples or EndRun. Returns false when
    // a code or rate is not valid, libmseed fails, or the sink said stop;
    // LastError says which.
    bool AddSamples(const char* szSta, const char* szChan, double dTStart, double dSpS,
                    const int32_t* pSamples, int nSamples, bool bNewRun);

    // Packs the samples still waiting into a last, possibly part-filled
    // record of the current run and ends the run. Returns true when nothing
    // waited; false as AddSamples.
    bool EndRun();

    // Records handed to the sink so far.
    long long Records() const { return nRecords; }
    // The reason of the last false result; empty before any.
    const std::string& LastError() const { return strError; }

   private:
    bool StartRun(const char* szSta, const char* szChan, double dTStart, double dSpS);
    bool Pack(bool bFlush);
    bool PackSteim2(bool bFlush);
    void Append(const int32_t* pSamples, int nSamples);
    bool Fail(const std::string& strWhy);
    static void OnRecord(char* pRec, int nLen, void* pThis);

    std::string strNet;
    std::string strLoc;
    int nRecLen;  // bytes per record
    MseedSink sink;
    struct MSRecord_s* pMsr;              // header template of the current run
    bool bInRun;                          // a run is open
    double dSpS;                          // samples per second of the current run
    long long nRunStartUs;                // epoch microseconds UTC of the run's first sample
    long long nRunPacked;                 // samples of the run already in records
    long long nRunAdded;                  // samples of the run taken so far
    int32_t nLastAdded;                   // the last of them, for the next difference
    long long nLastWide;                  // index in the run of the last sample that differs from
                                          // its predecessor by more than 30 bits; -1 if none
    std::vector<int32_t> arPending;       // from nPendingFrom on: samples of the run not yet in a record
    std::size_t nPendingFrom;             // samples before it are packed, kept until the room is needed
    std::vector<unsigned char> arRecord;  // the Steim-2 record being written
    bool bSinkStop;                       // the sink returned false
    long long nRecords;                   // records handed out
    std::string strError;
};

// True for a power of two within kMseedMinRecLen..kMseedMaxRecLen.
bool MseedValidRecLen(int nRecLen);

#endif
