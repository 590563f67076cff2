#include "store/DataFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/Samples.h"

namespace {

// Raw bytes are decoded through a scratch buffer of this size, so a day of
// samples never has its bytes and its floats in memory at once.
const int kReadChunkBytes = 64 * 1024;

// The sample encoding of a fixed-width datatype code.
SampleEncoding EncodingOf(int datatype)
{
    switch (datatype) {
        case kInt8:
            return SampleEncoding::kInt8;
        case kInt16:
            return SampleEncoding::kInt16LE;
        case kUInt16:
            return SampleEncoding::kUInt16LE;
        case kInt16BE:
            return SampleEncoding::kInt16BE;
        case kInt32:
            return SampleEncoding::kInt32LE;
        case kInt32BE:
            return SampleEncoding::kInt32BE;
        case kFloat32:
            return SampleEncoding::kFloat32LE;
        default:  // kFloat32BE: only the fixed-width codes are asked for
            return SampleEncoding::kFloat32BE;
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

// 4-byte samples are read straight into the output and converted in place
// (DecodeSamples allows it), so the bytes pass through memory once;
// narrower ones go through a bounded scratch buffer.
int ReadDiskLoopFile(int fd, int64_t nPos, float* pOut, int32_t nCount, int datatype)
{
    if (!IsFixedWidthDataType(datatype)) return -1;
    const int w = GetDataLen(datatype);
    if (w == 4) {
        unsigned char* pRaw = reinterpret_cast<unsigned char*>(pOut);
        int nGot = static_cast<int>(ReadAt(fd, nPos, pRaw, int64_t(nCount) * 4) / 4);
        DecodeSamples(pRaw, nGot, EncodingOf(datatype), pOut);
        return nGot;
    }
    const int nChunkSamples = kReadChunkBytes / w;
    unsigned char* pRaw = new unsigned char[kReadChunkBytes];
    int nDone = 0;
    while (nDone < nCount) {
        int nWant = nCount - nDone < nChunkSamples ? nCount - nDone : nChunkSamples;
        int nGot = static_cast<int>(ReadAt(fd, nPos + int64_t(nDone) * w, pRaw, nWant * w) / w);
        DecodeSamples(pRaw, nGot, EncodingOf(datatype), pOut + nDone);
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
