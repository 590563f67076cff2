// The difference codec's drivers: the fast coder and the decoder, written
// once over the sample width S, the longest code kMaxBytes, the word
// operations Word and the vector level kVec, and the SSE2 steps that take
// 16 one-byte codes at once on every path. Each path in compress.cpp is
// one instance of them, compiled for its own target.
//
// Private to protocol/compress.cpp (see compress_tables.h).
#ifndef RR_PROTOCOL_COMPRESS_DRIVERS_H
#define RR_PROTOCOL_COMPRESS_DRIVERS_H

#include <cstdint>

#include "protocol/compress_avx512.h"
#include "protocol/compress_ssse3.h"
#include "protocol/compress_tables.h"
#include "protocol/compress_word.h"

namespace {

// ---- coding ---------------------------------------------------------------

// The z of the k samples at in, each less the one before it (in[-1] is
// readable). Returns false when a value has no code.
template <class S, int kVec>
__attribute__((always_inline)) inline bool ToCodes(uint32_t* z, const S* in, long k)
{
    uint32_t bad = 0;
    long i = 0;
#if defined(RR_WIDE_TARGET)
    if constexpr (kVec >= kAvx2 && sizeof(S) == sizeof(int32_t))
        i = ToCodesWide(z, reinterpret_cast<const int32_t*>(in), k, &bad);
#endif
#if defined(__SSE2__)
    if (sizeof(S) == sizeof(int32_t)) {
        __m128i worst = _mm_setzero_si128();
        for (; i + 4 <= k; i += 4) {  // from where the wide loop left off
            const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - 1));
            const __m128i v = _mm_sub_epi32(cur, before);
            const __m128i sign = _mm_srai_epi32(v, 31);
            const __m128i m = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
            worst = _mm_or_si128(worst, m);  // bit 31 only from -2^31
            const __m128i zz = _mm_or_si128(_mm_slli_epi32(m, 1), _mm_srli_epi32(sign, 31));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(z + i), zz);
        }
        bad |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(worst)));
    }
#endif
    for (; i < k; ++i) z[i] = ZOf<S>(Step<S>(in[i], in[i - 1]), &bad);
    return bad == 0;
}

// The 16 bytes of 16 one-byte codes, or false when one of them is longer.
inline bool PutOnes(char* o, const uint32_t* z)
{
#if defined(__SSE2__)
    const __m128i* q = reinterpret_cast<const __m128i*>(z);
    const __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1);
    const __m128i c = _mm_loadu_si128(q + 2), d = _mm_loadu_si128(q + 3);
    const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    const __m128i high = _mm_and_si128(all, _mm_set1_epi32(~static_cast<int>(kOneByteZ - 1)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) != 0xFFFF) return false;
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
    return true;
#else
    uint32_t all = 0;
    for (long i = 0; i < kGroup; ++i) all |= z[i];
    if (all >= kOneByteZ) return false;
    for (long i = 0; i < kGroup; ++i) o[i] = static_cast<char>(z[i]);
    return true;
#endif
}

// Codes 8 values of z into o: with one shuffle when none takes more than
// two bytes (and the processor has shuffles), else one by one.
template <class Word, int kVec>
__attribute__((always_inline)) inline char* PutHalf(char* o, const uint32_t* z)
{
#if defined(RR_SHUFFLE_TARGET)
    if constexpr (kVec >= kSsse3) {
        if (AllBelow(z, kTwoByteZ)) return PutTwos(o, z);
    }
#endif
    for (long j = 0; j < kHalf; ++j) o = PutZ<Word>(o, z[j]);
    return o;
}

