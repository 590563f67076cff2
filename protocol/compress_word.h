// The difference codec one value at a time: the 8-byte store and load of a
// code, the two ways of spreading z over its bytes and gathering it back,
// and the careful byte-at-a-time coder and reader for the ends of the
// input and output, where a word would reach past them.
//
// Private to protocol/compress.cpp (see compress_tables.h).
#ifndef RR_PROTOCOL_COMPRESS_WORD_H
#define RR_PROTOCOL_COMPRESS_WORD_H

#include <cstdint>
#include <cstring>
#include <limits>

#include "protocol/compress.h"
#include "protocol/compress_tables.h"

namespace {

// 8 bytes in memory order, as the code lays them out, on either byte order.
inline void StoreWord(char* o, uint64_t w)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    memcpy(o, &w, sizeof w);
}

inline uint64_t LoadWord(const unsigned char* p)
{
    uint64_t w;
    memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

// z spread over 5 bytes, 7 bits each, and gathered back, by shifts and masks.
struct WordShift {
    static uint64_t Spread(uint32_t z)
    {
        const uint64_t x = z;
        return (x & 0x7F) | ((x << 1) & 0x7F00) | ((x << 2) & 0x7F0000) | ((x << 3) & 0x7F000000) |
               ((x << 4) & 0x7F00000000ull);
    }
    static uint64_t Gather(uint64_t w)
    {
        const uint64_t b = w & kSevenBits;
        return (b & 0x7F) | ((b >> 1) & 0x3F80) | ((b >> 2) & 0x1FC000) | ((b >> 3) & 0xFE00000) |
               ((b >> 4) & 0x7F0000000ull);
    }
};

#if defined(__x86_64__)
// The same with the two BMI2 instructions made for it.
struct WordBmi2 {
    __attribute__((target("bmi2"))) static uint64_t Spread(uint32_t z) { return _pdep_u64(z, kSevenBits); }
    __attribute__((target("bmi2"))) static uint64_t Gather(uint64_t w) { return _pext_u64(w, kSevenBits); }
};
#endif

// Writes the code of z with one 8-byte store (room for 8 bytes at o);
// returns the position after the code.
template <class Word>
__attribute__((always_inline)) inline char* PutZ(char* o, uint32_t z)
{
    const int lz = __builtin_clz(z | 1);
    StoreWord(o, Word::Spread(z) | kLength.more[lz]);
    return o + kLength.len[lz];
}

// Difference of two samples of width S, wrapping, widened with its sign.
template <class S>
inline int32_t Step(S cur, S prev)
{
    return static_cast<S>(static_cast<uint32_t>(cur) - static_cast<uint32_t>(prev));
}

// The z of one value; *bad gets a bit set when the value has no code (the
// most negative value of the width).
template <class S>
inline uint32_t ZOf(int32_t v, uint32_t* bad)
{
    constexpr uint32_t kMaxMagnitude = std::numeric_limits<S>::max();
    const uint32_t s = static_cast<uint32_t>(v >> 31);  // all ones when negative
    const uint32_t m = (static_cast<uint32_t>(v) ^ s) - s;
    *bad |= static_cast<uint32_t>(m > kMaxMagnitude);
    return (m << 1) | (s & kSign);
}

// Writes the code of a value whose magnitude m is at least 64 (so at least
// two bytes), a byte at a time; returns the position after it.
inline char* PutLong(char* o, uint32_t m, unsigned sign)
{
    *o = static_cast<char>(((m & (kOneByteLimit - 1)) << 1) | sign | kMore);
    m >>= kFirstBits;
    while (m >= kMore) {
        *++o = static_cast<char>((m & (kMore - 1)) | kMore);
        m >>= kNextBits;
    }
    *++o = static_cast<char>(m);
    return o + 1;
}

// The careful coder, one byte at a time with a bound test on each value:
// for the last values, where the output's end is nearer than the word
// stores of the fast coder may reach.
template <class S>
long CodeNearEnd(char* out, const S* in, long n, long outsize, S prev)
{
    char* o = out;
    char* const end = out + outsize;
    for (long i = 0; i < n; ++i) {
        const int32_t v = Step<S>(in[i], prev);
        prev = in[i];
        const uint32_t s = static_cast<uint32_t>(v >> 31);
        const uint32_t m = (static_cast<uint32_t>(v) ^ s) - s;
        if (o == end) return -1;
        if (m < kOneByteLimit) {
            *o++ = static_cast<char>((m << 1) | (s & kSign));
            continue;
        }
        if (v == std::numeric_limits<S>::min()) return -1;  // no magnitude to code
        char tmp[UTIL_MAX_LCODE_BYTES];
        const long k = PutLong(tmp, m, s & kSign) - tmp;
        if (k > end - o) return -1;
        memcpy(o, tmp, k);
        o += k;
    }
    return o - out;
}

// The value whose z is the low bits of a code of len bytes gathered from w.
inline uint32_t FromZ(uint64_t z)
{
    const uint32_t m = static_cast<uint32_t>(z >> 1);
    const uint32_t s = 0u - static_cast<uint32_t>(z & kSign);
    return (m ^ s) - s;
}

// Reads one value at p with one 8-byte load (8 bytes readable at p).
// Returns the position after it, or nullptr when it is longer than kMaxBytes.
template <long kMaxBytes, class Word>
__attribute__((always_inline)) inline const unsigned char* GetWord(const unsigned char* p, uint32_t* v)
{
    constexpr uint64_t kLastMask = kMoreBits >> (8 * (UTIL_MAX_LCODE_BYTES - kMaxBytes));
    const uint64_t w = LoadWord(p);
    const uint64_t stops = ~w & kLastMask;  // bytes that end a value
    if (!stops) return nullptr;
    const int last = __builtin_ctzll(stops);  // 8 * (len - 1) + 7
    const uint64_t keep = ~uint64_t{0} >> (63 - last);
    *v = FromZ(Word::Gather(w & keep));
    return p + (last >> 3) + 1;
}

// Reads one value starting at p, never at or past end. Returns the position
// after it, or nullptr when the code runs past end or is longer than
// kMaxBytes.
template <long kMaxBytes>
inline const unsigned char* GetSlow(const unsigned char* p, const unsigned char* end, uint32_t* v)
{
    unsigned b = *p++;
    const unsigned sign = b & kSign;
    uint32_t m = (b >> 1) & (kOneByteLimit - 1);
    unsigned shift = kFirstBits;
    for (long k = 1; b & kMore; ++k) {
        if (k == kMaxBytes || p == end) return nullptr;
        b = *p++;
        m |= static_cast<uint32_t>(b & (kMore - 1)) << shift;
        shift += kNextBits;
    }
    *v = sign ? 0u - m : m;
    return p;
}

// One value at p, of any length, never reading at or past end.
template <long kMaxBytes, class Word>
__attribute__((always_inline)) inline const unsigned char* GetOne(const unsigned char* p,
                                                                  const unsigned char* end, uint32_t* v)
{
    if (!(*p & kMore)) {
        *v = FromZ(*p);
        return p + 1;
    }
    if (end - p >= kWord) return GetWord<kMaxBytes, Word>(p, v);
    return GetSlow<kMaxBytes>(p, end, v);
}

}  // namespace

#endif  // RR_PROTOCOL_COMPRESS_WORD_H
