#include "protocol/compress.h"

#include <cstring>
#include <limits>

#if defined(__x86_64__)
// GCC 12 takes the AVX-512 header's deliberately undefined registers for
// uninitialized ones.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Both widths share one coder: samples of type S are differenced in S
// (wrapping through uint32_t, which the conversion back to S truncates).
//
// Each value v is coded from z = (|v| << 1) | sign, which fits 32 bits for
// every value that has a code. The code of v is then z written 7 bits to
// a byte, low bits first, bit 7 set on every byte but the last:
//
//   z bits  0- 6  -> byte 0 (bit 0 the sign, bits 1-6 the lowest of |v|)
//   z bits  7-13  -> byte 1
//   z bits 14-20  -> byte 2
//   z bits 21-27  -> byte 3
//   z bits 28-31  -> byte 4
//
// so the length follows from z's bit width alone, and one value is one
// 8-byte store of z spread over 5 bytes, the pointer advanced by the length.
// Where every z of 16 values is below 128 (every |v| < 64, most packets of a
// quiet station) the 16 bytes are z itself, narrowed with vector packs.

namespace {

constexpr unsigned kMore = 0x80;    // bit 7: another byte of this value follows
constexpr unsigned kSign = 0x01;    // bit 0 of the first byte: value is negative
constexpr unsigned kFirstBits = 6;  // magnitude bits in the first byte
constexpr unsigned kNextBits = 7;   // magnitude bits in each later byte
constexpr uint32_t kOneByteLimit = 1u << kFirstBits;

constexpr long kGroup = 16;                             // values the one-byte path takes at once
constexpr long kChunk = 256;                            // values whose z is worked out ahead
constexpr long kWord = 8;                               // bytes of the one store or load per value
constexpr uint64_t kSevenBits = 0x7F7F7F7F7Full;        // the 7 code bits of 5 bytes
constexpr uint64_t kMoreBits = 0x8080808080ull;         // bit 7 of 5 bytes
constexpr uint32_t kOneByteZ = 1u << (kFirstBits + 1);  // z below this: a one-byte code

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

// ---- coding ---------------------------------------------------------------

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

// The byte shuffles (SSSE3's pshufb) of the two-byte paths below: each code
// or value of at most two bytes sits in one 16-bit lane, low byte first, so
// that 8 of them are closed up or spread out by one shuffle from a table.
#if defined(__x86_64__)
#define RR_SHUFFLE_TARGET __attribute__((target("ssse3")))
#define RR_WIDE_TARGET __attribute__((target("avx2,bmi2")))
#define RR_COMPRESS_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,lzcnt,popcnt")))
#endif

// The vector instructions a path may use beyond SSE2: none, SSSE3's
// shuffles, AVX2's (with BMI2) 256-bit registers as well, or AVX-512's
// byte compress and byte fields (VBMI2, VBMI) too.
constexpr int kNoVec = 0, kSsse3 = 1, kAvx2 = 2, kAvx512 = 3;
constexpr long kWindow = 64;  // bytes of an AVX-512 register: code bytes a decoding window reads

constexpr long kHalf = 8;                              // codes or values of one shuffle
constexpr uint32_t kTwoByteZ = 1u << (2 * kNextBits);  // z below this: a code of at most two bytes
constexpr unsigned char kNoByte = 0x80;                // a shuffle index that gives a zero byte

// The coder's: by the 8 bits that mark which of 8 codes take two bytes
// (bit j: code j), the lane bytes that make up the closed-up code, and its
// length.
struct PackTable {
    unsigned char pick[256][16];
    unsigned char len[256];
    constexpr PackTable() : pick(), len()
    {
        for (int twos = 0; twos < 256; ++twos) {
            int o = 0;
            for (int j = 0; j < kHalf; ++j) {
                pick[twos][o++] = static_cast<unsigned char>(2 * j);
                if (twos >> j & 1) pick[twos][o++] = static_cast<unsigned char>(2 * j + 1);
            }
            len[twos] = static_cast<unsigned char>(o);
            while (o < 16) pick[twos][o++] = kNoByte;
        }
    }
};
constexpr PackTable kPack;

// The decoder's: 16 code bytes whose values take at most two bytes each are
// read as two windows, bytes 0-7 and bytes 8-15 (with byte 7 when a value
// starts there). A window's key is the bit-7 marks of its bytes (for the
// second, byte 7's mark is bit 0); its entry gives, for each value that ends
// in the window, the two code bytes that go into its lane (the second
// kNoByte for a one-byte value), and the count of those values. A value
// whose last byte lies past the window is left to the next.
struct UnpackTable {
    unsigned char pick[513][16];  // the last: no values, for a block read only to byte 7
    unsigned char count[513];
    constexpr UnpackTable(int first, int keys) : pick(), count()
    {
        const int stop = first == 0 ? kHalf : 2 * kHalf;  // byte after the window
        for (int key = 0; key < keys; ++key) {
            int s = first, lane = 0;
            const int base = first == 0 ? 0 : kHalf - 1;  // the byte of key bit 0
            if (first != 0 && !(key & 1)) s = kHalf;      // nothing carried over from byte 7
            while (s < stop) {
                const bool more = key >> (s - base) & 1;
                if (more && s + 1 >= stop) break;  // ends past the window
                pick[key][2 * lane] = static_cast<unsigned char>(s);
                pick[key][2 * lane + 1] = more ? static_cast<unsigned char>(s + 1) : kNoByte;
                s += more ? 2 : 1;
                ++lane;
            }
            count[key] = static_cast<unsigned char>(lane);
            for (int b = 2 * lane; b < 16; ++b) pick[key][b] = kNoByte;
        }
        for (int b = 0; b < 16; ++b) pick[keys][b] = kNoByte;
    }
};
constexpr UnpackTable kUnpackLow(0, 256);
constexpr UnpackTable kUnpackHigh(kHalf - 1, 512);
constexpr unsigned kNoHighWindow = 512;

// The decoder's for 32-bit samples, where values of three bytes are common
// (a large quake): 16 code bytes whose values take at most three bytes each
// are read as two windows of 8 bytes, the second starting where the first's
// last value ends. A window's key is its end marks (bit j: byte j has bit 7
// clear); its entry spreads each value that ends in the window into a
// 32-bit lane, low byte first (lanes 0-3 in bytes 0-15 of the entry, 4-7 in
// bytes 16-31), and gives the count of those values.
constexpr long kThreeBytes = 3;
struct ThreesTable {
    unsigned char pick[256][32];
    unsigned char count[256];
    constexpr ThreesTable() : pick(), count()
    {
        for (int key = 0; key < 256; ++key) {
            int start = 0, lane = 0;
            for (int j = 0; j < kHalf; ++j) {
                if (!(key >> j & 1)) continue;
                for (int b = 0; b < 4; ++b)
                    pick[key][4 * lane + b] =
                        b < kThreeBytes && start + b <= j ? static_cast<unsigned char>(start + b) : kNoByte;
                start = j + 1;
                ++lane;
            }
            count[key] = static_cast<unsigned char>(lane);
            for (int b = 4 * lane; b < 32; ++b) pick[key][b] = kNoByte;
        }
    }
};
constexpr ThreesTable kThrees;

// Bytes of a code, and its bit-7 marks, by the count of leading zero bits
// of z | 1 (0 to 31).
struct LengthTable {
    unsigned char len[32];
    uint64_t more[32];
    constexpr LengthTable() : len(), more()
    {
        for (int lz = 0; lz < 32; ++lz) {
            const int bits = 32 - lz;
            len[lz] = static_cast<unsigned char>((bits + kNextBits - 1) / kNextBits);
            more[lz] = kMoreBits & ((uint64_t{1} << (8 * (len[lz] - 1))) - 1);
        }
    }
};
constexpr LengthTable kLength;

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

// ---- decoding with AVX-512's byte compress ----------------------------------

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

// ---- the paths, and the choice among them -----------------------------------

// One coder and decoder for each sample width, built from the word
// operations Word, with the two-byte shuffles or without.
template <class Word, int kVec>
struct Portable {
    template <class S, long kMaxBytes>
    static long Code(char* out, const S* in, long n, long outsize)
    {
        return CodeFast<S, kMaxBytes, Word, kVec>(out, in, n, outsize);
    }
    template <class S, long kMaxBytes>
    static long Decode(S* out, const char* in, long n, long insize, long* used)
    {
        return DecodeAll<S, kMaxBytes, Word, kVec>(out, in, n, insize, used);
    }
};

#if defined(__x86_64__)
struct Shuffle {
    template <class S, long kMaxBytes>
    RR_SHUFFLE_TARGET static long Code(char* out, const S* in, long n, long outsize)
    {
        return CodeFast<S, kMaxBytes, WordShift, kSsse3>(out, in, n, outsize);
    }
    template <class S, long kMaxBytes>
    RR_SHUFFLE_TARGET static long Decode(S* out, const char* in, long n, long insize, long* used)
    {
        return DecodeAll<S, kMaxBytes, WordShift, kSsse3>(out, in, n, insize, used);
    }
};

struct Wide {
    template <class S, long kMaxBytes>
    RR_WIDE_TARGET static long Code(char* out, const S* in, long n, long outsize)
    {
        return CodeFast<S, kMaxBytes, WordBmi2, kAvx2>(out, in, n, outsize);
    }
    template <class S, long kMaxBytes>
    RR_WIDE_TARGET static long Decode(S* out, const char* in, long n, long insize, long* used)
    {
        return DecodeAll<S, kMaxBytes, WordBmi2, kAvx2>(out, in, n, insize, used);
    }
};

struct Compress {
    template <class S, long kMaxBytes>
    RR_COMPRESS_TARGET static long Code(char* out, const S* in, long n, long outsize)
    {
        return CodeFast<S, kMaxBytes, WordBmi2, kAvx512>(out, in, n, outsize);
    }
    template <class S, long kMaxBytes>
    RR_COMPRESS_TARGET static long Decode(S* out, const char* in, long n, long insize, long* used)
    {
        return DecodeWindows<S, kMaxBytes>(out, in, n, insize, used);
    }
};
#endif

// The four functions of a path, with the contract's handling of n <= 0
// and of a negative bound.
template <class Impl>
struct Entry {
    static long LComp(char* out, const int32_t* in, long n, long outsize)
    {
        if (n <= 0) return 0;
        return Impl::template Code<int32_t, UTIL_MAX_LCODE_BYTES>(out, in, n, outsize > 0 ? outsize : 0);
    }
    static long SComp(char* out, const int16_t* in, long n, long outsize)
    {
        if (n <= 0) return 0;
        return Impl::template Code<int16_t, UTIL_MAX_SCODE_BYTES>(out, in, n, outsize > 0 ? outsize : 0);
    }
    static long LDcmp(int32_t* out, const char* in, long n, long insize, long* used)
    {
        return Impl::template Decode<int32_t, UTIL_MAX_LCODE_BYTES>(out, in, n, insize, used);
    }
    static long SDcmp(int16_t* out, const char* in, long n, long insize, long* used)
    {
        return Impl::template Decode<int16_t, UTIL_MAX_SCODE_BYTES>(out, in, n, insize, used);
    }
    static constexpr util_codec_path Path(const char* name) { return {name, LComp, SComp, LDcmp, SDcmp}; }
};

// The paths this processor runs, portable first, best last. BMI2's pdep and
// pext only where they are fast: the first two generations of one maker's
// cores run them in microcode, far slower than the shifts.
struct Paths {
    util_codec_path path[4];
    int count;
    Paths() : path(), count(0)
    {
        path[count++] = Entry<Portable<WordShift, kNoVec>>::Path("portable");
#if defined(__x86_64__)
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("ssse3")) return;
        path[count++] = Entry<Shuffle>::Path("ssse3");
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi2") ||
            __builtin_cpu_is("znver1") || __builtin_cpu_is("znver2"))
            return;
        path[count++] = Entry<Wide>::Path("avx2+bmi2");
        // Its long values are read with pdep, so it needs the same fast BMI2.
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2"))
            path[count++] = Entry<Compress>::Path("avx512vbmi2");
#endif
    }
};

const Paths& Available()
{
    static const Paths paths;
    return paths;
}

const util_codec_path& Best()
{
    static const util_codec_path& best = Available().path[Available().count - 1];
    return best;
}

}  // namespace

const util_codec_path* util_codec_paths(int* count)
{
    *count = Available().count;
    return Available().path;
}

long util_lcomp(char* out, const int32_t* in, long n, long outsize)
{
    return Best().lcomp(out, in, n, outsize);
}

long util_scomp(char* out, const int16_t* in, long n, long outsize)
{
    return Best().scomp(out, in, n, outsize);
}

long util_ldcmp(int32_t* out, const char* in, long n, long insize, long* used)
{
    return Best().ldcmp(out, in, n, insize, used);
}

long util_sdcmp(int16_t* out, const char* in, long n, long insize, long* used)
{
    return Best().sdcmp(out, in, n, insize, used);
}