// Codes the k values of z into o, 16 at a time where they all take one byte
// (with AVX-512, where none takes five). The caller has made sure of room
// for k * kMaxBytes + kWord bytes, or + 64 with AVX-512's 64-byte stores.
template <class Word, int kVec>
__attribute__((always_inline)) inline char* PutChunk(char* o, const uint32_t* z, long k)
{
    long i = 0;
#if defined(RR_COMPRESS_TARGET)
    if constexpr (kVec >= kAvx512) {
        for (; i + kGroup <= k; i += kGroup) {
            if (PutSixteen(&o, z + i)) continue;
            o = PutHalf<Word, kVec>(o, z + i);
            o = PutHalf<Word, kVec>(o, z + i + kHalf);
        }
    }
#endif
    for (; i + kGroup <= k; i += kGroup) {
        if (PutOnes(o, z + i)) {
            o += kGroup;
            continue;
        }
        o = PutHalf<Word, kVec>(o, z + i);
        o = PutHalf<Word, kVec>(o, z + i + kHalf);
    }
    for (; i + kHalf <= k; i += kHalf) o = PutHalf<Word, kVec>(o, z + i);
    for (; i < k; ++i) o = PutZ<Word>(o, z[i]);
    return o;
}

// The fast coder: the first sample on its own (mostly long), then chunks of
// z worked out ahead and written with word stores, for as long as the worst
// case of the next chunk fits; the careful coder ends.
template <class S, long kMaxBytes, class Word, int kVec>
__attribute__((always_inline)) inline long CodeFast(char* out, const S* in, long n, long outsize)
{
    // Bytes a chunk's last store may reach past its codes.
    constexpr long kReach = kVec >= kAvx512 ? kWindow : kWord;
    if (outsize < kMaxBytes + kWord) return CodeNearEnd<S>(out, in, n, outsize, 0);
    uint32_t z[kChunk];
    uint32_t bad = 0;
    char* o = PutZ<Word>(out, ZOf<S>(in[0], &bad));
    char* const end = out + outsize;
    long i = 1;
    while (i < n && !bad) {
        long k = n - i < kChunk ? n - i : kChunk;
        const long room = (end - o - kReach) / kMaxBytes;  // values surely fitting
        if (room < k) k = room;
        if (k < kGroup && k < n - i) break;
        if (!ToCodes<S, kVec>(z, in + i, k)) return -1;
        o = PutChunk<Word, kVec>(o, z, k);
        i += k;
    }
    if (bad) return -1;
    if (i == n) return o - out;
    const long r = CodeNearEnd<S>(o, in + i, n - i, end - o, in[i - 1]);
    return r < 0 ? -1 : (o - out) + r;
}

// ---- decoding -------------------------------------------------------------

#if defined(__SSE2__)
// 16 one-byte codes at p as 16-bit running sums of their values, in two halves.
inline void SumOnes(const unsigned char* p, __m128i* lo, __m128i* hi)
{
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i m = _mm_and_si128(_mm_srli_epi16(b, 1), _mm_set1_epi8(0x3F));
    const __m128i s = _mm_and_si128(b, _mm_set1_epi8(kSign));
    const __m128i v = _mm_sub_epi8(_mm_xor_si128(m, _mm_sub_epi8(_mm_setzero_si128(), s)),
                                   _mm_sub_epi8(_mm_setzero_si128(), s));
    const __m128i neg = _mm_cmpgt_epi8(_mm_setzero_si128(), v);
    __m128i a = _mm_unpacklo_epi8(v, neg), c = _mm_unpackhi_epi8(v, neg);
    a = _mm_add_epi16(a, _mm_slli_si128(a, 2));
    c = _mm_add_epi16(c, _mm_slli_si128(c, 2));
    a = _mm_add_epi16(a, _mm_slli_si128(a, 4));
    c = _mm_add_epi16(c, _mm_slli_si128(c, 4));
    a = _mm_add_epi16(a, _mm_slli_si128(a, 8));
    c = _mm_add_epi16(c, _mm_slli_si128(c, 8));
    *lo = a;
    *hi = _mm_add_epi16(c, _mm_shuffle_epi32(_mm_shufflehi_epi16(a, 0xFF), 0xFF));  // + a's total
}

