#include "formats/steim.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/CpuFeatures.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define RR_STEIM_WIDE_TARGET __attribute__((target("avx2")))
#endif

#define RR_STEIM_INLINE __attribute__((always_inline)) inline

namespace {

const int kWordsPerFrame = 16;
const int kFirstDataWord = 3;  // of a record's first frame: after the codes, X0 and Xn
const int kLanes = 8;          // differences a word rule gives room for (7 used at most)
const int kNoDifference = 32;  // a left shift that leaves no bits: the lane gives 0

// How one kind of data word gives its differences, every lane the same
// way so that no sample takes a branch: difference i is the word shifted
// left by arLeft[i] (its top bit to bit 31), then right by arRight[i] with
// the sign kept (its width off 32). Lanes past the word's count are shifted
// out whole and give 0, so a word's running sum ends in lane 7.
struct alignas(32) WordRule {
    int32_t arLeft[kLanes];
    int32_t arRight[kLanes];
    int32_t nCount;  // differences the word holds
    int32_t nBad;    // 1: a code that refuses the record
};

// The rules of one version and byte order, by key: the word's code times 4
// plus its top two bits (dnib; Steim-1 ignores them).
struct RuleTable {
    WordRule ar[16];
};

WordRule Rule(int nCount, int nWidth, int nFirst, int nStep)
{
    WordRule r{};
    for (int i = 0; i < kLanes; i++) {
        r.arLeft[i] = i < nCount ? nFirst + i * nStep : kNoDifference;
        r.arRight[i] = i < nCount ? 32 - nWidth : 0;
    }
    r.nCount = nCount;
    return r;
}

WordRule Refused()
{
    WordRule r = Rule(0, 32, 0, 0);
    r.nBad = 1;
    return r;
}

// The 8-bit differences lie in memory order: high to low in a big-endian
// word, low to high in a little-endian one; so do Steim-1's 16-bit halves.
RuleTable Steim1Rules(bool bBigEndian)
{
    RuleTable t;
    WordRule arByCode[4] = {Rule(0, 32, 0, 0), bBigEndian ? Rule(4, 8, 0, 8) : Rule(4, 8, 24, -8),
                            bBigEndian ? Rule(2, 16, 0, 16) : Rule(2, 16, 16, -16), Rule(1, 32, 0, 0)};
    for (int k = 0; k < 16; k++) t.ar[k] = arByCode[k >> 2];
    return t;
}

RuleTable Steim2Rules(bool bBigEndian)
{
    RuleTable t;
    WordRule bytes = bBigEndian ? Rule(4, 8, 0, 8) : Rule(4, 8, 24, -8);
    WordRule ar[16] = {
        Rule(0, 32, 0, 0),
        Rule(0, 32, 0, 0),
        Rule(0, 32, 0, 0),
        Rule(0, 32, 0, 0),  // 00
        bytes,
        bytes,
        bytes,
        bytes,  // 01
        Refused(),
        Rule(1, 30, 2, 0),
        Rule(2, 15, 2, 15),
        Rule(3, 10, 2, 10),  // 10
        Rule(5, 6, 2, 6),
        Rule(6, 5, 2, 5),
        Rule(7, 4, 4, 4),
        Refused(),  // 11
    };
    std::copy(ar, ar + 16, t.ar);
    return t;
}

const RuleTable& RulesOf(int nVersion, bool bBigEndian)
{
    static const RuleTable ar[4] = {Steim1Rules(false), Steim1Rules(true), Steim2Rules(false),
                                    Steim2Rules(true)};
    return ar[(nVersion == 2 ? 2 : 0) + (bBigEndian ? 1 : 0)];
}

// A word of the frames in host order, its bytes read as big-endian or not.
template <bool kBigEndian>
RR_STEIM_INLINE uint32_t LoadWord(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return kBigEndian ? __builtin_bswap32(v) : v;
#else
    return kBigEndian ? v : __builtin_bswap32(v);
#endif
}

template <bool kBigEndian>
RR_STEIM_INLINE void StoreWord(unsigned char* p, uint32_t v)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (kBigEndian) v = __builtin_bswap32(v);
#else
    if (!kBigEndian) v = __builtin_bswap32(v);
#endif
    std::memcpy(p, &v, sizeof v);
}

