#include "formats/steim.h"

#include <algorithm>
#include <cstring>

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
// the sign kept (its width off 32). Lanes past the word's count are
// shifted out whole (AVX2's shifts by lane give 0 for 32 bits), so a word's
// running sum ends in lane 7.
struct alignas(32) WordRule {
    int32_t arLeft[kLanes];
    int32_t arRight[kLanes];
    int32_t nCount;  // differences the word holds
    int32_t nBad;    // 1: a code that refuses the record
    int32_t nShape;  // its entry in kShapes (the plain path's constant shifts)
};

// Every layout of differences in a word: count, width, the first one's
// left shift and the step to the next (as WordRule's lanes).
struct Layout {
    int nCount, nWidth, nFirst, nStep;
};
constexpr Layout kShapes[] = {
    {0, 32, 0, 0}, {4, 8, 0, 8},   {4, 8, 24, -8}, {2, 16, 0, 16}, {2, 16, 16, -16}, {1, 32, 0, 0},
    {1, 30, 2, 0}, {2, 15, 2, 15}, {3, 10, 2, 10}, {5, 6, 2, 6},   {6, 5, 2, 5},     {7, 4, 4, 4},
};
const int kShapeCount = sizeof kShapes / sizeof kShapes[0];

int ShapeOf(int nCount, int nWidth, int nFirst, int nStep)
{
    for (int k = 0; k < kShapeCount; k++) {
        const Layout& l = kShapes[k];
        if (l.nCount == nCount &&
            (nCount == 0 || (l.nWidth == nWidth && l.nFirst == nFirst && l.nStep == nStep)))
            return k;
    }
    return 0;
}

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
    r.nShape = ShapeOf(nCount, nWidth, nFirst, nStep);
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
    const WordRule none = Rule(0, 32, 0, 0);
    const WordRule bytes = bBigEndian ? Rule(4, 8, 0, 8) : Rule(4, 8, 24, -8);
    const WordRule arByCode[4][4] = {
        {none, none, none, none},                                                // 00
        {bytes, bytes, bytes, bytes},                                            // 01: its top bits are data
        {Refused(), Rule(1, 30, 2, 0), Rule(2, 15, 2, 15), Rule(3, 10, 2, 10)},  // 10, by dnib
        {Rule(5, 6, 2, 6), Rule(6, 5, 2, 5), Rule(7, 4, 4, 4), Refused()},       // 11, by dnib
    };
    RuleTable t;
    for (int k = 0; k < 16; k++) t.ar[k] = arByCode[k >> 2][k & 3];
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

// Difference i of word w, a lane that holds one (i below r.nCount).
RR_STEIM_INLINE int32_t Lane(uint32_t w, const WordRule& r, int i)
{
    return static_cast<int32_t>(w << r.arLeft[i]) >> r.arRight[i];
}

