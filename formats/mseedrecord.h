// miniSEED 2 records read one at a time from a file, for every reader of
// records: the indexer's scan and decode (mseedin.h) and the server's runs
// served where they lie (store/MseedRun.h). One record length limit, one
// rule for "continues the run", one check of a header against its data
// area, and one catch of libmseed's messages live here.
//
// What is ours and what is libmseed's: record detection and length
// (ms_detect), headers of any other form than the plain one, every
// encoding but Steim, and every message are libmseed's. Ours are the
// reading of plain headers (the fixed header with blockettes 1000 and 1001,
// MseedReadFixedHead) and Steim-1/2 frames (steim.h): the hot path of reads
// in place, each held to libmseed's results by tests and fuzz targets.
//
// Archive files are hostile input: no record is decoded before its header
// is checked against its data area (MseedDataAreaHolds), since libmseed
// decodes the fixed-width encodings by the header's count alone and reads
// past the record when the count lies.
#ifndef RR_FORMATS_MSEEDRECORD_H
#define RR_FORMATS_MSEEDRECORD_H

#include <cstdint>
#include <string>
#include <vector>

// Record lengths read: miniSEED 2 allows 2^7 .. 2^20; archives use
// 512 .. 8192, and every record read must fit this bound (the lengths the
// writer offers, mseedout.h, are a narrower choice).
const int kMseedReadMaxRecLen = 1 << 16;

// Bytes a buffer handed to libmseed's msr_unpack must have past the record,
// zeroed: libmseed 2.19 reads a blockette's 4-byte header wherever the
// chain points below the record length, so up to 3 bytes past the end.
const int kMseedUnpackSlack = 8;

// What a record's header says of its data area.
struct MseedDataArea {
    int nRecLen;       // bytes of the record as its header gives them
    int nBytes;        // bytes of the record in hand
    int nDataOffset;   // byte of the record where its data begin
    int nEncoding;     // SEED data encoding code (blockette 1000; -1 none)
    int64_t nSamples;  // samples the header counts
};

// Whether the record's data area, from its data offset to its record
// length, holds the samples its header counts at the encoding's width
// (Steim-1 and Steim-2: at most 4 and 7 samples per data word of its 64-byte
// frames), and the record length is no more than the bytes in hand. A
// record without samples passes; one of an encoding of no known width does
// not. False with *pstrWhy (when given) saying what lies, e.g. "the header
// counts 414 samples of int32, its data area holds 114 (456 bytes from byte
// 56)". Pure; any thread.
bool MseedDataAreaHolds(const MseedDataArea& area, std::string* pstrWhy = nullptr);

// True for the encodings libmseed decodes, whose width MseedDataAreaHolds
// knows. Pure; any thread.
bool MseedEncodingDecoded(int nEncoding);

// Routes libmseed's messages (a process-wide hook) to the calling thread's
// MseedLibMessage; any thread, at most once in effect. Every reader and the
// writer (mseedout.h) share this one hook; the server's reader ignores what
// it keeps.
void MseedCatchLibMessages();
// The last message libmseed gave on this thread ("" once cleared). The
// decoders report a failed integrity check (a Steim record whose last
// sample is not the one its frame gives) only this way.
std::string& MseedLibMessage();

// What a record's fixed header and blockette 1000 say of it.
struct MseedRecordHead {
    std::string strNet, strSta, strLoc, strChan;
    int64_t nStartUs = 0;  // epoch microseconds UTC of the first sample
    double dSpS = 0;       // samples per second as the record gives it
    int nRecLen = 0;       // bytes of the record as its header gives them
    int nEncoding = -1;    // SEED data encoding code (-1 none)
    int64_t nSamples = 0;  // samples the header counts
};

// The sample times of a run: sample k falls at nStartUs + k * 1e6 / dSpS.
struct MseedRunClock {
    int64_t nStartUs;  // epoch microseconds UTC of the run's first sample
    double dSpS;       // samples per second (> 0)
};

// How far a record may start from where the run's next sample falls and
// still continue the run, samples.
const double kMseedJoinSamples = 0.5;

// How a record stands to a run, by the one rule every reader applies: a
// record continues the run when it is of the run's NET.STA.LOC.CHA, of its
// first record's rate and record length, and starts within half a sample
// of where the run's next sample falls.
struct MseedJoin {
    bool bChannel = false;  // same network, station, location and channel
    bool bShape = false;    // same rate and record length
    double dOff = 0;        // samples the record starts after the run's next
                            // sample falls (negative: before it)
    bool Continues() const;
};

