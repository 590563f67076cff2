// The difference codec's SSSE3 and AVX2 steps: 8 or 16 codes of at most
// two bytes written, and 16 code bytes of values of at most two bytes (three
// for 32-bit samples) read, with byte shuffles from the tables; the z of 8
// samples at once in AVX2's 256-bit registers.
//
// The byte shuffles (SSSE3's pshufb) of the two-byte paths: each code or
// value of at most two bytes sits in one 16-bit lane, low byte first, so
// that 8 of them are closed up or spread out by one shuffle from a table.
// Every function carries the target of the instructions it uses; the
// drivers inline them into the paths compiled for those targets.
//
// Private to protocol/compress.cpp (see compress_tables.h).
#ifndef RR_PROTOCOL_COMPRESS_SSSE3_H
#define RR_PROTOCOL_COMPRESS_SSSE3_H

#include <cstdint>

#include "protocol/compress_tables.h"

namespace {

// ---- coding ---------------------------------------------------------------

#if defined(RR_WIDE_TARGET)
// The z of 32-bit samples 8 at a time, as far as whole groups of 8 go;
// returns how far. *bad gets bit 31 set when a value has no code.
RR_WIDE_TARGET inline long ToCodesWide(uint32_t* z, const int32_t* in, long k, uint32_t* bad)
{
    __m256i worst = _mm256_setzero_si256();
    long i = 0;
    for (; i + 8 <= k; i += 8) {
        const __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i v =
            _mm256_sub_epi32(cur, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i - 1)));
        const __m256i m = _mm256_abs_epi32(v);
        worst = _mm256_or_si256(worst, m);  // bit 31 only from -2^31
        const __m256i zz = _mm256_or_si256(_mm256_slli_epi32(m, 1), _mm256_srli_epi32(v, 31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(z + i), zz);
    }
    *bad |= static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(worst)));
    return i;
}
#endif

#if defined(RR_SHUFFLE_TARGET)
// The code of 8 values whose z are all below kTwoByteZ, with one 16-byte
// store (room for 16 bytes at o); returns the position after it.
RR_SHUFFLE_TARGET inline char* PutTwos(char* o, const uint32_t* z)
{
    const __m128i* q = reinterpret_cast<const __m128i*>(z);
    const __m128i w = _mm_packs_epi32(_mm_loadu_si128(q), _mm_loadu_si128(q + 1));
    const __m128i two = _mm_cmpgt_epi16(w, _mm_set1_epi16(kOneByteZ - 1));
    const __m128i low =
        _mm_or_si128(_mm_and_si128(w, _mm_set1_epi16(kMore - 1)), _mm_and_si128(two, _mm_set1_epi16(kMore)));
    const __m128i code = _mm_or_si128(low, _mm_and_si128(_mm_slli_epi16(w, 1), _mm_set1_epi16(0x7F00)));
    const int twos = _mm_movemask_epi8(_mm_packs_epi16(two, two)) & 0xFF;
    const __m128i pick = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPack.pick[twos]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(code, pick));
    return o + kPack.len[twos];
}

inline bool AllBelow(const uint32_t* z, uint32_t limit)
{
    const __m128i* q = reinterpret_cast<const __m128i*>(z);
    const __m128i all = _mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1));
    const __m128i high = _mm_and_si128(all, _mm_set1_epi32(~static_cast<int>(limit - 1)));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) == 0xFFFF;
}
#endif

// ---- decoding -------------------------------------------------------------

#if defined(RR_SHUFFLE_TARGET)
// The values of 8 lanes of two code bytes each (low byte first; zero lanes
// give 0), as 16-bit numbers: |v| < 2^13. One multiply-add gathers 2|v|
// from the code bits of both bytes (weights 1 and 128), bit 0 the sign.
constexpr short kLaneBits = 0x7F7E;     // the code bits of a lane, less the sign
constexpr short kLaneWeights = -32767;  // bytes 1 and 128: 0x8001

