// The difference codec of waveform packets.
//
// The first sample is coded as itself, every further one as its difference
// from the one before, taken in the width of the samples with wrap-around.
// Each value v is coded in 1 to 5 bytes (1 to 3 for 16-bit samples):
//
//   first byte:  bit 0 sign (1 = negative), bits 1-6 lowest 6 bits of |v|,
//                bit 7 set when another byte follows
//   later bytes: bits 0-6 the next 7 bits of |v|, bit 7 as above
//
// so |v| < 64 takes 1 byte, < 8192 2, < 2^20 3, < 2^27 4, otherwise 5.
// Codes follow each other without separators, counts or padding; the code
// is the same on hosts of either byte order. The most negative value of
// the width (-2^31, -2^15) has no code.
//
// Thread-safety: pure functions; any thread, any number at once.
#ifndef RR_PROTOCOL_COMPRESS_H
#define RR_PROTOCOL_COMPRESS_H

#include <cstdint>

constexpr long UTIL_MAX_LCODE_BYTES = 5;  // bytes one 32-bit value may take
constexpr long UTIL_MAX_SCODE_BYTES = 3;  // bytes one 16-bit value may take

// Codes the n samples at in into out, which has room for outsize bytes.
// Returns the bytes written, or -1 when a value has no code or the code
// would not fit outsize (bytes up to outsize may have been written). n <= 0
// writes nothing and returns 0.
long util_lcomp(char* out, const int32_t* in, long n, long outsize);
long util_scomp(char* out, const int16_t* in, long n, long outsize);

// Decodes n samples from the insize code bytes at in into out (room for n)
// and returns the last sample (util_sdcmp's widened with its sign); 0 when
// n <= 0. *used receives the code bytes consumed, or -1 when the code ends
// before n samples are out or holds a value longer than the width allows;
// the result is then 0 and out holds the samples decoded before the fault.
// Nothing at or past in + insize is read.
long util_ldcmp(int32_t* out, const char* in, long n, long insize, long* used);
long util_sdcmp(int16_t* out, const char* in, long n, long insize, long* used);

// The codec's implementations, for the tests and benchmarks that hold them
// side by side: each codes and decodes exactly as the four functions above,
// which use the last of them. Programs call the four functions.
struct util_codec_path {
    const char* name;  // "portable", then the processor's vector paths
    long (*lcomp)(char*, const int32_t*, long, long);
    long (*scomp)(char*, const int16_t*, long, long);
    long (*ldcmp)(int32_t*, const char*, long, long, long*);
    long (*sdcmp)(int16_t*, const char*, long, long, long*);
};

// The implementations this processor runs, the portable one first; *count
// receives how many (at least 1). The array lives as long as the program.
const util_codec_path* util_codec_paths(int* count);

#endif  // RR_PROTOCOL_COMPRESS_H