RR_STEIM_INLINE int32_t Lane(uint32_t w, const WordRule& r, int i)
{
    // 64 bits wide so that a shift of 32 is defined and leaves nothing
    uint32_t nUp = static_cast<uint32_t>(static_cast<uint64_t>(w) << r.arLeft[i]);
    return static_cast<int32_t>(nUp) >> r.arRight[i];
}

// Writes a word's samples: the running sum from nBase, in 8 lanes.
struct ScalarSums {
    uint32_t nBase;
    RR_STEIM_INLINE void Put(uint32_t w, const WordRule& r, int32_t* pOut)
    {
        uint32_t arSum[kLanes];
        uint32_t nSum = 0;
        for (int i = 0; i < kLanes; i++) arSum[i] = nSum += static_cast<uint32_t>(Lane(w, r, i));
        for (int i = 0; i < kLanes; i++) pOut[i] = static_cast<int32_t>(nBase + arSum[i]);
        nBase += nSum;
    }
};

#if defined(__x86_64__)
// The same in one AVX2 register: the shifts by table, the running sum in
// three steps, and the base carried as a register so that a word waits on
// the one before only for an add.
struct WideSums {
    __m256i vBase;
    RR_STEIM_WIDE_TARGET inline void Put(uint32_t w, const WordRule& r, int32_t* pOut)
    {
        __m256i v = _mm256_set1_epi32(static_cast<int32_t>(w));
        v = _mm256_sllv_epi32(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(r.arLeft)));
        v = _mm256_srav_epi32(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(r.arRight)));
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
        __m256i vLow = _mm256_shuffle_epi32(v, 0xFF);  // lane 3 of each half
        v = _mm256_add_epi32(v, _mm256_permute2x128_si256(vLow, vLow, 0x08));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut), _mm256_add_epi32(v, vBase));
        vBase = _mm256_add_epi32(vBase, _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(kLanes - 1)));
    }
};
#endif

// Walks the data words in order until nSamples samples are written (or the
// frames end): one table look-up and one running sum per word. Returns the
// samples written (at most nSamples); *pnBad is nonzero when a word of a
// refused code was among those walked.
template <class Sums, bool kBigEndian>
RR_STEIM_INLINE int WalkWords(const RuleTable& t, const unsigned char* p, int nFrames, int nSamples,
                              int32_t* pOut, Sums& sums, uint32_t* pnBad)
{
    int nPos = 0;
    uint32_t nBad = 0;
    for (int f = 0; f < nFrames; f++) {
        const unsigned char* pFrame = p + f * kSteimFrameBytes;
        int i = f == 0 ? kFirstDataWord : 1;
        uint32_t nCodes = LoadWord<kBigEndian>(pFrame) << (2 * i);
        for (; i < kWordsPerFrame; i++, nCodes <<= 2) {
            uint32_t w = LoadWord<kBigEndian>(pFrame + 4 * i);
            const WordRule& r = t.ar[(nCodes >> 30) << 2 | w >> 30];
            sums.Put(w, r, pOut + nPos);
            nPos += r.nCount;
            nBad |= static_cast<uint32_t>(r.nBad);
            if (nPos >= nSamples) {
                *pnBad = nBad;
                return nSamples;
            }
        }
    }
    *pnBad = nBad;
    return nPos;
}

// What the walk starts from.
struct Start {
    uint32_t nBase;  // X0 less the first difference: the first sample comes out as X0
    int32_t nX0, nXn;
};