RR_SHUFFLE_TARGET inline __m128i LaneValues(__m128i u)
{
    const __m128i twice =
        _mm_maddubs_epi16(_mm_set1_epi16(kLaneWeights), _mm_and_si128(u, _mm_set1_epi16(kLaneBits)));
    const __m128i neg = _mm_sub_epi16(_mm_setzero_si128(), _mm_and_si128(u, _mm_set1_epi16(kSign)));
    return _mm_sub_epi16(_mm_xor_si128(_mm_srli_epi16(twice, 1), neg), neg);
}

RR_WIDE_TARGET inline __m256i LaneValues(__m256i u)
{
    const __m256i twice = _mm256_maddubs_epi16(_mm256_set1_epi16(kLaneWeights),
                                               _mm256_and_si256(u, _mm256_set1_epi16(kLaneBits)));
    const __m256i neg =
        _mm256_sub_epi16(_mm256_setzero_si256(), _mm256_and_si256(u, _mm256_set1_epi16(kSign)));
    return _mm256_sub_epi16(_mm256_xor_si256(_mm256_srli_epi16(twice, 1), neg), neg);
}

// Running sums of 8 32-bit lanes, or of the two halves' 8 16-bit lanes.
RR_WIDE_TARGET inline __m256i RunningSums(__m256i x)
{
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
    const __m256i low = _mm256_shuffle_epi32(x, 0xFF);
    return _mm256_add_epi32(x, _mm256_permute2x128_si256(low, low, 0x08));  // the low half's sum to the high
}

// The running sums of two windows of 8 32-bit values each, stored as the
// StoreRuns below do.
RR_WIDE_TARGET inline uint32_t StoreRuns32(int32_t* out, long first, __m256i va, __m256i vb, uint32_t base)
{
    const __m256i a = RunningSums(va);
    const __m256i b = _mm256_add_epi32(RunningSums(vb), _mm256_permutevar8x32_epi32(a, _mm256_set1_epi32(7)));
    const __m256i from = _mm256_set1_epi32(static_cast<int>(base));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_add_epi32(a, from));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + first), _mm256_add_epi32(b, from));
    return static_cast<uint32_t>(_mm256_extract_epi32(b, 7));
}

// The wide StoreRuns: v holds the first window's values in its low half and
// the second's in its high half.
RR_WIDE_TARGET inline uint32_t StoreRuns(int32_t* out, long first, __m256i v, uint32_t base)
{
    return StoreRuns32(out, first, _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v)),
                       _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1)), base);
}

RR_WIDE_TARGET inline uint32_t StoreRuns(int16_t* out, long first, __m256i v, uint32_t base)
{
    v = _mm256_add_epi16(v, _mm256_slli_si256(v, 2));
    v = _mm256_add_epi16(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi16(v, _mm256_slli_si256(v, 8));
    const __m256i low = _mm256_shuffle_epi32(_mm256_shufflehi_epi16(v, 0xFF), 0xFF);
    v = _mm256_add_epi16(_mm256_add_epi16(v, _mm256_permute2x128_si256(low, low, 0x08)),
                         _mm256_set1_epi16(static_cast<short>(base)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + first), _mm256_extracti128_si256(v, 1));
    return static_cast<uint16_t>(_mm256_extract_epi16(v, 15) - static_cast<short>(base));
}

// The running sums of the 32-bit values of two windows (w[0-1] and w[2-3],
// zero lanes past their values) from 0, stored at out and, for the second
// window, at out + first (the count of the first's values) after base is
// added; returns the sum of all values.
RR_SHUFFLE_TARGET inline uint32_t StoreRuns32(int32_t* out, long first, __m128i* w, uint32_t base)
{
    for (int k = 0; k < 4; ++k) {
        w[k] = _mm_add_epi32(w[k], _mm_slli_si128(w[k], 4));
        w[k] = _mm_add_epi32(w[k], _mm_slli_si128(w[k], 8));
    }
    for (int k = 1; k < 4; ++k) w[k] = _mm_add_epi32(w[k], _mm_shuffle_epi32(w[k - 1], 0xFF));
    const __m128i b = _mm_set1_epi32(static_cast<int>(base));
    __m128i* qa = reinterpret_cast<__m128i*>(out);
    __m128i* qb = reinterpret_cast<__m128i*>(out + first);
    _mm_storeu_si128(qa, _mm_add_epi32(w[0], b));
    _mm_storeu_si128(qa + 1, _mm_add_epi32(w[1], b));
    _mm_storeu_si128(qb, _mm_add_epi32(w[2], b));
    _mm_storeu_si128(qb + 1, _mm_add_epi32(w[3], b));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(w[3], 0xFF)));
}

