// miniSEED records of known samples, packed by libmseed in any data
// encoding it writes, for tests that need archive files of each kind.
#ifndef RR_TESTS_SUPPORT_MSEEDPACK_H
#define RR_TESTS_SUPPORT_MSEEDPACK_H

#include <libmseed.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The records of network pszNet, location pszLoc, that carry ar from dT0
// (epoch seconds) at dSpS in encoding nEncoding (DE_STEIM2, DE_FLOAT64, ...),
// each nRecLen bytes, big-endian (nByteOrder 0: little-endian). Empty when
// libmseed packs fewer samples.
inline std::string PackMseedOf(const std::vector<int32_t>& ar, const char* pszNet, const char* pszSta,
                               const char* pszLoc, const char* pszChan, double dT0, double dSpS,
                               int nEncoding, int nRecLen, int nByteOrder = 1)
{
    MSRecord* pMsr = msr_init(nullptr);
    std::strcpy(pMsr->network, pszNet);
    std::strcpy(pMsr->station, pszSta);
    std::strcpy(pMsr->location, pszLoc);
    std::strcpy(pMsr->channel, pszChan);
    pMsr->starttime = static_cast<hptime_t>(dT0 * HPTMODULUS);
    pMsr->samprate = dSpS;
    pMsr->reclen = nRecLen;
    pMsr->encoding = nEncoding;
    pMsr->byteorder = nByteOrder;
    pMsr->dataquality = 'D';
    // libmseed packs floats from floats and integers from integers.
    std::vector<float> arF(ar.begin(), ar.end());
    std::vector<double> arD(ar.begin(), ar.end());
    std::vector<int32_t> arI(ar);
    pMsr->numsamples = static_cast<int64_t>(ar.size());
    pMsr->datasamples = nEncoding == DE_FLOAT32   ? static_cast<void*>(arF.data())
                        : nEncoding == DE_FLOAT64 ? static_cast<void*>(arD.data())
                                                  : static_cast<void*>(arI.data());
    pMsr->sampletype = nEncoding == DE_FLOAT32 ? 'f' : nEncoding == DE_FLOAT64 ? 'd' : 'i';
    std::string str;
    int64_t nPacked = 0;
    msr_pack(
        pMsr, [](char* pRec, int nLen, void* pOut) { static_cast<std::string*>(pOut)->append(pRec, nLen); },
        &str, &nPacked, 1, 0);
    pMsr->datasamples = nullptr;
    msr_free(&pMsr);
    return nPacked == static_cast<int64_t>(ar.size()) ? str : std::string();
}

// The same in network XX at the empty location.
inline std::string PackMseed(const std::vector<int32_t>& ar, const char* pszSta, const char* pszChan,
                             double dT0, double dSpS, int nEncoding, int nRecLen)
{
    return PackMseedOf(ar, "XX", pszSta, "", pszChan, dT0, dSpS, nEncoding, nRecLen);
}

// Byte of the fixed header that holds a record's sample count (16 bits).
const int kMseedCountOffset = 30;

// Makes record nRecord of the big-endian records in *pRecords (each nRecLen
// bytes, as PackMseed writes them) claim nCount samples, its data left as
// they are: a record whose header lies.
inline void SetMseedCount(std::string* pRecords, std::size_t nRecord, int nRecLen, uint16_t nCount)
{
    std::size_t at = nRecord * nRecLen + kMseedCountOffset;
    (*pRecords)[at] = static_cast<char>(nCount >> 8);
    (*pRecords)[at + 1] = static_cast<char>(nCount & 0xFF);
}

// The sample count record nRecord's header gives.
inline uint16_t MseedCount(const std::string& strRecords, std::size_t nRecord, int nRecLen)
{
    std::size_t at = nRecord * nRecLen + kMseedCountOffset;
    return static_cast<uint16_t>(static_cast<unsigned char>(strRecords[at]) << 8 |
                                 static_cast<unsigned char>(strRecords[at + 1]));
}

#endif