template <bool kBigEndian>
Start StartOf(const RuleTable& t, const unsigned char* p, int nFrames)
{
    Start s{0, static_cast<int32_t>(LoadWord<kBigEndian>(p + 4)),
            static_cast<int32_t>(LoadWord<kBigEndian>(p + 8))};
    s.nBase = static_cast<uint32_t>(s.nX0);
    for (int f = 0; f < nFrames; f++) {
        const unsigned char* pFrame = p + f * kSteimFrameBytes;
        uint32_t nCodes = LoadWord<kBigEndian>(pFrame);
        for (int i = f == 0 ? kFirstDataWord : 1; i < kWordsPerFrame; i++) {
            uint32_t w = LoadWord<kBigEndian>(pFrame + 4 * i);
            const WordRule& r = t.ar[(nCodes >> (30 - 2 * i) & 3) << 2 | w >> 30];
            if (r.nBad) return s;  // the walk refuses the record here
            if (r.nCount > 0) {
                s.nBase -= static_cast<uint32_t>(Lane(w, r, 0));
                return s;
            }
        }
    }
    return s;
}

// Which refused code the walk met first (rare: only a refused record).
template <bool kBigEndian>
SteimFault FirstFault(const RuleTable& t, const unsigned char* p, int nFrames)
{
    for (int f = 0; f < nFrames; f++) {
        const unsigned char* pFrame = p + f * kSteimFrameBytes;
        uint32_t nCodes = LoadWord<kBigEndian>(pFrame);
        for (int i = f == 0 ? kFirstDataWord : 1; i < kWordsPerFrame; i++) {
            uint32_t w = LoadWord<kBigEndian>(pFrame + 4 * i);
            uint32_t nCode = nCodes >> (30 - 2 * i) & 3;
            if (t.ar[nCode << 2 | w >> 30].nBad)
                return nCode == 2 ? SteimFault::kDnib00OfCode10 : SteimFault::kDnib11OfCode11;
        }
    }
    return SteimFault::kNone;
}

template <bool kBigEndian>
int WalkScalar(const RuleTable& t, const unsigned char* p, int nFrames, int nSamples, int32_t* pOut,
               uint32_t nBase, uint32_t* pnBad)
{
    ScalarSums sums{nBase};
    return WalkWords<ScalarSums, kBigEndian>(t, p, nFrames, nSamples, pOut, sums, pnBad);
}

#if defined(__x86_64__)
template <bool kBigEndian>
RR_STEIM_WIDE_TARGET __attribute__((flatten)) int WalkWide(const RuleTable& t, const unsigned char* p,
                                                           int nFrames, int nSamples, int32_t* pOut,
                                                           uint32_t nBase, uint32_t* pnBad)
{
    WideSums sums{_mm256_set1_epi32(static_cast<int32_t>(nBase))};
    return WalkWords<WideSums, kBigEndian>(t, p, nFrames, nSamples, pOut, sums, pnBad);
}
#endif

template <bool kBigEndian>
SteimDecoded DecodeIn(const RuleTable& t, const unsigned char* p, int nFrames, int nSamples, int32_t* pOut,
                      bool bWide)
{
    Start s = StartOf<kBigEndian>(t, p, nFrames);
    uint32_t nBad = 0;
    SteimDecoded d;
#if defined(__x86_64__)
    if (bWide)
        d.nSamples = WalkWide<kBigEndian>(t, p, nFrames, nSamples, pOut, s.nBase, &nBad);
    else
#endif
        d.nSamples = WalkScalar<kBigEndian>(t, p, nFrames, nSamples, pOut, s.nBase, &nBad);
#if !defined(__x86_64__)
    (void)bWide;
#endif
    d.nX0 = s.nX0;
    d.nXn = s.nXn;
    if (nBad) {
        d.nSamples = -1;
        d.eFault = FirstFault<kBigEndian>(t, p, nFrames);
    }
    return d;
}