// The same from two windows of 8 16-bit lanes each, in the width of S.
RR_SHUFFLE_TARGET inline uint32_t StoreRuns(int32_t* out, long first, __m128i va, __m128i vb, uint32_t base)
{
    __m128i w[4] = {
        _mm_unpacklo_epi16(va, _mm_srai_epi16(va, 15)), _mm_unpackhi_epi16(va, _mm_srai_epi16(va, 15)),
        _mm_unpacklo_epi16(vb, _mm_srai_epi16(vb, 15)), _mm_unpackhi_epi16(vb, _mm_srai_epi16(vb, 15))};
    return StoreRuns32(out, first, w, base);
}

RR_SHUFFLE_TARGET inline uint32_t StoreRuns(int16_t* out, long first, __m128i va, __m128i vb, uint32_t base)
{
    __m128i w[2] = {va, vb};
    for (int k = 0; k < 2; ++k) {
        w[k] = _mm_add_epi16(w[k], _mm_slli_si128(w[k], 2));
        w[k] = _mm_add_epi16(w[k], _mm_slli_si128(w[k], 4));
        w[k] = _mm_add_epi16(w[k], _mm_slli_si128(w[k], 8));
    }
    w[1] = _mm_add_epi16(w[1], _mm_shuffle_epi32(_mm_shufflehi_epi16(w[0], 0xFF), 0xFF));
    const __m128i b = _mm_set1_epi16(static_cast<short>(base));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi16(w[0], b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + first), _mm_add_epi16(w[1], b));
    return static_cast<uint16_t>(_mm_extract_epi16(w[1], 7));
}

// Decodes the values that end within the 16 bytes b at p when none of them
// takes more than two bytes (more, the bytes' bit-7 marks, has no two
// neighbours set): two table shuffles, no branch per value. Writes up to 16
// values at out (room for 16). Returns the values decoded, p and *acc moved
// past them.
template <class S>
RR_SHUFFLE_TARGET inline long GetTwos(S* out, __m128i b, unsigned low, unsigned high, long used,
                                      const unsigned char** pp, uint32_t* acc)
{
    const __m128i pickLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kUnpackLow.pick[low]));
    const __m128i pickHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kUnpackHigh.pick[high]));
    const long first = kUnpackLow.count[low];
    const __m128i va = LaneValues(_mm_shuffle_epi8(b, pickLow)),
                  vb = LaneValues(_mm_shuffle_epi8(b, pickHigh));
    *acc += StoreRuns(out, first, va, vb, *acc);  // the sums first, so that *acc waits on one add only
    *pp += used;
    return first + kUnpackHigh.count[high];
}

// The same with both windows in one 256-bit register.
template <class S>
RR_WIDE_TARGET inline long GetTwosWide(S* out, __m128i b, unsigned low, unsigned high, long used,
                                       const unsigned char** pp, uint32_t* acc)
{
    const __m128i pickLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kUnpackLow.pick[low]));
    const __m128i pickHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kUnpackHigh.pick[high]));
    const long first = kUnpackLow.count[low];
    const __m256i pick = _mm256_inserti128_si256(_mm256_castsi128_si256(pickLow), pickHigh, 1);
    *acc +=
        StoreRuns(out, first, LaneValues(_mm256_shuffle_epi8(_mm256_broadcastsi128_si256(b), pick)), *acc);
    *pp += used;
    return first + kUnpackHigh.count[high];
}

// Lanes of up to three code bytes each (low byte first, zero bytes past the
// code; zero lanes give 0) as their 32-bit values. One multiply-add of bytes
// gathers 2|v|'s bits from bytes 0 and 1 (weights 1 and 128) into a lane's
// low word and byte 2's into its high word; one of words joins the two
// (weights 1 and 2^14). Bit 0 is the sign.
constexpr int kThreeBits = 0x007F7F7E;    // a lane's code bits, less the sign
constexpr int kJoinWeights = 0x40000001;  // words 1 and 2^14

