#include "store/DataFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/ByteOrder.h"
#include "base/CpuFeatures.h"

namespace {

// Raw bytes are decoded through a scratch buffer of this size, so a day of
// samples never has its bytes and its floats in memory at once.
const int kReadChunkBytes = 64 * 1024;

// The leading samples of a chunk converted 4 or 8 at a time with SSE2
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
__attribute__((target("avx2"))) int DecodeWide(const unsigned char* p, int n, int datatype, float* pOut)
{
    int k = 0;
    if (datatype == kInt16 || datatype == kUInt16) {
        for (; k + 8 <= n; k += 8) {
            const __m128i x = Load16(p + 2 * k);
            const __m256i w = datatype == kInt16 ? _mm256_cvtepi16_epi32(x) : _mm256_cvtepu16_epi32(x);
            _mm256_storeu_ps(pOut + k, _mm256_cvtepi32_ps(w));
        }
    } else if (datatype == kInt32) {
        for (; k + 8 <= n; k += 8)
            _mm256_storeu_ps(pOut + k, _mm256_cvtepi32_ps(
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * k))));
    }
    return k;
}

const bool bWideDecode = util_cpu_has_avx2();

int DecodeVector(const unsigned char* p, int n, int datatype, float* pOut)
{
    int k = bWideDecode ? DecodeWide(p, n, datatype, pOut) : 0;
    switch (datatype) {
        case kInt16:
        case kUInt16:
        case kInt16BE:
            for (; k + 8 <= n; k += 8) {
                const __m128i x = Load16(p + 2 * k);
                Store8(pOut + k, datatype == kInt16BE ? Reverse16(x) : x, datatype != kUInt16);
            }
            break;
        case kInt32:
        case kInt32BE:
            for (; k + 4 <= n; k += 4) {
                const __m128i x = Load16(p + 4 * k);
                _mm_storeu_ps(pOut + k, _mm_cvtepi32_ps(datatype == kInt32BE ? Reverse32(x) : x));
            }
            break;
        case kFloat32:
            if (p != reinterpret_cast<const unsigned char*>(pOut)) memcpy(pOut, p, sizeof(float) * n);
            k = n;
            break;
        case kFloat32BE:
            for (; k + 4 <= n; k += 4)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + k), Reverse32(Load16(p + 4 * k)));
            break;
    }
    return k;
}
#else
int DecodeVector(const unsigned char*, int, int, float*)
{
    return 0;
}
#endif

// Converts n samples of p. p may be pOut itself for 4-byte encodings: each
// sample is loaded whole before its float is stored at the same place.
void DecodeChunk(const unsigned char* p, int n, int datatype, float* pOut)
{
    const int k0 = DecodeVector(p, n, datatype, pOut);
    switch (datatype) {
        case kInt8:
            for (int k = k0; k < n; k++) pOut[k] = static_cast<signed char>(p[k]);
            break;
        case kInt16:
            for (int k = k0; k < n; k++) pOut[k] = static_cast<int16_t>(GetLE(p + 2 * k, 2));
            break;
        case kUInt16:
            for (int k = k0; k < n; k++) pOut[k] = static_cast<float>(GetLE(p + 2 * k, 2));
            break;
        case kInt16BE:
            for (int k = k0; k < n; k++) pOut[k] = static_cast<int16_t>(GetBE(p + 2 * k, 2));
            break;
        case kInt32:
            for (int k = k0; k < n; k++)
                pOut[k] = static_cast<float>(static_cast<int32_t>(GetLE(p + 4 * k, 4)));
            break;
        case kInt32BE:
            for (int k = k0; k < n; k++)
                pOut[k] = static_cast<float>(static_cast<int32_t>(GetBE(p + 4 * k, 4)));
            break;
        case kFloat32:
            for (int k = k0; k < n; k++) pOut[k] = BitsFloat(GetLE(p + 4 * k, 4));
            break;
        case kFloat32BE:
            for (int k = k0; k < n; k++) pOut[k] = BitsFloat(GetBE(p + 4 * k, 4));
            break;
    }
}

// Reads up to nBytes at nPos; returns the bytes obtained (0 at end of file
// or on a failed read).
int64_t ReadAt(int fd, int64_t nPos, unsigned char* p, int64_t nBytes)
{
    int64_t nGot = 0;
    while (nGot < nBytes) {
        ssize_t n = pread(fd, p + nGot, nBytes - nGot, nPos + nGot);
        if (n <= 0) break;
        nGot += n;
    }
    return nGot;
}

}  // namespace