// Writes a word's samples: the running sum from nBase, in 8 lanes.
// The plain path: a switch per word (not per sample) to the word's layout,
// whose shifts are constants; processors without variable shifts by lane
// take many cycles for a shift by a register.
struct ScalarSums {
    uint32_t nBase;
    template <int kShape>
    RR_STEIM_INLINE void PutShape(uint32_t w, int32_t* pOut)
    {
        constexpr Layout l = kShapes[kShape];
        for (int i = 0; i < l.nCount; i++) {
            int32_t d = static_cast<int32_t>(w << (l.nFirst + i * l.nStep)) >> (32 - l.nWidth);
            nBase += static_cast<uint32_t>(d);
            pOut[i] = static_cast<int32_t>(nBase);
        }
    }
    RR_STEIM_INLINE void Put(uint32_t w, const WordRule& r, int32_t* pOut)
    {
        switch (r.nShape) {
            case 1:
                return PutShape<1>(w, pOut);
            case 2:
                return PutShape<2>(w, pOut);
            case 3:
                return PutShape<3>(w, pOut);
            case 4:
                return PutShape<4>(w, pOut);
            case 5:
                return PutShape<5>(w, pOut);
            case 6:
                return PutShape<6>(w, pOut);
            case 7:
                return PutShape<7>(w, pOut);
            case 8:
                return PutShape<8>(w, pOut);
            case 9:
                return PutShape<9>(w, pOut);
            case 10:
                return PutShape<10>(w, pOut);
            case 11:
                return PutShape<11>(w, pOut);
            default:
                return;  // no differences
        }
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

// The coder. Every difference is first given the room it leaves a word
// (the most differences a word holding it may hold: 7 when it fits 4 bits,
// ... 1 when it fits 30, 0 beyond), and every position the differences a
// word starting there takes: the most n (of 7) whose first n differences
// each leave room for n. That is libmseed's choice (the first of 7x4, 6x5,
// ... 1x30 that fits), worked out for a block of positions at once with
// no branch; the walk over the words then only follows it.
const int kMostPerWord = 7;
const int kKinds = kMostPerWord + 1;
const int kBlock = 2048;  // positions worked out at once
// Zeroed rooms past the last one worked out (a step of 32 takes reads 37
// past its first); a block's rooms run 6 past its positions, then these.
const int kRoomZeros = 64;
const int kBlockPad = kMostPerWord + kRoomZeros;
const int kWideStep = 8;   // differences a 256-bit register holds
const int kByteStep = 32;  // rooms one holds

// What a word of n differences looks like, by n: lanes past n keep
// nothing, so that every word is made the same way. 128 bytes each, so
// that a word's shape is found by a shift.
struct alignas(64) WordShape {
    uint32_t arMask[kKinds];  // the bits of difference i
    int32_t arShift[kKinds];  // where difference i goes (its lowest bit)
    uint32_t nHead;           // the word's dnib, in its top two bits
    uint32_t nCode;           // its 2-bit code in word 0
};

WordShape Shape(uint32_t nCode, uint32_t nDnib, int nCount, int nWidth, int nFirst, int nStep)
{
    WordShape s{};
    for (int i = 0; i < nCount; i++) {
        s.arMask[i] = nWidth == 32 ? ~0u : (1u << nWidth) - 1;
        s.arShift[i] = nFirst - i * nStep;
    }
    s.nHead = nDnib << 30;
    s.nCode = nCode;
    return s;
}

struct ShapeTable {
    WordShape ar[kKinds];
};

// The 8-bit differences lie in memory order, as the decoder reads them.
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

// Below these (as d ^ (d >> 31), which is never negative) a difference
// fits 30, 15, 10, 8, 6, 5 and 4 bits with its sign.
const int32_t kFits[kMostPerWord] = {1 << 29, 1 << 14, 1 << 9, 1 << 7, 1 << 5, 1 << 4, 1 << 3};

// The room by the bits a difference needs beside its sign (0 .. 31).
const uint8_t kRoomByBits[33] = {7, 7, 7, 7, 6, 5, 4, 4, 3, 3, 2, 2, 2, 2, 2, 1, 1,
                                 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0};

RR_STEIM_INLINE uint8_t Room(int32_t d)
{
    uint32_t x = static_cast<uint32_t>(d ^ (d >> 31));
    return kRoomByBits[32 - __builtin_clz(x | 1)];
}

// One block of positions: their differences and what a word starting at
// each takes.
struct CoderBlock {
    int nFrom = 0, nTo = 0;  // positions nFrom .. nTo-1 are worked out
    alignas(32) int32_t arDiff[kBlock + kBlockPad];
    alignas(32) uint8_t arRoom[kBlock + kBlockPad];
    alignas(32) uint8_t arTake[kBlock + kBlockPad];
};

// The input as the coder sees it: samples, their count, and the first
// difference (the step from the record before).
struct CoderInput {
    const int32_t* pIn;
    int n;
    int32_t nDiff0;
    int nMost;  // positions a word may start at in the frames given: no block goes past them
};

RR_STEIM_INLINE int32_t DiffAt(const CoderInput& in, int q)
{
    return q == 0 ? in.nDiff0 : static_cast<int32_t>(static_cast<uint32_t>(in.pIn[q]) - in.pIn[q - 1]);
}

// The plain path's steps: a word's take worked out only where a word
// starts, and its differences put in place by constant shifts.
struct PlainSteps {
    static void Rooms(const CoderInput& in, int q, int qEnd, CoderBlock* pB)
    {
        for (; q < qEnd; q++) {
            int32_t d = DiffAt(in, q);
            pB->arDiff[q - pB->nFrom] = d;
            pB->arRoom[q - pB->nFrom] = Room(d);
        }
    }
    static void Takes(CoderBlock*) {}
    static int Take(const CoderBlock* pB, int j)
    {
        const uint8_t* p = pB->arRoom + j;
        uint8_t m = p[0];
        int nTake = 0;
        while (nTake < kMostPerWord && (m = std::min(m, p[nTake])) > nTake) nTake++;
        return nTake;
    }
    template <int kTake>
    static uint32_t Packed(const WordShape& s, const int32_t* pD)
    {
        uint32_t w = s.nHead;
        for (int i = 0; i < kTake; i++) w |= (static_cast<uint32_t>(pD[i]) & s.arMask[i]) << s.arShift[i];
        return w;
    }
    // A switch per word, not per difference, so that each kind of word is
    // made by its own constant shifts.
    static uint32_t Word(const WordShape& s, int nTake, const int32_t* pD)
    {
        switch (nTake) {
            case 7:
                return Packed<7>(s, pD);
            case 6:
                return Packed<6>(s, pD);
            case 5:
                return Packed<5>(s, pD);
            case 4:
                return Packed<4>(s, pD);
            case 3:
                return Packed<3>(s, pD);
            case 2:
                return Packed<2>(s, pD);
            default:
                return Packed<1>(s, pD);
        }
    }
};

#if defined(__x86_64__)
// The same with AVX2: 8 differences and their rooms at a time, the takes
// of 32 positions at a time, and a word made by masks and shifts by lane
// then gathered by ORs.
struct WideSteps {
    // The differences of the 8 samples at p (each less the one before),
    // stored at pDiff, and their rooms: each width a difference fits adds
    // one (a compare gives -1).
    RR_STEIM_WIDE_TARGET static __m256i DiffRooms(const int32_t* p, int32_t* pDiff)
    {
        __m256i d = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pDiff), d);
        __m256i x = _mm256_xor_si256(d, _mm256_srai_epi32(d, 31));
        __m256i r = _mm256_setzero_si256();
        for (int32_t nFit : kFits) r = _mm256_sub_epi32(r, _mm256_cmpgt_epi32(_mm256_set1_epi32(nFit), x));
        return r;
    }
    RR_STEIM_WIDE_TARGET static void Rooms(const CoderInput& in, int q, int qEnd, CoderBlock* pB)
    {
        if (q == 0 && qEnd > 0) {
            PlainSteps::Rooms(in, 0, 1, pB);  // the first difference is given, not taken from the samples
            q = 1;
        }
        // locals, so that the stores below are not taken to change them
        const int32_t* __restrict pIn = in.pIn;
        int32_t* __restrict pDiff = pB->arDiff - pB->nFrom;
        uint8_t* __restrict pRoom = pB->arRoom - pB->nFrom;
        const __m256i vOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        for (; q + kByteStep <= qEnd; q += kByteStep) {
            __m256i r0 = DiffRooms(pIn + q, pDiff + q), r1 = DiffRooms(pIn + q + 8, pDiff + q + 8);
            __m256i r2 = DiffRooms(pIn + q + 16, pDiff + q + 16),
                    r3 = DiffRooms(pIn + q + 24, pDiff + q + 24);
            // 32 rooms in one register, in order, with one store
            __m256i b = _mm256_packus_epi16(_mm256_packs_epi32(r0, r1), _mm256_packs_epi32(r2, r3));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pRoom + q),
                                _mm256_permutevar8x32_epi32(b, vOrder));
        }
        for (; q + kWideStep <= qEnd; q += kWideStep) {
            __m256i r = DiffRooms(pIn + q, pDiff + q);
            __m256i b = _mm256_packus_epi16(_mm256_packs_epi32(r, r), r);  // rooms in bytes 0-3 of each half
            uint32_t nLow = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(b)));
            uint32_t nHigh = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(b, 1)));
            std::memcpy(pRoom + q, &nLow, 4);
            std::memcpy(pRoom + q + 4, &nHigh, 4);
        }
        PlainSteps::Rooms(in, q, qEnd, pB);
    }
    RR_STEIM_WIDE_TARGET static void Takes(CoderBlock* pB)
    {
        for (int j = 0; j < pB->nTo - pB->nFrom; j += kByteStep) {
            const uint8_t* p = pB->arRoom + j;
            __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            __m256i nTake = _mm256_cmpgt_epi8(m, _mm256_setzero_si256());
            for (int s = 1; s < kMostPerWord; s++) {
                m = _mm256_min_epu8(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + s)));
                nTake = _mm256_add_epi8(nTake, _mm256_cmpgt_epi8(m, _mm256_set1_epi8(static_cast<char>(s))));
            }
            _mm256_store_si256(reinterpret_cast<__m256i*>(pB->arTake + j),
                               _mm256_sub_epi8(_mm256_setzero_si256(), nTake));
        }
    }
    static int Take(const CoderBlock* pB, int j) { return pB->arTake[j]; }
    RR_STEIM_WIDE_TARGET static uint32_t Word(const WordShape& s, int, const int32_t* pD)
    {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pD));
        v = _mm256_and_si256(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(s.arMask)));
        v = _mm256_sllv_epi32(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(s.arShift)));
        __m128i x = _mm_or_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        x = _mm_or_si128(x, _mm_shuffle_epi32(x, 0x4E));
        x = _mm_or_si128(x, _mm_shuffle_epi32(x, 0xB1));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(x)) | s.nHead;
    }
};
#endif

