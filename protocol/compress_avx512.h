// The difference codec's AVX-512 steps (with VBMI's byte fields and VBMI2's
// byte compress): 16 codes written with one compress, and the decoder that
// reads 64 code bytes at a time.
//
// Private to protocol/compress.cpp (see compress_tables.h).
#ifndef RR_PROTOCOL_COMPRESS_AVX512_H
#define RR_PROTOCOL_COMPRESS_AVX512_H

#include <cstdint>

#include "protocol/compress_tables.h"
#include "protocol/compress_word.h"

namespace {

// ---- coding ---------------------------------------------------------------

#if defined(RR_COMPRESS_TARGET)
// The code of 16 values of z with one byte compress (room for 64 bytes at
// o): one byte-field pick spreads each z's 7-bit groups over the 4 bytes of
// its lane; a byte is kept when it or a later one of its lane is not zero
// (the first always), and marked when the next is kept. False, with
// nothing written, when a code takes 5 bytes. Returns the position after
// the codes through *po. 16 one-byte codes are z itself, narrowed.
constexpr uint64_t kLaneFirstBytes = 0x1111111111111111ull;  // bit 4i: byte 0 of lane i
constexpr uint64_t kSevenGroups = 0x352E2720150E0700ull;     // bits 0, 7, 14, 21 of each 32-bit half

RR_COMPRESS_TARGET inline bool PutSixteen(char** po, const uint32_t* z)
{
    const __m512i x = _mm512_loadu_si512(z);
    if (!_mm512_cmpge_epu32_mask(x, _mm512_set1_epi32(kOneByteZ))) {  // one byte each: z itself
        _mm_storeu_si128(reinterpret_cast<__m128i*>(*po), _mm512_cvtepi32_epi8(x));
        *po += kGroup;
        return true;
    }
    if (_mm512_cmpge_epu32_mask(x, _mm512_set1_epi32(1 << (4 * kNextBits)))) return false;
    const __m512i groups = _mm512_and_si512(_mm512_multishift_epi64_epi8(_mm512_set1_epi64(kSevenGroups), x),
                                            _mm512_set1_epi8(kMore - 1));
    uint64_t keep = _mm512_test_epi8_mask(groups, groups);
    keep |= (keep >> 1) & 0x7777777777777777ull;  // or of the bytes after, within the lane
    keep |= ((keep >> 2) & 0x3333333333333333ull) | kLaneFirstBytes;
    const __mmask64 marked = (keep >> 1) & 0x7777777777777777ull;
    const __m512i code =
        _mm512_mask_add_epi8(groups, marked, groups, _mm512_set1_epi8(static_cast<char>(kMore)));
    _mm512_storeu_si512(*po, _mm512_maskz_compress_epi8(keep, code));
    *po += __builtin_popcountll(keep);
    return true;
}
#endif

// ---- decoding -------------------------------------------------------------

// Where the processor has AVX-512 with its byte compress (VBMI2), 64 code
// bytes are read at a time and every value of at most three bytes that ends
// in them is taken whole: the bytes that start a value key three
// compresses, which pack each value's first, second and third byte into a
// register of their own; the values are put together 16 at a time in 32-bit
// lanes and summed there. No table, and no branch per value. Masked loads
// and stores keep every access inside the code and the output, so the last
// bytes need no copy. A longer value is read on its own.
#if defined(__x86_64__)
constexpr long kLanes = 16;  // values put together at once

// The first k bytes of a window (k clamped to 0 to 64).
RR_COMPRESS_TARGET inline uint64_t FirstBytes(long k)
{
    return _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(k <= 0 ? 0 : k >= kWindow ? kWindow : k));
}

// A window's values: the first, second and third bytes of each, packed from
// byte 0 (zero bytes past a value's code and past the last value).
struct ByteColumns {
    __m512i first, second, third;
};

// The values that end at the marks of ends in the 64 code bytes at p (each
// of at most three bytes; more: the bytes with bit 7 set), which are
// readable up to the last mark. take: those bytes.
RR_COMPRESS_TARGET inline ByteColumns Columns(const unsigned char* p, uint64_t more, uint64_t take)
{
    const uint64_t starts = ~(more << 1) & take;
    const __m512i b0 = _mm512_maskz_loadu_epi8(take, p);
    const __m512i b1 = _mm512_maskz_loadu_epi8(more & take, p + 1);  // the next byte, where a value goes on
    const __m512i b2 = _mm512_maskz_loadu_epi8(more & (more >> 1) & take, p + 2);
    return {_mm512_maskz_compress_epi8(starts, b0), _mm512_maskz_compress_epi8(starts, b1),
            _mm512_maskz_compress_epi8(starts, b2)};
}

template <class S>
RR_COMPRESS_TARGET inline void StoreLanes(S* out, __mmask16 keep, __m512i v)
{
    if constexpr (sizeof(S) == sizeof(int32_t))
        _mm512_mask_storeu_epi32(out, keep, v);
    else
        _mm512_mask_cvtepi32_storeu_epi16(out, keep, v);  // truncated: the sums wrap in S
}