bool IsFixedWidthDataType(int datatype)
{
    return datatype == kInt8 || datatype == kInt16 || datatype == kInt32 || datatype == kFloat32 ||
           datatype == kUInt16 || datatype == kInt32BE || datatype == kFloat32BE || datatype == kInt16BE;
}

bool IsDecodedDataType(int datatype)
{
    return IsFixedWidthDataType(datatype) || datatype == kMseed2Records;
}

int GetDataLen(int datatype)
{
    switch (datatype) {
        case kInt8:
            return 1;
        case kInt16:
        case kUInt16:
        case kInt16BE:
            return 2;
        default:
            return 4;
    }
}

// 4-byte samples are read straight into the output and converted in place,
// so the bytes pass through memory once; narrower ones go through a bounded
// scratch buffer.
int ReadDiskLoopFile(int fd, int64_t nPos, float* pOut, int32_t nCount, int datatype)
{
    if (!IsFixedWidthDataType(datatype)) return -1;
    const int w = GetDataLen(datatype);
    if (w == 4) {
        unsigned char* pRaw = reinterpret_cast<unsigned char*>(pOut);
        int nGot = static_cast<int>(ReadAt(fd, nPos, pRaw, int64_t(nCount) * 4) / 4);
        DecodeChunk(pRaw, nGot, datatype, pOut);
        return nGot;
    }
    const int nChunkSamples = kReadChunkBytes / w;
    unsigned char* pRaw = new unsigned char[kReadChunkBytes];
    int nDone = 0;
    while (nDone < nCount) {
        int nWant = nCount - nDone < nChunkSamples ? nCount - nDone : nChunkSamples;
        int nGot = static_cast<int>(ReadAt(fd, nPos + int64_t(nDone) * w, pRaw, nWant * w) / w);
        DecodeChunk(pRaw, nGot, datatype, pOut + nDone);
        nDone += nGot;
        if (nGot < nWant) break;
    }
    delete[] pRaw;
    return nDone;
}

CString MakeDataPath(const char* pszDataDir, const char* pszPath)
{
    const char* pszDir = pszDataDir ? pszDataDir : "";
    size_t nDir = strlen(pszDir);
    bool bSep = nDir > 0 && (pszDir[nDir - 1] == '/' || pszDir[nDir - 1] == '\\');
    CString str = CString(pszDir) + (bSep ? "" : "/") + (pszPath ? pszPath : "");
    for (char* p = str.pszBuffer; p && *p; p++)
        if (*p == '\\') *p = '/';
    return str;
}

namespace {

// psz with its links, "." and ".." resolved; "" when some part of it does
// not exist or cannot be read.
std::string RealPath(const char* psz)
{
    char* p = realpath(psz, nullptr);
    if (!p) return std::string();
    std::string str(p);
    free(p);
    return str;
}

// True when strPath is strDir or lies below it (both real paths).
bool LiesInside(const std::string& strPath, const std::string& strDir)
{
    if (strDir == "/") return true;
    return strPath.compare(0, strDir.size(), strDir) == 0 &&
           (strPath.size() == strDir.size() || strPath[strDir.size()] == '/');
}

int Refuse(std::string* pstrWhy, const char* pszWhat, const char* pszFile)
{
    if (pstrWhy) *pstrWhy = std::string(pszWhat) + pszFile;
    return -1;
}

}  // namespace

// The data folder is spelt as MakeDataPath spells it in the file's path
// ("" the root, '\\' a '/'). The real path is what is opened, without
// following a link at its end, so the file checked is the file read.
// O_NONBLOCK matters only for what is refused next: a FIFO opened for
// reading would otherwise wait for a writer.
int OpenDataFile(const char* pszDataDir, const char* pszFile, std::string* pstrWhy)
{
    const std::string strDir = RealPath(MakeDataPath(pszDataDir, ""));
    const std::string strReal = RealPath(pszFile);
    if (strDir.empty() || strReal.empty()) return Refuse(pstrWhy, "Cannot open data file ", pszFile);
    if (!LiesInside(strReal, strDir))
        return Refuse(pstrWhy, "Refused: data path leaves the data folder: ", pszFile);
    int fd = open(strReal.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Refuse(pstrWhy, "Cannot open data file ", pszFile);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Refuse(pstrWhy, "Refused: not a regular file: ", pszFile);
    }
    return fd;
}