SteimDecoded DecodeOn(int nVersion, const unsigned char* pFrames, int nBytes, int nSamples, int32_t* pOut,
                      bool bBigEndian, bool bWide)
{
    SteimDecoded d;
    if (nBytes <= 0) return d;
    int nFrames = nBytes / kSteimFrameBytes;
    if (nSamples <= 0 || nFrames <= 0) {
        d.nSamples = -1;
        d.eFault = SteimFault::kNoFrames;
        return d;
    }
    const RuleTable& t = RulesOf(nVersion, bBigEndian);
    return bBigEndian ? DecodeIn<true>(t, pFrames, nFrames, nSamples, pOut, bWide)
                      : DecodeIn<false>(t, pFrames, nFrames, nSamples, pOut, bWide);
}

}  // namespace

SteimDecoded SteimDecode(int nVersion, const unsigned char* pFrames, int nBytes, int nSamples, int32_t* pOut,
                         bool bBigEndian)
{
    return DecodeOn(nVersion, pFrames, nBytes, nSamples, pOut, bBigEndian, util_cpu_features().bAvx2);
}

SteimDecoded SteimDecodePortable(int nVersion, const unsigned char* pFrames, int nBytes, int nSamples,
                                 int32_t* pOut, bool bBigEndian)
{
    return DecodeOn(nVersion, pFrames, nBytes, nSamples, pOut, bBigEndian, false);
}

