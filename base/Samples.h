// Sample conversions, block by block: the encodings files store samples in
// to the floats blocks keep, the integers of decoded records to floats, and
// the floats to the 32-bit counts packets carry. They sit together, in the
// one layer that the miniSEED reader (formats), the data-file reader
// (store) and the packet encoder (server) all stand on, so that they share
// one set of rules and one choice of vector paths (base/CpuFeatures.h).
//
// Thread-safety: pure functions on the caller's arrays; any thread.
#ifndef RR_BASE_SAMPLES_H
#define RR_BASE_SAMPLES_H

#include <cstdint>

// The fixed-width encodings of stored samples: kind, width and byte order.
enum class SampleEncoding {
    kInt8,       // signed 8-bit integer
    kInt16LE,    // signed 16-bit integer, little-endian
    kInt32LE,    // signed 32-bit integer, little-endian
    kFloat32LE,  // IEEE 754 single, little-endian
    kUInt16LE,   // unsigned 16-bit integer, little-endian
    kInt32BE,    // signed 32-bit integer, big-endian
    kFloat32BE,  // IEEE 754 single, big-endian
    kInt16BE,    // signed 16-bit integer, big-endian
};

// Converts the n samples of encoding e at p into pOut (room for n floats):
// integers to the nearest float, floats bit for bit. p may be pOut itself
// for the 4-byte encodings, each sample being loaded whole before its float
// is stored in its place; otherwise the two must not overlap. n <= 0 does
// nothing.
void DecodeSamples(const unsigned char* p, int n, SampleEncoding e, float* pOut);

// The n integers at pIn as the nearest floats, into pOut (room for n; not
// overlapping pIn). n <= 0 does nothing.
void IntsToFloats(const int32_t* pIn, int n, float* pOut);

// A stored sample as it goes out: truncated toward zero, saturated to the
// 32-bit range; NaN gives 0.
int32_t SampleToCount(float fSample);

// SampleToCount of each of the nCount samples at pData, into pOut (room for
// nCount). nCount <= 0 does nothing.
void SamplesToCounts(const float* pData, long nCount, int32_t* pOut);

#endif  // RR_BASE_SAMPLES_H
