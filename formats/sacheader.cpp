/*
 * Builds, encodes and decodes the fixed SAC header and reads the float samples behind it.
 * SacNewHeader gives a header with every field undefined except a few defaults, SacSetStart and
 * SacStart convert between epoch seconds and the reference-time fields plus b, and SacEncode and
 * SacDecode copy the three field groups to and from file bytes, swapping 4-byte words when the
 * order differs. CSacFile opens a file, decodes its header once, then ReadChunks preads and
 * converts samples a chunk at a time in the byte order Open found.
 */
#include "formats/sacheader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/ByteOrder.h"
#include "base/kvxdate.h"

namespace {

const char kSacUndefK[] = "-12345  ";

// Every numeric word is 4 bytes; floats and ints swap alike.
void CopyWords(const char* pIn, char* pOut, int nWords, bool bSwap)
{
    // memcpy through a uint32_t avoids unaligned or type-punned access to the byte buffers.
    for (int i = 0; i < nWords; ++i) {
        uint32_t u;
        std::memcpy(&u, pIn + 4 * i, 4);
        if (bSwap) u = Swap32(u);
        std::memcpy(pOut + 4 * i, &u, 4);
    }
}

}  // namespace

SacHeader SacNewHeader()
{
    SacHeader hdr;
    for (float& f : hdr.arF) f = kSacUndefF;
    for (int32_t& n : hdr.arI) n = kSacUndefI;
    // All 24 eight-byte slots of the 192 string bytes start as the undefined string.
    for (int i = 0; i < kSacCharBytes; i += kSacKLen) std::memcpy(hdr.arK + i, kSacUndefK, kSacKLen);
    // kevnm is one 16-byte field; its second half is spaces.
    std::memset(hdr.arK + kSacKLen + kSacKLen, ' ', kSacKLen);
    hdr.arI[kSacINvHdr] = kSacVersion;
    hdr.arI[kSacIIfType] = kSacITime;
    hdr.arI[kSacIDep] = kSacIUnknown;
    hdr.arI[kSacIzType] = kSacIB;
    hdr.arI[kSacILeven] = 1;
    return hdr;
}

void SacSetStart(SacHeader* pHdr, double dT)
{
    // Example: dT 100.1234567 gives 100123 ms, a reference of 100.123 and b of about 0.0004567;
    // the 1e-6 keeps a product like 99999.9999999 from dropping to 99999.
    double dMs = std::floor(dT * 1000.0 + 1e-6);  // whole milliseconds, robust to 0.999999...
    double dRef = dMs / 1000.0;
    int y, mo, d, h, mi;
    float fSec;
    // The reference is split into its UTC day start, converted by htoe, and the milliseconds
    // within that day.
    double dDay = std::floor(dRef / 86400.0) * 86400.0;
    htoe(dDay, &y, &mo, &d, &h, &mi, &fSec);
    long long nMsOfDay = static_cast<long long>(dMs) - static_cast<long long>(dDay) * 1000;
    pHdr->arI[kSacINzYear] = y;
    pHdr->arI[kSacINzJDay] = jdate(y, mo, d) % 1000;
    // Example: 45296789 ms of day gives hour 12, minute 34, second 56, millisecond 789.
    pHdr->arI[kSacINzHour] = static_cast<int32_t>(nMsOfDay / 3600000);
    pHdr->arI[kSacINzMin] = static_cast<int32_t>(nMsOfDay / 60000 % 60);
    pHdr->arI[kSacINzSec] = static_cast<int32_t>(nMsOfDay / 1000 % 60);
    pHdr->arI[kSacINzMsec] = static_cast<int32_t>(nMsOfDay % 1000);
    // b is a float, so it keeps only the sub-millisecond rest well; a large rest would lose
    // precision.
    pHdr->arF[kSacFB] = static_cast<float>(dT - dRef);
}

double SacStart(const SacHeader& hdr)
{
    int nMonth = 0, nDay = 0;
    dom(hdr.arI[kSacINzJDay], &nMonth, &nDay, hdr.arI[kSacINzYear]);
    // The date and hour and minute go through etoh with zero seconds; seconds and milliseconds are
    // added here as exact integers.
    double dRef = etoh(hdr.arI[kSacINzYear], nMonth, nDay, hdr.arI[kSacINzHour], hdr.arI[kSacINzMin], 0.0f) +
                  hdr.arI[kSacINzSec] + hdr.arI[kSacINzMsec] / 1000.0;
    return dRef + hdr.arF[kSacFB];
}

void SacSetString(SacHeader* pHdr, int nOffset, const std::string& str)
{
    // The field is first blanked so a shorter string leaves spaces, not old bytes; a longer one is
    // cut to 8 bytes, with no terminating zero.
    std::memset(pHdr->arK + nOffset, ' ', kSacKLen);
    std::memcpy(pHdr->arK + nOffset, str.data(), str.size() < kSacKLen ? str.size() : kSacKLen);
}