namespace {

// The coder. Every difference is first given the most it lets a word
// hold (7 when it fits 4 bits, ... 1 when it fits 30, 0 beyond), and every
// position the differences a word starting there takes: the most n (of 7)
// whose first n differences each let a word hold n. That is libmseed's
// choice (the first of 7x4, 6x5, ... 1x30 that fits), worked out for all
// positions at once; the walk over the words then only follows it.
const int kMostPerWord = 7;
const int kKinds = kMostPerWord + 1;

// What a word of n differences looks like, by n.
struct WordShape {
    uint32_t nHead;                 // its dnib, in the top two bits
    uint32_t nCode;                 // its 2-bit code in word 0
    uint32_t nMask;                 // the bits of one difference
    int32_t arShift[kMostPerWord];  // where difference i goes (its lowest bit)
};

WordShape Shape(uint32_t nCode, uint32_t nDnib, int nCount, int nWidth, int nFirst, int nStep)
{
    WordShape s{nDnib << 30, nCode, nWidth == 32 ? ~0u : (1u << nWidth) - 1, {}};
    for (int i = 0; i < kMostPerWord; i++) s.arShift[i] = i < nCount ? nFirst - i * nStep : 0;
    return s;
}

struct ShapeTable {
    WordShape ar[kKinds];
};

ShapeTable ShapesOf(bool bBigEndian)
{
    ShapeTable t{};
    t.ar[1] = Shape(2, 1, 1, 30, 0, 0);
    t.ar[2] = Shape(2, 2, 2, 15, 15, 15);
    t.ar[3] = Shape(2, 3, 3, 10, 20, 10);
    t.ar[4] = bBigEndian ? Shape(1, 0, 4, 8, 24, 8) : Shape(1, 0, 4, 8, 0, -8);
    t.ar[5] = Shape(3, 0, 5, 6, 24, 6);
    t.ar[6] = Shape(3, 1, 6, 5, 25, 5);
    t.ar[7] = Shape(3, 2, 7, 4, 24, 4);
    return t;
}

const ShapeTable& ShapesFor(bool bBigEndian)
{
    static const ShapeTable ar[2] = {ShapesOf(false), ShapesOf(true)};
    return ar[bBigEndian ? 1 : 0];
}

// The most differences a word may hold when it holds d.
RR_STEIM_INLINE uint8_t Room(int32_t d)
{
    uint32_t x = static_cast<uint32_t>(d ^ (d >> 31));  // fits b bits, sign kept, when below 2^(b-1)
    return static_cast<uint8_t>((x < (1u << 29)) + (x < (1u << 14)) + (x < (1u << 9)) + (x < (1u << 7)) +
                                (x < (1u << 5)) + (x < (1u << 4)) + (x < (1u << 3)));
}

// Scratch of one thread's coder: the differences, the room each leaves and
// what a word starting at each position takes, with kKinds zeros after the
// last so that a word near the end reads past it safely.
struct CoderScratch {
    std::vector<int32_t> arDiff;
    std::vector<uint8_t> arRoom;
    std::vector<uint8_t> arTake;
};

void Prepare(const int32_t* pIn, int n, int32_t nDiff0, CoderScratch* pS)
{
    pS->arDiff.assign(n + kKinds, 0);
    pS->arRoom.assign(n + kKinds, 0);
    pS->arTake.resize(n);
    int32_t* pD = pS->arDiff.data();
    uint8_t* pR = pS->arRoom.data();
    pD[0] = nDiff0;
    for (int i = 1; i < n; i++)
        pD[i] = static_cast<int32_t>(static_cast<uint32_t>(pIn[i]) - static_cast<uint32_t>(pIn[i - 1]));
    for (int i = 0; i < n; i++) pR[i] = Room(pD[i]);
    uint8_t* pT = pS->arTake.data();
    for (int p = 0; p < n; p++) {
        uint8_t m = pR[p];
        uint8_t nTake = m > 0;
        for (int j = 1; j < kMostPerWord; j++) {
            m = std::min(m, pR[p + j]);
            nTake += m > j;
        }
        pT[p] = nTake;
    }
}

RR_STEIM_INLINE uint32_t PackWord(const WordShape& s, int nCount, const int32_t* pD)
{
    uint32_t w = s.nHead;
    for (int i = 0; i < kMostPerWord; i++)
        w |= i < nCount ? (static_cast<uint32_t>(pD[i]) & s.nMask) << s.arShift[i] : 0;
    return w;
}

// Fills the frames word by word as arTake says. Returns the samples packed,
// or kSteimEncodeRefused at a difference no word can hold.
template <bool kBigEndian>
int FillFrames(const int32_t* pIn, int n, const CoderScratch& s, unsigned char* pOut, int nFrames)
{
    const ShapeTable& t = ShapesFor(kBigEndian);
    int nPos = 0;
    for (int f = 0; f < nFrames && nPos < n; f++) {
        unsigned char* pFrame = pOut + f * kSteimFrameBytes;
        uint32_t nCodes = 0;
        for (int i = f == 0 ? kFirstDataWord : 1; i < kWordsPerFrame && nPos < n; i++) {
            int nTake = s.arTake[nPos];
            if (nTake == 0) return kSteimEncodeRefused;
            const WordShape& w = t.ar[nTake];
            StoreWord<kBigEndian>(pFrame + 4 * i, PackWord(w, nTake, s.arDiff.data() + nPos));
            nCodes |= w.nCode << (30 - 2 * i);
            nPos += nTake;
        }
        StoreWord<kBigEndian>(pFrame, nCodes);
    }
    StoreWord<kBigEndian>(pOut + 4, static_cast<uint32_t>(pIn[0]));
    StoreWord<kBigEndian>(pOut + 8, static_cast<uint32_t>(pIn[nPos - 1]));
    return nPos;
}

}  // namespace

int SteimEncode2(const int32_t* pIn, int nSamples, int32_t nDiff0, unsigned char* pOut, int nBytes,
                 bool bBigEndian)
{
    if (nSamples <= 0) return 0;
    if (!pOut || nBytes <= 0) return kSteimEncodeRefused;
    std::memset(pOut, 0, nBytes);
    int nFrames = nBytes / kSteimFrameBytes;
    if (nFrames == 0) return 0;
    // a word looks at most 6 differences past the last one the frames hold
    int nLook = std::min(nSamples, nFrames * kSteim2FrameMaxSamples + kMostPerWord);
    thread_local CoderScratch scratch;
    Prepare(pIn, nLook, nDiff0, &scratch);
    return bBigEndian ? FillFrames<true>(pIn, nSamples, scratch, pOut, nFrames)
                      : FillFrames<false>(pIn, nSamples, scratch, pOut, nFrames);
}