// Works out the block of positions from nFrom on: their differences and
// rooms (with those of the 6 after, which a word may look at), and their
// takes; rooms past the last difference are 0, which ends every word there.
template <class Steps>
RR_STEIM_INLINE void FillBlock(const CoderInput& in, int nFrom, CoderBlock* pB)
{
    pB->nFrom = nFrom;
    pB->nTo = std::min(std::min(nFrom + kBlock, in.n), in.nMost);
    int qEnd = std::min(pB->nTo + kMostPerWord - 1, in.n);
    Steps::Rooms(in, nFrom, qEnd, pB);
    std::memset(pB->arRoom + (qEnd - nFrom), 0, kRoomZeros);
    std::memset(pB->arDiff + (qEnd - nFrom), 0, sizeof(int32_t) * kKinds);
    Steps::Takes(pB);
}

// Fills the frames word by word as the blocks say. Returns the samples
// packed, or kSteimEncodeRefused at a difference no word can hold.
template <class Steps, bool kBigEndian>
RR_STEIM_INLINE int FillFrames(const CoderInput& in, unsigned char* pOut, int nFrames, CoderBlock* pB)
{
    const ShapeTable& t = ShapesFor(kBigEndian);
    const int n = in.n;
    int nPos = 0;
    // the block's fields in locals: the words stored through pOut may
    // alias anything, and the walk would read them again after each
    int nFrom = 0, nTo = 0;
    const int32_t* pDiff = pB->arDiff;  // of position 0
    for (int f = 0; f < nFrames && nPos < n; f++) {
        unsigned char* pFrame = pOut + f * kSteimFrameBytes;
        uint32_t nCodes = 0;
        // a frame takes at most kSteim2FrameMaxSamples positions: the block
        // holds them all unless it ends where the samples or frames do
        if (nTo - nPos < kSteim2FrameMaxSamples && nTo < std::min(n, in.nMost)) {
            FillBlock<Steps>(in, nPos, pB);
            nFrom = nPos;
            nTo = pB->nTo;
            pDiff = pB->arDiff - nPos;
        }
        // codes shift in from the right, word by word; a word that takes
        // nothing (a difference past 30 bits) is checked once a frame
        int i = f == 0 ? kFirstDataWord : 1;
        uint32_t nNothing = 0;
        for (; i < kWordsPerFrame && nPos < n; i++) {
            int nTake = Steps::Take(pB, nPos - nFrom);
            nNothing |= nTake == 0;
            const WordShape& s = t.ar[nTake];
            StoreWord<kBigEndian>(pFrame + 4 * i, Steps::Word(s, nTake, pDiff + nPos));
            nCodes = nCodes << 2 | s.nCode;
            nPos += nTake;
        }
        if (nNothing) return kSteimEncodeRefused;
        StoreWord<kBigEndian>(pFrame, nCodes << (2 * (kWordsPerFrame - i)));
    }
    StoreWord<kBigEndian>(pOut + 4, static_cast<uint32_t>(in.pIn[0]));
    StoreWord<kBigEndian>(pOut + 8, static_cast<uint32_t>(in.pIn[nPos - 1]));
    return nPos;
}