RR_SHUFFLE_TARGET inline __m128i ThreeValues(__m128i u)
{
    const __m128i pairs =
        _mm_maddubs_epi16(_mm_set1_epi16(kLaneWeights), _mm_and_si128(u, _mm_set1_epi32(kThreeBits)));
    const __m128i twice = _mm_madd_epi16(pairs, _mm_set1_epi32(kJoinWeights));
    const __m128i neg = _mm_sub_epi32(_mm_setzero_si128(), _mm_and_si128(u, _mm_set1_epi32(kSign)));
    return _mm_sub_epi32(_mm_xor_si128(_mm_srli_epi32(twice, 1), neg), neg);
}

RR_WIDE_TARGET inline __m256i ThreeValues(__m256i u)
{
    const __m256i pairs = _mm256_maddubs_epi16(_mm256_set1_epi16(kLaneWeights),
                                               _mm256_and_si256(u, _mm256_set1_epi32(kThreeBits)));
    const __m256i twice = _mm256_madd_epi16(pairs, _mm256_set1_epi32(kJoinWeights));
    const __m256i neg =
        _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(u, _mm256_set1_epi32(kSign)));
    return _mm256_sub_epi32(_mm256_xor_si256(_mm256_srli_epi32(twice, 1), neg), neg);
}

// The two windows of 16 code bytes b whose values take at most three bytes
// (ends: the bytes with bit 7 clear, no three neighbours missing): the
// first holds the values that end in bytes 0-7, the second the values that
// end in the 8 bytes after them. Their keys, and the second's first byte.
struct ThreeWindows {
    unsigned first, shift, second;
    explicit ThreeWindows(unsigned ends)
        : first(ends & 0xFF),
          shift(static_cast<unsigned>(32 - __builtin_clz(first))),  // 6 to 8
          second((ends >> shift) & 0xFF)
    {
    }
    long Used() const { return shift + 32 - __builtin_clz(second); }
};

// Decodes the values of the two windows, 32-bit samples only. Writes up to
// 16 values at out (room for 16). Returns the values decoded, p and *acc
// moved past them.
RR_SHUFFLE_TARGET inline long GetThrees(int32_t* out, __m128i b, unsigned ends, const unsigned char** pp,
                                        uint32_t* acc)
{
    const ThreeWindows win(ends);
    const __m128i by = _mm_set1_epi8(static_cast<char>(win.shift));
    const __m128i* pickA = reinterpret_cast<const __m128i*>(kThrees.pick[win.first]);
    const __m128i* pickB = reinterpret_cast<const __m128i*>(kThrees.pick[win.second]);
    __m128i w[4];
    for (int k = 0; k < 2; ++k) {
        w[k] = ThreeValues(_mm_shuffle_epi8(b, _mm_loadu_si128(pickA + k)));
        w[2 + k] = ThreeValues(_mm_shuffle_epi8(b, _mm_add_epi8(_mm_loadu_si128(pickB + k), by)));
    }
    const long first = kThrees.count[win.first];
    *acc += StoreRuns32(out, first, w, *acc);
    *pp += win.Used();
    return first + kThrees.count[win.second];
}

RR_WIDE_TARGET inline long GetThreesWide(int32_t* out, __m128i b, unsigned ends, const unsigned char** pp,
                                         uint32_t* acc)
{
    const ThreeWindows win(ends);
    const __m256i all = _mm256_broadcastsi128_si256(b);
    const __m256i pickA = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kThrees.pick[win.first]));
    const __m256i pickB =
        _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(kThrees.pick[win.second])),
                        _mm256_set1_epi8(static_cast<char>(win.shift)));
    const long first = kThrees.count[win.first];
    *acc += StoreRuns32(out, first, ThreeValues(_mm256_shuffle_epi8(all, pickA)),
                        ThreeValues(_mm256_shuffle_epi8(all, pickB)), *acc);
    *pp += win.Used();
    return first + kThrees.count[win.second];
}

#endif

}  // namespace

#endif  // RR_PROTOCOL_COMPRESS_SSSE3_H