// The record rec against the run whose first record is first, whose sample
// times are clock, and whose next sample is number nNext (0 for the first).
// Pure; any thread.
MseedJoin MseedJoinRun(const MseedRecordHead& first, const MseedRunClock& clock, int64_t nNext,
                       const MseedRecordHead& rec);

// A record's fixed header, blockette 1000 and blockette 1001 as our own
// reader gives them (MseedReadFixedHead).
struct MseedFixedHead {
    char szNet[3] = {}, szSta[6] = {}, szLoc[3] = {}, szChan[4] = {};  // codes, trailing spaces dropped
    int64_t nStartUs = 0;        // epoch microseconds UTC of the first sample: the
                                 // start time, its correction where not applied,
                                 // blockette 1001's microseconds
    double dSpS = 0;             // samples per second, libmseed's ms_nomsamprate
    int nRecLen = 0;             // bytes, from blockette 1000
    int nEncoding = -1;          // SEED data encoding code, as libmseed keeps it (int8)
    int64_t nSamples = 0;        // samples the header counts
    int nDataOffset = 0;         // byte of the record where its data begin
    bool bDataBigEndian = true;  // the data words' order, as msr_unpack decides it
    // How the reading went, for MseedReadRepeatHead:
    int nHeadEnd = 0;           // bytes the fixed header and its blockettes span
    bool bHeadSwapped = false;  // the header is not in the host's byte order
    int nB1001Micros = 0;       // blockette 1001's microseconds (0: none)
};

// Reads the header of the record of nRecLen bytes at pRec ourselves, for the
// hot paths (the server's reads in place, the indexer's scan of headers in
// mseedin.h), where libmseed's msr_unpack of every record costs as much as
// decoding its samples. Only the plain form is read: a fixed header that
// passes MS_ISVALIDHEADER, in either byte order, codes of letters and
// digits (then spaces), blockette 1000 (its record length nRecLen, an
// encoding libmseed decodes) and at most blockette 1001 in either order,
// as many as the header counts; and libmseed's
// byte orders not forced by its environment settings. False for any other
// record, which the caller then gives to msr_unpack: what this returns for
// a record it reads is msr_unpack's (tests/formats/mseedrecord_test.cpp on
// the real recordings and changed records, and the fuzz target
// fuzz_mseed_record on arbitrary bytes, hold it there). Reads only pRec's
// nRecLen bytes. Pure; any thread.
bool MseedReadFixedHead(const char* pRec, int nRecLen, MseedFixedHead* pOut);

// Bytes of a record's start that MseedReadRepeatHead compares with the
// record before.
const int kMseedRepeatHeadBytes = 64;

// MseedReadFixedHead of the record at pRec, given the first
// kMseedRepeatHeadBytes of an earlier record pPrev and *pHead as
// MseedReadFixedHead read that record: when the two agree in every byte the
// reading depends on except the sequence number, start time and sample
// count (the records of one run do), only those are read again; else the
// whole header is. Returns and fills *pHead exactly as MseedReadFixedHead
// would (on false *pHead is of no use). Pure; any thread.
bool MseedReadRepeatHead(const char* pRec, int nRecLen, const char* pPrev, MseedFixedHead* pHead);

// The headers of a file's records read in order: each with
// MseedReadRepeatHead against the last record ours read (whose start it
// keeps), or MseedReadFixedHead, and its codes copied into the caller's
// MseedRecordHead only when they change. One per file reader; one thread.
class CMseedHeadReader {
   public:
    // Reads the header of the record of nLen bytes at p into *pHead: true
    // when ours read it and its blockettes end within nMaxHeadEnd bytes;
    // false, nothing changed (the last record read stays the one compared
    // with), when libmseed must read it.
    bool Read(const char* p, int nLen, int nMaxHeadEnd, MseedRecordHead* pHead);
    // *pHead was filled another way (libmseed): the next Read copies the
    // codes again.
    void Forget() { bCodes = false; }
    // What the last successful Read read.
    const MseedFixedHead& Fixed() const { return fixed; }

   private:
    MseedFixedHead fixed = {};
    bool bCodes = false;  // the caller's head holds fixed's codes
    bool bPrev = false;   // arPrev holds the start of the record fixed was read from
    char arPrev[kMseedRepeatHeadBytes];
};

struct MSRecord_s;  // libmseed's record