template <bool kBigEndian>
int FillPlain(const CoderInput& in, unsigned char* pOut, int nFrames, CoderBlock* pB)
{
    return FillFrames<PlainSteps, kBigEndian>(in, pOut, nFrames, pB);
}

#if defined(__x86_64__)
template <bool kBigEndian>
RR_STEIM_WIDE_TARGET __attribute__((flatten)) int FillWide(const CoderInput& in, unsigned char* pOut,
                                                           int nFrames, CoderBlock* pB)
{
    return FillFrames<WideSteps, kBigEndian>(in, pOut, nFrames, pB);
}
#endif

int EncodeOn(const int32_t* pIn, int nSamples, int32_t nDiff0, unsigned char* pOut, int nBytes,
             bool bBigEndian, bool bWide)
{
    if (nSamples <= 0) return 0;
    if (!pOut || nBytes <= 0) return kSteimEncodeRefused;
    std::memset(pOut, 0, nBytes);
    int nFrames = nBytes / kSteimFrameBytes;
    if (nFrames == 0) return 0;
    CoderInput in{pIn, nSamples, nDiff0, kMostPerWord * (nFrames * (kWordsPerFrame - 1) - 2)};
    CoderBlock block;
#if defined(__x86_64__)
    if (bWide)
        return bBigEndian ? FillWide<true>(in, pOut, nFrames, &block)
                          : FillWide<false>(in, pOut, nFrames, &block);
#else
    (void)bWide;
#endif
    return bBigEndian ? FillPlain<true>(in, pOut, nFrames, &block)
                      : FillPlain<false>(in, pOut, nFrames, &block);
}

}  // namespace

int SteimEncode2(const int32_t* pIn, int nSamples, int32_t nDiff0, unsigned char* pOut, int nBytes,
                 bool bBigEndian)
{
    return EncodeOn(pIn, nSamples, nDiff0, pOut, nBytes, bBigEndian, util_cpu_features().bAvx2);
}

int SteimEncode2Portable(const int32_t* pIn, int nSamples, int32_t nDiff0, unsigned char* pOut, int nBytes,
                         bool bBigEndian)
{
    return EncodeOn(pIn, nSamples, nDiff0, pOut, nBytes, bBigEndian, false);
}
