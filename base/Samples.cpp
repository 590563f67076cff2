#include "base/Samples.h"

#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/ByteOrder.h"
#include "base/CpuFeatures.h"

namespace {

using E = SampleEncoding;

// ---- stored encodings to floats ---------------------------------------------

// The leading samples of a block converted 4 or 8 at a time with SSE2
// (every x86-64 has it), the commonest 8 at a time with AVX2 where the
// processor has it, for the encodings whose bytes are in the host's order
// or in the reverse; returns how many were converted, the rest being left
// to the scalar loops. Conversions are those of the scalar loops: integers
// to the nearest float, floats bit for bit.
#if defined(__x86_64__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline __m128i Load16(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The bytes of each 16-bit lane swapped.
inline __m128i Reverse16(__m128i x)
{
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

// The bytes of each 32-bit lane reversed.
inline __m128i Reverse32(__m128i x)
{
    return Reverse16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1));
}

// Eight 16-bit lanes, widened with their sign (or zeros), as floats.
inline void Store8(float* pOut, __m128i x, bool bSigned)
{
    const __m128i high = bSigned ? _mm_srai_epi16(x, 15) : _mm_setzero_si128();
    _mm_storeu_ps(pOut, _mm_cvtepi32_ps(_mm_unpacklo_epi16(x, high)));
    _mm_storeu_ps(pOut + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(x, high)));
}

// The commonest encodings 8 at a time with AVX2, where the processor has it.
__attribute__((target("avx2"))) int DecodeWide(const unsigned char* p, int n, E e, float* pOut)
{
    int k = 0;
    if (e == E::kInt16LE || e == E::kUInt16LE) {
        for (; k + 8 <= n; k += 8) {
            const __m128i x = Load16(p + 2 * k);
            const __m256i w = e == E::kInt16LE ? _mm256_cvtepi16_epi32(x) : _mm256_cvtepu16_epi32(x);
            _mm256_storeu_ps(pOut + k, _mm256_cvtepi32_ps(w));
        }
    } else if (e == E::kInt32LE) {
        for (; k + 8 <= n; k += 8)
            _mm256_storeu_ps(pOut + k, _mm256_cvtepi32_ps(
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * k))));
    }
    return k;
}

const bool bWideDecode = util_cpu_features().bAvx2;

int DecodeVector(const unsigned char* p, int n, E e, float* pOut)
{
    int k = bWideDecode ? DecodeWide(p, n, e, pOut) : 0;
    switch (e) {
        case E::kInt16LE:
        case E::kUInt16LE:
        case E::kInt16BE:
            for (; k + 8 <= n; k += 8) {
                const __m128i x = Load16(p + 2 * k);
                Store8(pOut + k, e == E::kInt16BE ? Reverse16(x) : x, e != E::kUInt16LE);
            }
            break;
        case E::kInt32LE:
        case E::kInt32BE:
            for (; k + 4 <= n; k += 4) {
                const __m128i x = Load16(p + 4 * k);
                _mm_storeu_ps(pOut + k, _mm_cvtepi32_ps(e == E::kInt32BE ? Reverse32(x) : x));
            }
            break;
        case E::kFloat32LE:
            if (p != reinterpret_cast<const unsigned char*>(pOut)) memcpy(pOut, p, sizeof(float) * n);
            k = n;
            break;
        case E::kFloat32BE:
            for (; k + 4 <= n; k += 4)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + k), Reverse32(Load16(p + 4 * k)));
            break;
        case E::kInt8:
            break;
    }
    return k;
}
#else
int DecodeVector(const unsigned char*, int, E, float*)
{
    return 0;
}
#endif

// ---- floats to counts -------------------------------------------------------