// Decodes the record whose header *ppMsr holds (from msr_unpack or
// ms_readmsr, its bytes followed by kMseedUnpackSlack zeroed bytes; nBytes
// of it in hand), after checking its header against its data area. Clears
// the thread's MseedLibMessage first: what libmseed says while decoding is
// there afterwards, including a failed integrity check of a record that
// still decodes (the indexer refuses such a record; the server serves it).
// False when the data area cannot hold the count (*pstrWhy "bad record:
// <what lies>", nothing decoded), or when libmseed fails or decodes fewer
// samples than counted (*pstrWhy left as it was). Steim-1 and Steim-2
// frames are decoded by steim.h, which gives the same samples, the same
// verdict and libmseed's own messages (unless libmseed's byte orders are
// forced by its environment settings: then libmseed decodes them); every
// other encoding by libmseed. Any thread.
bool MseedDecodeRecord(MSRecord_s** ppMsr, int nBytes, std::string* pstrWhy);

// A miniSEED file read record by record through one buffer: bytes are
// loaded in spans (one pread each), then a record's header is read where
// the bytes lie and, once checked, its samples decoded.
// One thread at a time per object.
class CMseedRecordFile {
   public:
    // No file until Open or Adopt gives one.
    CMseedRecordFile();
    ~CMseedRecordFile();
    CMseedRecordFile(const CMseedRecordFile&) = delete;
    CMseedRecordFile& operator=(const CMseedRecordFile&) = delete;

    // Opens strPath for reading without waiting on it, and keeps it only
    // when it is a regular file. False with *pstrWhy "cannot read: <system's
    // reason>" or "cannot read: not a regular file" (a FIFO, a device, a
    // folder).
    bool Open(const std::string& strPath, std::string* pstrWhy);
    // Takes over fd, opened for reading by a caller that confines where its
    // files lie (store/DataFile.h); closed by the destructor.
    void Adopt(int fd);
    // Bytes of the file when it was opened; -1 when unknown.
    int64_t Size() const { return nSize; }

    // Reads nBytes from byte nPos into the buffer (one pread; what the
    // buffer held before is gone). Returns the bytes read, 0 or less when
    // none.
    int64_t Load(int64_t nPos, int64_t nBytes);
    // Bytes the buffer holds from byte nPos on; 0 when nPos is outside it.
    int64_t Held(int64_t nPos) const;
    // The buffer's byte for file byte nPos; valid while Held(nPos) > 0 and
    // until the next Load.
    const char* At(int64_t nPos) const { return arBuf.data() + (nPos - nBufPos); }
    // The length of the record whose header the buffer holds at nPos, as
    // libmseed detects it from the bytes held: -1 when no record header
    // lies there (or fewer than the shortest record are held), 0 when one
    // does but gives no length in MINRECLEN .. kMseedReadMaxRecLen.
    int RecordLength(int64_t nPos) const;
    // Reads the header of the record of nRecLen bytes held at nPos into
    // Head(), decoding nothing: by MseedReadFixedHead (MseedReadRepeatHead
    // after a record it read), else by libmseed. False when the buffer does
    // not hold it or libmseed cannot read its header.
    bool ReadHead(int64_t nPos, int nRecLen);
    const MseedRecordHead& Head() const { return head; }
    // Whether the record ReadHead read holds the count its header gives in
    // its data area (MseedDataAreaHolds); *pstrWhy (when given) as there.
    bool HoldsItsCount(std::string* pstrWhy = nullptr) const;
    // Decodes the record ReadHead read, as MseedDecodeRecord does (Steim
    // frames of a header ours read go straight to steim.h; a record of which
    // libmseed would say anything is decoded again through it, so that the
    // verdict and the message are its own).
    bool Decode(std::string* pstrWhy = nullptr);

    // Of the record Decode decoded: whether its samples are numbers (not
    // text), whether they are all whole numbers, and samples nFrom ..
    // nFrom + n - 1 (within those decoded) as floats, integers converted as
    // a plain int32 file's are.
    bool HasNumbers() const;
    bool WholeSamples() const;
    void CopyFloats(int64_t nFrom, int n, float* pOut) const;

   private:
    bool DecodeOurs(std::string* pstrWhy);
    bool UnpackHead();

    int fd = -1;
    int64_t nSize = -1;
    std::vector<char> arBuf;  // bytes nBufPos .. nBufPos + nBufBytes - 1 of the file
    int64_t nBufPos = 0;
    int64_t nBufBytes = 0;
    MSRecord_s* pMsr = nullptr;   // the record last read, as libmseed holds it,
                                  // when libmseed read it (bOurs false)
    int nHeadBytes = 0;           // bytes of that record in hand
    int64_t nHeadAt = 0;          // its byte in the buffer
    bool bOurs = false;           // its header read by MseedReadFixedHead
    bool bOursDecoded = false;    // its samples decoded into arInts by us
    CMseedHeadReader heads;       // reads head where ours can
    std::vector<int32_t> arInts;  // samples decoded by us (bOursDecoded)
    MseedRecordHead head;
};

#endif
