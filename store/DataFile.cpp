#include "store/DataFile.h"

#include <unistd.h>

#include <cstring>

#include "base/ByteOrder.h"

namespace {

// Raw bytes are decoded through a scratch buffer of this size, so a day of
// samples never has its bytes and its floats in memory at once.
const int kReadChunkBytes = 64 * 1024;

// Converts n samples of p. p may be pOut itself for 4-byte encodings: each
// sample is loaded whole before its float is stored at the same place.
void DecodeChunk(const unsigned char* p, int n, int datatype, float* pOut)
{
    switch (datatype) {
        case kInt8:
            for (int k = 0; k < n; k++) pOut[k] = static_cast<signed char>(p[k]);
            break;
        case kInt16:
            for (int k = 0; k < n; k++) pOut[k] = static_cast<int16_t>(GetLE(p + 2 * k, 2));
            break;
        case kUInt16:
            for (int k = 0; k < n; k++) pOut[k] = static_cast<float>(GetLE(p + 2 * k, 2));
            break;
        case kInt16BE:
            for (int k = 0; k < n; k++) pOut[k] = static_cast<int16_t>(GetBE(p + 2 * k, 2));
            break;
        case kInt32:
            for (int k = 0; k < n; k++)
                pOut[k] = static_cast<float>(static_cast<int32_t>(GetLE(p + 4 * k, 4)));
            break;
        case kInt32BE:
            for (int k = 0; k < n; k++)
                pOut[k] = static_cast<float>(static_cast<int32_t>(GetBE(p + 4 * k, 4)));
            break;
        case kFloat32:
            for (int k = 0; k < n; k++) pOut[k] = BitsFloat(GetLE(p + 4 * k, 4));
            break;
        case kFloat32BE:
            for (int k = 0; k < n; k++) pOut[k] = BitsFloat(GetBE(p + 4 * k, 4));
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