// Running sums of 16 32-bit lanes.
RR_COMPRESS_TARGET inline __m512i RunningSums(__m512i x)
{
    const __m512i zero = _mm512_setzero_si512();
    x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, kLanes - 1));  // each lane plus the one below
    x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, kLanes - 2));
    x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, kLanes - 4));
    return _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, kLanes - 8));
}

// Puts together the count values of c and stores the running sums from base
// (the running value in every lane) at out; returns the new base. 2|v| is
// the first byte's bits 1-6, the second's 7 bits above them and the third's
// above those, so three widened bytes are joined by one OR; bit 0 of the
// first byte is the sign. kOnes: every value takes one byte (a quiet
// station's window), and the other two columns are left out.
template <class S, bool kOnes>
RR_COMPRESS_TARGET inline __m512i StoreColumns(S* out, ByteColumns c, long count, __m512i base)
{
    const __m512i zero = _mm512_setzero_si512();
    __m512i low = _mm512_and_si512(c.first, _mm512_set1_epi8(0x7E));
    __m512i mid = _mm512_and_si512(c.second, _mm512_set1_epi8(0x7F));
    __m512i high = c.third;  // a last byte: bit 7 clear
    uint64_t signs = _mm512_test_epi8_mask(c.first, _mm512_set1_epi8(kSign));
    for (long g = 0; g < count; g += kLanes) {
        __m512i m = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(low));
        if constexpr (!kOnes) {
            const __m512i b = _mm512_slli_epi32(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(mid)), kNextBits);
            const __m512i d =
                _mm512_slli_epi32(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(high)), 2 * kNextBits);
            m = _mm512_ternarylogic_epi32(m, b, d, 0xFE);  // m | b | d
            mid = _mm512_alignr_epi32(zero, mid, 4);
            high = _mm512_alignr_epi32(zero, high, 4);
        }
        m = _mm512_srli_epi32(m, 1);
        const __m512i v = _mm512_mask_sub_epi32(m, static_cast<__mmask16>(signs), zero, m);
        const __m512i run = RunningSums(v);  // from 0, so that base waits on one add a group only
        StoreLanes(out + g, static_cast<__mmask16>(_bzhi_u32(0xFFFF, static_cast<unsigned>(count - g))),
                   _mm512_add_epi32(run, base));
        base = _mm512_add_epi32(base, _mm512_permutexvar_epi32(_mm512_set1_epi32(kLanes - 1), run));
        low = _mm512_alignr_epi32(zero, low, 4);  // the next 16 bytes down
        signs >>= kLanes;
    }
    return base;
}

// The decoder, window by window.
template <class S, long kMaxBytes>
RR_COMPRESS_TARGET inline long DecodeWindows(S* out, const char* in, long n, long insize, long* used)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    const unsigned char* const end = p + (insize > 0 ? insize : 0);
    __m512i base = _mm512_setzero_si512();
    *used = -1;
    for (long i = 0; i < n;) {
        const bool whole = end - p >= kWindow;
        const uint64_t inside = whole ? ~uint64_t{0} : FirstBytes(end - p);
        const __m512i b = whole ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi8(inside, p);
        const uint64_t more = _mm512_movepi8_mask(b);
        uint64_t ends = ~more & inside;
        if (n - i < kWindow) ends = _pdep_u64(FirstBytes(n - i), ends);  // no more values than wanted
        const uint64_t long4 = more & (more >> 1) & (more >> 2);         // a value of 4 bytes or more
        if (long4) ends &= FirstBytes(__builtin_ctzll(long4));           // the values before it
        if (!ends) {  // the next value is long, runs past the end or past 64 bytes
            uint32_t v;
            uint32_t acc = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(base)));
            if (p == end || !(p = GetOne<kMaxBytes, WordBmi2>(p, end, &v))) return 0;
            acc += v;
            out[i++] = static_cast<S>(acc);
            base = _mm512_set1_epi32(static_cast<int>(acc));
            continue;
        }
        const long bytes = kWindow - __builtin_clzll(ends);
        const uint64_t take = FirstBytes(bytes);
        const long count = __builtin_popcountll(ends);
        if (more & take) {
            base = StoreColumns<S, false>(out + i, Columns(p, more, take), count, base);
        } else {
            const __m512i none = _mm512_setzero_si512();
            base = StoreColumns<S, true>(out + i, {_mm512_maskz_mov_epi8(take, b), none, none}, count, base);
        }
        p += bytes;
        i += count;
    }
    *used = p - reinterpret_cast<const unsigned char*>(in);
    return n > 0 ? static_cast<long>(out[n - 1]) : 0;
}
#endif

}  // namespace

#endif  // RR_PROTOCOL_COMPRESS_AVX512_H
