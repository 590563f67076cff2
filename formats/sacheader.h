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

#endif
