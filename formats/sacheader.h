// The SAC binary header: 632 bytes in front of float32 samples, all in one
// byte order (the writing host's), with no marker of that order other than
// the header version word, which reads 6 only in the right order.
//
// | offset | size    | what                                                |
// |--------|---------|-----------------------------------------------------|
// |      0 | 70 x 4  | float32 words F0..F69 (kSacF* below)                |
// |    280 | 40 x 4  | int32 words I0..I39 (kSacI* below)                  |
// |    440 | 8       | kstnm, station                                      |
// |    448 | 16      | kevnm, event                                        |
// |    464 | 21 x 8  | K-strings from khole on (kSacK* below, from 440)    |
// |    632 |         | npts float32 samples                                |
//
// Undefined values are -12345 (-12345.0, "-12345  " for strings). Strings
// are space padded, without a terminating zero.
//
// Thread-safety: plain values and pure functions; any thread.
#ifndef RR_FORMATS_SACHEADER_H
#define RR_FORMATS_SACHEADER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

const int kSacHeaderBytes = 632;
const int kSacFloats = 70;
const int kSacInts = 40;
const int kSacCharBytes = 192;
const int kSacVersion = 6;
const float kSacUndefF = -12345.0f;
const int32_t kSacUndefI = -12345;

// Float words.
enum SacFloat {
    kSacFDelta = 0,  // seconds between samples
    kSacFDepMin = 1,
    kSacFDepMax = 2,
    kSacFScale = 3,   // the dependent values' scale factor; here calib
    kSacFB = 5,       // seconds from the reference time to the first sample
    kSacFE = 6,       // seconds from the reference time to the last sample
    kSacFStla = 31,   // degrees north
    kSacFStlo = 32,   // degrees east
    kSacFStel = 33,   // metres
    kSacFStdp = 34,   // metres
    kSacFUser0 = 40,  // here calper, seconds, with kuser0 "calper"
    kSacFDepMen = 56,
};
// Int words (index from the first int word).
enum SacInt {
    kSacINzYear = 0,
    kSacINzJDay = 1,
    kSacINzHour = 2,
    kSacINzMin = 3,
    kSacINzSec = 4,
    kSacINzMsec = 5,
    kSacINvHdr = 6,
    kSacINpts = 9,
    kSacIIfType = 15,  // 1: time series of evenly spaced samples
    kSacIDep = 16,     // 5: unknown units
    kSacIzType = 17,   // 9: the reference time is the begin time's day and second
    kSacILeven = 35,   // 1: evenly spaced
};
// String fields: byte offset from the first string byte, and length.
const int kSacKStnm = 0;
const int kSacKHole = 24;
const int kSacKUser0 = 136;
const int kSacKCmpnm = 160;
const int kSacKNetwk = 168;
const int kSacKLen = 8;

const int32_t kSacITime = 1;
const int32_t kSacIUnknown = 5;
const int32_t kSacIB = 9;

struct SacHeader {
    float arF[kSacFloats];
    int32_t arI[kSacInts];
    char arK[kSacCharBytes];
};

// Every field undefined, except version 6, a time series, evenly spaced,
// unknown units and the begin time as reference.
SacHeader SacNewHeader();

// Sets the reference time to dT (epoch seconds UTC) cut to the millisecond,
// and b to the rest (so b carries the microseconds).
void SacSetStart(SacHeader* pHdr, double dT);
// Epoch seconds UTC of the first sample: reference time + b.
double SacStart(const SacHeader& hdr);

// A string field padded with spaces (cut to its length); and read back with
// the padding (spaces, zero bytes) removed.
void SacSetString(SacHeader* pHdr, int nOffset, const std::string& str);
std::string SacString(const SacHeader& hdr, int nOffset);

// The 632 header bytes, in the host's byte order or swapped.
void SacEncode(const SacHeader& hdr, bool bSwap, char* pOut);
// Reads 632 bytes, finding the byte order from the version word. Returns
// false when it is 6 in neither order. *pbSwapped: the file's order is not
// the host's.
bool SacDecode(const char* pIn, SacHeader* pHdr, bool* pbSwapped);

// Reads nCount float32 samples at pIn (the bytes after the header), in the
// file's byte order: swapped from the host's when bSwapped (as SacDecode
// found it).
void SacDecodeSamples(const char* pIn, std::size_t nCount, bool bSwapped, float* pOut);

// Samples CSacFile::ReadChunks reads at a time (256 KiB of float32): reading
// a file takes this much memory whatever its length.
const std::size_t kSacChunkSamples = 65536;

// A SAC file opened for its header, then for its samples a chunk at a time.
// One object, one thread.
class CSacFile {
   public:
    CSacFile() = default;
    ~CSacFile();  // closes the file
    CSacFile(const CSacFile&) = delete;
    CSacFile& operator=(const CSacFile&) = delete;

    // Opens strPath and decodes its header. A FIFO or a device is never
    // waited on: the path is opened without blocking and refused unless it
    // is a regular file. False with the reason in *pstrWhy: the system's
    // message, "not a regular file", or "wrong header: no SAC version 6
    // header" (a file shorter than the header included).
    bool Open(const std::string& strPath, std::string* pstrWhy);

    const SacHeader& Header() const { return hdr; }
    // The file's byte order is not the host's.
    bool Swapped() const { return bSwapped; }
    // Bytes of the file when it was opened.
    std::size_t FileBytes() const { return nFileBytes; }

    // Hands fnChunk samples 0 .. nCount - 1 in order, at most nChunk (1 or
    // more) at a time: nFirst is the index of p[0], p holds n samples and
    // lives until fnChunk returns. True when every chunk was handed on;
    // false at the first false from fnChunk (which gives its own reason),
    // and with *pstrWhy ("truncated: ..." or the system's message) when
    // the file ends before sample nCount or a read fails.
    bool ReadChunks(std::size_t nCount,
                    const std::function<bool(std::size_t nFirst, const float* p, std::size_t n)>& fnChunk,
                    std::string* pstrWhy, std::size_t nChunk = kSacChunkSamples);

   private:
    int fd = -1;
    SacHeader hdr{};
    bool bSwapped = false;
    std::size_t nFileBytes = 0;  // bytes
};

#endif