inline void StoreSums(int32_t* out, __m128i lo, __m128i hi, uint32_t acc)
{
    const __m128i base = _mm_set1_epi32(static_cast<int>(acc));
    const __m128i h[2] = {lo, hi};
    for (int k = 0; k < 2; ++k) {
        const __m128i sign = _mm_srai_epi16(h[k], 15);
        __m128i* q = reinterpret_cast<__m128i*>(out + 8 * k);
        _mm_storeu_si128(q, _mm_add_epi32(base, _mm_unpacklo_epi16(h[k], sign)));
        _mm_storeu_si128(q + 1, _mm_add_epi32(base, _mm_unpackhi_epi16(h[k], sign)));
    }
}

inline void StoreSums(int16_t* out, __m128i lo, __m128i hi, uint32_t acc)
{
    const __m128i base = _mm_set1_epi16(static_cast<short>(acc));
    __m128i* q = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(q, _mm_add_epi16(base, lo));
    _mm_storeu_si128(q + 1, _mm_add_epi16(base, hi));
}

// Decodes 16 values at p when they are all one byte long (16 bytes
// readable at p); false, with nothing done, when one is longer.
template <class S>
inline bool DecodeOnes(S* out, const unsigned char* p, uint32_t* acc)
{
    if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))) return false;
    __m128i lo, hi;
    SumOnes(p, &lo, &hi);
    StoreSums(out, lo, hi, *acc);
    *acc += static_cast<uint32_t>(static_cast<int16_t>(_mm_extract_epi16(hi, 7)));
    return true;
}
#else
template <class S>
inline bool DecodeOnes(S*, const unsigned char*, uint32_t*)
{
    return false;  // the word loads take every group
}
#endif

// The one value at p (8 bytes readable), of any length up to kMaxBytes;
// 0 when it is longer.
template <class S, long kMaxBytes, class Word>
__attribute__((always_inline)) inline long GetFirst(S* out, const unsigned char** pp, uint32_t* acc)
{
    uint32_t v;
    const unsigned char* p = GetWord<kMaxBytes, Word>(*pp, &v);
    if (!p) return 0;  // the careful path says what is wrong
    *pp = p;
    *acc += v;
    out[0] = static_cast<S>(*acc);
    return 1;
}

// The 16 code bytes at p (room for 16 values at out) when every value in
// them takes one byte (16 values summed in vector registers) or at most two
// (two table shuffles); for 32-bit samples, at least 12 of them when every
// value takes at most three (two table shuffles into 32-bit lanes); or the
// values ending in bytes 0-7 when only a value starting at byte 7 or later
// is longer; the first value alone when it is longer than two bytes. 0,
// with nothing done, otherwise. Returns the values decoded, p and *acc
// moved past them.
template <class S, long kMaxBytes, class Word, int kVec>
__attribute__((always_inline)) inline long GetShort(S* out, const unsigned char** pp, uint32_t* acc)
{
#if defined(RR_SHUFFLE_TARGET)
    if constexpr (kVec >= kSsse3) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(*pp));
        const unsigned more = static_cast<unsigned>(_mm_movemask_epi8(b));
        const unsigned long3 = more & (more >> 1);  // bit j: a value of 3 or more bytes takes byte j + 1
        const unsigned long4 = long3 & (more >> 2);
        if (more && !long3) {
            const unsigned low = more & 0xFF, high = (more >> (kHalf - 1)) & 0x1FF;
            const long used =
                kGroup - (more >> (kGroup - 1));  // a value starting at byte 15 is the next block's
            if constexpr (kVec >= kAvx2) return GetTwosWide<S>(out, b, low, high, used, pp, acc);
            return GetTwos<S>(out, b, low, high, used, pp, acc);
        }
        if constexpr (sizeof(S) == sizeof(int32_t)) {
            if (long3 && !long4) {
                const unsigned ends = ~more & 0xFFFF;
                if constexpr (kVec >= kAvx2) return GetThreesWide(out, b, ends, pp, acc);
                return GetThrees(out, b, ends, pp, acc);
            }
        }
        if (more && !(long3 & 0x7F)) {
            const unsigned low = more & 0xFF;
            const long used = kHalf - ((more >> (kHalf - 1)) & 1);
            if constexpr (kVec >= kAvx2) return GetTwosWide<S>(out, b, low, kNoHighWindow, used, pp, acc);
            return GetTwos<S>(out, b, low, kNoHighWindow, used, pp, acc);
        }
        if (long3 & 1) return GetFirst<S, kMaxBytes, Word>(out, pp, acc);
        if (more) return 0;
    }