std::string SacString(const SacHeader& hdr, int nOffset)
{
    std::string str(hdr.arK + nOffset, kSacKLen);
    while (!str.empty() && (str.back() == ' ' || str.back() == '\0')) str.pop_back();
    return str;
}

void SacEncode(const SacHeader& hdr, bool bSwap, char* pOut)
{
    // Floats go at byte 0, ints at 280 and strings, never swapped, at 440, matching the layout
    // table.
    CopyWords(reinterpret_cast<const char*>(hdr.arF), pOut, kSacFloats, bSwap);
    CopyWords(reinterpret_cast<const char*>(hdr.arI), pOut + 4 * kSacFloats, kSacInts, bSwap);
    std::memcpy(pOut + 4 * (kSacFloats + kSacInts), hdr.arK, kSacCharBytes);
}

bool SacDecode(const char* pIn, SacHeader* pHdr, bool* pbSwapped)
{
    int32_t nVersion;
    // The version word sits at byte 304, the seventh int word.
    std::memcpy(&nVersion, pIn + 4 * (kSacFloats + kSacINvHdr), 4);
    // Only the value 6 in one of the two orders is accepted, and that order is then used for every
    // other word.
    if (nVersion == kSacVersion)
        *pbSwapped = false;
    else if (static_cast<int32_t>(Swap32(static_cast<uint32_t>(nVersion))) == kSacVersion)
        *pbSwapped = true;
    else
        return false;
    CopyWords(pIn, reinterpret_cast<char*>(pHdr->arF), kSacFloats, *pbSwapped);
    CopyWords(pIn + 4 * kSacFloats, reinterpret_cast<char*>(pHdr->arI), kSacInts, *pbSwapped);
    std::memcpy(pHdr->arK, pIn + 4 * (kSacFloats + kSacInts), kSacCharBytes);
    return true;
}

void SacDecodeSamples(const char* pIn, std::size_t nCount, bool bSwapped, float* pOut)
{
    for (std::size_t i = 0; i < nCount; ++i) {
        uint32_t u;
        std::memcpy(&u, pIn + 4 * i, 4);
        // BitsFloat turns the 32 bits into the float they encode.
        pOut[i] = BitsFloat(bSwapped ? Swap32(u) : u);
    }
}

CSacFile::~CSacFile()
{
    if (fd >= 0) close(fd);
}

bool CSacFile::Open(const std::string& strPath, std::string* pstrWhy)
{
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer for ever.
    fd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    // errno here comes from whichever of open or fstat failed.
    if (fd < 0 || fstat(fd, &st) != 0) {
        *pstrWhy = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *pstrWhy = "not a regular file";
        return false;
    }
    nFileBytes = static_cast<std::size_t>(st.st_size);
    char ar[kSacHeaderBytes];
    // A file shorter than 632 bytes fails the read and is reported as having no SAC header.
    if (pread(fd, ar, sizeof ar, 0) != static_cast<ssize_t>(sizeof ar) || !SacDecode(ar, &hdr, &bSwapped)) {
        *pstrWhy = "wrong header: no SAC version 6 header";
        return false;
    }
    return true;
}

bool CSacFile::ReadChunks(
    std::size_t nCount, const std::function<bool(std::size_t nFirst, const float* p, std::size_t n)>& fnChunk,
    std::string* pstrWhy, std::size_t nChunk)
{
    // A chunk size of 0 would never advance nFirst, so it is raised to 1.
    if (nChunk == 0) nChunk = 1;
    // With nCount 0 the buffers are empty, the loop never runs and the call succeeds.
    std::size_t nBuf = nCount < nChunk ? nCount : nChunk;
    std::vector<char> arBytes(4 * nBuf);
    std::vector<float> arValues(nBuf);
    for (std::size_t nFirst = 0; nFirst < nCount; nFirst += nBuf) {
        // Example: 150000 samples in chunks of 65536 give chunks of 65536, 65536 and 18928.
        std::size_t n = nCount - nFirst < nBuf ? nCount - nFirst : nBuf;
        off_t nAt = static_cast<off_t>(kSacHeaderBytes + 4 * nFirst);
        ssize_t nGot = pread(fd, arBytes.data(), 4 * n, nAt);
        // A negative result is a system failure; a short positive one means the file ended early.
        if (nGot != static_cast<ssize_t>(4 * n)) {
            *pstrWhy = nGot < 0 ? std::strerror(errno)
                                : "truncated: the file ends before sample " + std::to_string(nCount);
            return false;
        }
        SacDecodeSamples(arBytes.data(), n, bSwapped, arValues.data());
        if (!fnChunk(nFirst, arValues.data(), n)) return false;
    }
    return true;
}