// The truncating conversion gives 0x80000000 for NaN and for every sample
// out of range; those at or above 2^31 become the largest count (0x80000000
// with all bits flipped) and NaN becomes 0. Eight at a time with AVX2 where
// the processor has it, four with SSE2 (every x86-64), then one by one.
#if defined(__x86_64__)
__attribute__((target("avx2"))) long SamplesToCountsWide(const float* pData, long nCount, int32_t* pOut)
{
    const __m256 fLimit = _mm256_set1_ps(2147483648.0f);
    long k = 0;
    for (; k + 8 <= nCount; k += 8) {
        const __m256 f = _mm256_loadu_ps(pData + k);
        const __m256i n = _mm256_xor_si256(_mm256_cvttps_epi32(f),
                                           _mm256_castps_si256(_mm256_cmp_ps(f, fLimit, _CMP_GE_OQ)));
        const __m256i nOrdered = _mm256_castps_si256(_mm256_cmp_ps(f, f, _CMP_ORD_Q));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut + k), _mm256_and_si256(n, nOrdered));
    }
    return k;
}

const bool bWideCounts = util_cpu_features().bAvx2;
#endif

// Blocks of a fixed count let the compiler convert a block in a few vector
// instructions; integer records are nearly all of what archives hold.
const int kConvertBlock = 8;

}  // namespace

void DecodeSamples(const unsigned char* p, int n, SampleEncoding e, float* pOut)
{
    if (n <= 0) return;
    const int k0 = DecodeVector(p, n, e, pOut);
    switch (e) {
        case E::kInt8:
            for (int k = k0; k < n; k++) pOut[k] = static_cast<signed char>(p[k]);
            break;
        case E::kInt16LE:
            for (int k = k0; k < n; k++) pOut[k] = static_cast<int16_t>(GetLE(p + 2 * k, 2));
            break;
        case E::kUInt16LE:
            for (int k = k0; k < n; k++) pOut[k] = static_cast<float>(GetLE(p + 2 * k, 2));
            break;
        case E::kInt16BE:
            for (int k = k0; k < n; k++) pOut[k] = static_cast<int16_t>(GetBE(p + 2 * k, 2));
            break;
        case E::kInt32LE:
            for (int k = k0; k < n; k++)
                pOut[k] = static_cast<float>(static_cast<int32_t>(GetLE(p + 4 * k, 4)));
            break;
        case E::kInt32BE:
            for (int k = k0; k < n; k++)
                pOut[k] = static_cast<float>(static_cast<int32_t>(GetBE(p + 4 * k, 4)));
            break;
        case E::kFloat32LE:
            for (int k = k0; k < n; k++) pOut[k] = BitsFloat(GetLE(p + 4 * k, 4));
            break;
        case E::kFloat32BE:
            for (int k = k0; k < n; k++) pOut[k] = BitsFloat(GetBE(p + 4 * k, 4));
            break;
    }
}

void IntsToFloats(const int32_t* __restrict pIn, int n, float* __restrict pOut)
{
    int i = 0;
    for (; i + kConvertBlock <= n; i += kConvertBlock)
        for (int j = 0; j < kConvertBlock; j++) pOut[i + j] = static_cast<float>(pIn[i + j]);
    for (; i < n; i++) pOut[i] = static_cast<float>(pIn[i]);
}

int32_t SampleToCount(float fSample)
{
    // 2^31 is exact as a float; every float below it in size converts exactly.
    const float fLimit = 2147483648.0f;
    if (std::isnan(fSample)) return 0;
    if (fSample >= fLimit) return std::numeric_limits<int32_t>::max();
    if (fSample <= -fLimit) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(fSample);
}

void SamplesToCounts(const float* pData, long nCount, int32_t* pOut)
{
    long k = 0;
#if defined(__x86_64__)
    if (bWideCounts) k = SamplesToCountsWide(pData, nCount, pOut);
#endif
#if defined(__SSE2__)
    const __m128 fLimit = _mm_set1_ps(2147483648.0f);
    for (; k + 4 <= nCount; k += 4) {
        const __m128 f = _mm_loadu_ps(pData + k);
        const __m128i n = _mm_xor_si128(_mm_cvttps_epi32(f), _mm_castps_si128(_mm_cmpge_ps(f, fLimit)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + k),
                         _mm_and_si128(n, _mm_castps_si128(_mm_cmpord_ps(f, f))));
    }
#endif
    for (; k < nCount; k++) pOut[k] = SampleToCount(pData[k]);
}