#endif
    if (!DecodeOnes<S>(out, *pp, acc)) return 0;
    *pp += kGroup;
    return kGroup;
}

// Bit j set where byte j of the 16 at p ends a value (bit 7 clear).
inline uint32_t EndMask(const unsigned char* p)
{
#if defined(__SSE2__)
    const int more = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return ~static_cast<uint32_t>(more) & ((1u << kGroup) - 1);
#else
    uint32_t ends = 0;
    for (long j = 0; j < kGroup; ++j) ends |= static_cast<uint32_t>(!(p[j] & kMore)) << j;
    return ends;
#endif
}

// The values that end within the 16 bytes at p (kBlockReach readable), at
// most n of them, into out. The bytes with bit 7 clear end the values, so
// every value's place is known from one mask before any of them is read,
// and the loads do not wait on one another. Returns the values decoded
// (*p advanced past them), or -1 on a code longer than kMaxBytes.
template <class S, long kMaxBytes, class Word>
__attribute__((always_inline)) inline long GetBlock(S* out, long n, const unsigned char** pp, uint32_t* acc)
{
    const unsigned char* const p = *pp;
    uint32_t ends = EndMask(p);
    uint32_t a = *acc;
    long start = 0, k = 0;
    for (; ends && k < n; ++k) {
        const long last = __builtin_ctz(ends);
        ends &= ends - 1;
        const long len = last - start + 1;
        if (len > kMaxBytes) return -1;
        const uint64_t w = LoadWord(p + start) & (~uint64_t{0} >> (64 - 8 * len));
        a += FromZ(Word::Gather(w));
        out[k] = static_cast<S>(a);
        start = last + 1;
    }
    if (k == 0) return -1;  // 16 bytes and no value ends: far too long
    *acc = a;
    *pp = p + start;
    return k;
}

// The decoder: blocks of 16 code bytes while a whole block and the word
// loads in it lie inside the code (16 one-byte codes in one vector step),
// then value by value near the end.
template <class S, long kMaxBytes, class Word, int kVec>
__attribute__((always_inline)) inline long DecodeAll(S* out, const char* in, long n, long insize, long* used)
{
    constexpr long kBlockReach = kGroup + kWord;  // bytes a block may read
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    const unsigned char* const end = p + (insize > 0 ? insize : 0);
    uint32_t acc = 0;
    *used = -1;
    long i = 0;
    if (n > 0 && end - p >= kWord) {  // the first sample, coded whole, mostly long
        if (!(p = GetOne<kMaxBytes, Word>(p, end, &acc))) return 0;
        out[i++] = static_cast<S>(acc);
    }
    while (n - i >= kGroup && end - p >= kGroup) {
        long k = GetShort<S, kMaxBytes, Word, kVec>(out + i, &p, &acc);
        if (k == 0) {
            if (end - p < kBlockReach) break;
            if ((k = GetBlock<S, kMaxBytes, Word>(out + i, n - i, &p, &acc)) < 0) return 0;
        }
        i += k;
    }
    while (i < n && end - p >= kBlockReach) {  // fewer than 16 values to go
        const long k = GetBlock<S, kMaxBytes, Word>(out + i, n - i, &p, &acc);
        if (k < 0) return 0;
        i += k;
    }
    for (; i < n; ++i) {
        if (p == end) return 0;
        uint32_t v;
        if (!(p = GetOne<kMaxBytes, Word>(p, end, &v))) return 0;
        acc += v;
        out[i] = static_cast<S>(acc);
    }
    *used = p - reinterpret_cast<const unsigned char*>(in);
    return n > 0 ? static_cast<long>(out[n - 1]) : 0;
}

}  // namespace

#endif  // RR_PROTOCOL_COMPRESS_DRIVERS_H
