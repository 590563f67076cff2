#include "formats/mseedrecord.h"

#include <fcntl.h>
#include <libmseed.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/Samples.h"
#include "formats/steim.h"

namespace {

const double kMicro = 1e6;

void KeepLibMessage(char* psz)
{
    std::string& str = MseedLibMessage();
    str = psz;
    while (!str.empty() && (str.back() == '\n' || str.back() == '\r')) str.pop_back();
}

bool Fail(std::string* pstrWhy, const std::string& strWhy)
{
    if (pstrWhy) *pstrWhy = strWhy;
    return false;
}

}  // namespace

std::string& MseedLibMessage()
{
    thread_local std::string str;
    return str;
}

void MseedCatchLibMessages()
{
    static std::once_flag once;
    std::call_once(once, [] { ms_loginit(KeepLibMessage, nullptr, KeepLibMessage, nullptr); });
}

bool MseedJoin::Continues() const
{
    return bChannel && bShape && std::fabs(dOff) <= kMseedJoinSamples;
}

MseedJoin MseedJoinRun(const MseedRecordHead& first, const MseedRunClock& clock, int64_t nNext,
                       const MseedRecordHead& rec)
{
    MseedJoin j;
    j.bChannel = rec.strNet == first.strNet && rec.strSta == first.strSta && rec.strLoc == first.strLoc &&
                 rec.strChan == first.strChan;
    j.bShape = rec.dSpS == first.dSpS && rec.nRecLen == first.nRecLen;
    double dExpectUs = clock.nStartUs + nNext * kMicro / clock.dSpS;
    j.dOff = (rec.nStartUs - dExpectUs) * clock.dSpS / kMicro;
    return j;
}

namespace {

// Byte of the fixed header where the start time's year and day of year lie
// (16 bits each, in the header's byte order).
const int kYearOffset = 20;
const int kDayOffset = 22;
// Bytes of libmseed's name of a record's source, NET_STA_LOC_CHAN_Q.
const int kSrcNameBytes = 50;

// Whether libmseed reads the header swapped: by its test of the start
// time's year and day as they lie (msr_unpack).
bool HeaderSwapped(const MSRecord* p)
{
    uint16_t nYear, nDay;
    std::memcpy(&nYear, p->record + kYearOffset, sizeof nYear);
    std::memcpy(&nDay, p->record + kDayOffset, sizeof nDay);
    return !MS_ISVALIDYEARDAY(nYear, nDay);
}

// Whether the record's data words are big-endian, as msr_unpack decides
// it: by blockette 1000's word order where there is one (any value above 0
// is big-endian on a little-endian host, any but 0 on a big-endian one),
// else the header's order.
bool DataBigEndian(const MSRecord* p)
{
    bool bHostBig = ms_bigendianhost();
    bool bSwap = p->Blkt1000 ? (bHostBig ? p->byteorder == 0 : p->byteorder > 0) : HeaderSwapped(p);
    return bHostBig != bSwap;
}

// Steim frames go to our decoder unless libmseed's byte orders are forced
// (its environment settings), whose effects on the data are its own.
bool OursDecodes(const MSRecord* p)
{
    return (p->encoding == DE_STEIM1 || p->encoding == DE_STEIM2) && p->samplecnt > 0 &&
           unpackdatabyteorder < 0 && unpackheaderbyteorder < 0;
}

// The record's Steim frames decoded by steim.h into its samples, with what
// libmseed's msr_unpack would say and return in its place: its messages
// (ms_log, caught as any of libmseed's) and its verdict.
bool DecodeSteim(MSRecord* p)
{
    char szSrc[kSrcNameBytes];
    msr_srcname(p, szSrc, 1);
    int n = static_cast<int>(p->samplecnt);
    void* pGrown = std::realloc(p->datasamples, sizeof(int32_t) * (n + kSteimDecodeSlack));
    if (!pGrown) {
        ms_log(2, "msr_unpack_data(%s): Cannot (re)allocate memory\n", szSrc);
        return false;
    }
    p->datasamples = pGrown;
    int32_t* pOut = static_cast<int32_t*>(pGrown);
    int nVersion = p->encoding == DE_STEIM1 ? 1 : 2;
    int nOffset = p->fsdh->data_offset;
    SteimDecoded d = SteimDecode(nVersion, reinterpret_cast<const unsigned char*>(p->record) + nOffset,
                                 p->reclen - nOffset, n, pOut, DataBigEndian(p));
    if (d.eFault == SteimFault::kDnib00OfCode10)
        ms_log(2, "%s: Impossible Steim2 dnib=00 for nibble=10\n", szSrc);
    if (d.eFault == SteimFault::kDnib11OfCode11)
        ms_log(2, "%s: Impossible Steim2 dnib=11 for nibble=11\n", szSrc);
    if (d.nSamples < 0) return false;
    if (d.nSamples > 0 && pOut[d.nSamples - 1] != d.nXn)
        ms_log(1, "%s: Warning: Data integrity check for Steim%d failed, Last sample=%d, Xn=%d\n", szSrc,
               nVersion, pOut[d.nSamples - 1], d.nXn);
    p->sampletype = 'i';
    if (d.nSamples != n) {
        ms_log(2, "msr_unpack_data(%s): only decoded %d samples of %d expected\n", szSrc, d.nSamples, n);
        return false;
    }
    p->numsamples = n;
    return true;
}

}  // namespace

bool MseedDecodeRecord(MSRecord_s** ppMsr, int nBytes, std::string* pstrWhy)
{
    const MSRecord* p = *ppMsr;
    std::string strWhy;
    if (!MseedDataAreaHolds(MseedDataArea{p->reclen, nBytes, p->fsdh->data_offset, p->encoding, p->samplecnt},
                            &strWhy))
        return Fail(pstrWhy, "bad record: " + strWhy);
    MseedLibMessage().clear();
    if (OursDecodes(p)) return DecodeSteim(*ppMsr);
    return msr_unpack((*ppMsr)->record, (*ppMsr)->reclen, ppMsr, 1, 0) == MS_NOERROR &&
           (*ppMsr)->numsamples == (*ppMsr)->samplecnt;
}

CMseedRecordFile::CMseedRecordFile()
{
    MseedCatchLibMessages();
}

CMseedRecordFile::~CMseedRecordFile()
{
    if (pMsr) msr_free(&pMsr);
    if (fd >= 0) close(fd);
}

void CMseedRecordFile::Adopt(int fdIn)
{
    if (fd >= 0) close(fd);
    fd = fdIn;
    nSize = -1;
    nBufBytes = 0;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) nSize = st.st_size;
}

bool CMseedRecordFile::Open(const std::string& strPath, std::string* pstrWhy)
{
    Adopt(-1);
    fd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(pstrWhy, std::string("cannot read: ") + std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        nSize = st.st_size;
        return true;
    }
    close(fd);
    fd = -1;
    return Fail(pstrWhy, "cannot read: not a regular file");
}

// The buffer keeps kMseedUnpackSlack zeroed bytes after what was read, so
// that any record held ends in them.
int64_t CMseedRecordFile::Load(int64_t nPos, int64_t nBytes)
{
    if (arBuf.size() < static_cast<size_t>(nBytes + kMseedUnpackSlack))
        arBuf.resize(nBytes + kMseedUnpackSlack);
    ssize_t nGot = fd >= 0 ? pread(fd, arBuf.data(), nBytes, nPos) : -1;
    std::memset(arBuf.data() + (nGot > 0 ? nGot : 0), 0, kMseedUnpackSlack);
    nBufPos = nPos;
    nBufBytes = nGot > 0 ? nGot : 0;
    return nGot;
}

int64_t CMseedRecordFile::Held(int64_t nPos) const
{
    return nPos >= nBufPos && nPos < nBufPos + nBufBytes ? nBufPos + nBufBytes - nPos : 0;
}

int CMseedRecordFile::RecordLength(int64_t nPos) const
{
    int64_t nHeld = Held(nPos);
    if (nHeld < MINRECLEN) return -1;
    int nLen = ms_detect(arBuf.data() + (nPos - nBufPos), static_cast<int>(nHeld));
    if (nLen < 0) return -1;
    return nLen >= MINRECLEN && nLen <= kMseedReadMaxRecLen ? nLen : 0;
}

bool CMseedRecordFile::ReadHead(int64_t nPos, int nRecLen)
{
    if (Held(nPos) < nRecLen) return false;
    char* p = arBuf.data() + (nPos - nBufPos);
    if (msr_unpack(p, nRecLen, &pMsr, 0, 0) != MS_NOERROR) return false;
    nHeadBytes = nRecLen;
    head.strNet = pMsr->network;
    head.strSta = pMsr->station;
    head.strLoc = pMsr->location;
    head.strChan = pMsr->channel;
    head.nStartUs = pMsr->starttime;
    head.dSpS = pMsr->samprate;
    head.nRecLen = pMsr->reclen;
    head.nEncoding = pMsr->encoding;
    head.nSamples = pMsr->samplecnt;
    return true;
}

bool CMseedRecordFile::HoldsItsCount(std::string* pstrWhy) const
{
    return MseedDataAreaHolds(
        MseedDataArea{pMsr->reclen, nHeadBytes, pMsr->fsdh->data_offset, pMsr->encoding, pMsr->samplecnt},
        pstrWhy);
}

bool CMseedRecordFile::Decode(std::string* pstrWhy)
{
    return MseedDecodeRecord(&pMsr, nHeadBytes, pstrWhy);
}

bool CMseedRecordFile::HasNumbers() const
{
    return pMsr->sampletype == 'i' || pMsr->sampletype == 'f' || pMsr->sampletype == 'd';
}

bool CMseedRecordFile::WholeSamples() const
{
    for (int64_t i = 0; i < pMsr->numsamples; i++) {
        double d = pMsr->sampletype == 'f' ? static_cast<const float*>(pMsr->datasamples)[i]
                                           : static_cast<const double*>(pMsr->datasamples)[i];
        if (d != static_cast<double>(static_cast<int64_t>(d))) return false;
    }
    return true;
}

void CMseedRecordFile::CopyFloats(int64_t nFrom, int n, float* pOut) const
{
    switch (pMsr->sampletype) {
        case 'i':
            IntsToFloats(static_cast<const int32_t*>(pMsr->datasamples) + nFrom, n, pOut);
            break;
        case 'f':
            std::memcpy(pOut, static_cast<const float*>(pMsr->datasamples) + nFrom, sizeof(float) * n);
            break;
        default:
            for (int i = 0; i < n; i++)
                pOut[i] = static_cast<float>(static_cast<const double*>(pMsr->datasamples)[nFrom + i]);
            break;
    }
}

namespace {

// Steim data: 64-byte frames of 16 words, the first word of each holding
// the codes of the other 15; the first frame's second and third words hold
// the first and last sample, not differences.
const int kSteimFrameBytes = 64;
const int kSteimDataWords = 15;
const int kSteimConstantWords = 2;
// The fixed header every record begins with; data cannot start inside it.
const int kFixedHeaderBytes = 48;

// How many samples an encoding packs into nBytes of data area.
struct EncodingWidth {
    int nEncoding;
    int nPerUnit;  // at most this many samples ...
    int nUnit;     // ... in this many bytes (0: Steim frames of words)
    const char* pszName;
};

// Every encoding libmseed decodes.
const EncodingWidth kWidths[] = {
    {DE_ASCII, 1, 1, "text"},
    {DE_INT16, 1, 2, "int16"},
    {DE_INT32, 1, 4, "int32"},
    {DE_FLOAT32, 1, 4, "float32"},
    {DE_FLOAT64, 1, 8, "float64"},
    {DE_STEIM1, 4, 0, "Steim-1"},
    {DE_STEIM2, 7, 0, "Steim-2"},
    {DE_GEOSCOPE24, 1, 3, "GEOSCOPE 24-bit"},
    {DE_GEOSCOPE163, 1, 2, "GEOSCOPE 16-bit gain ranged"},
    {DE_GEOSCOPE164, 1, 2, "GEOSCOPE 16-bit gain ranged"},
    {DE_CDSN, 1, 2, "CDSN"},
    {DE_SRO, 1, 2, "SRO"},
    {DE_DWWSSN, 1, 2, "DWWSSN"},
};

int64_t Capacity(const EncodingWidth& w, int64_t nBytes)
{
    if (w.nUnit > 0) return nBytes / w.nUnit * w.nPerUnit;
    int64_t nWords = nBytes / kSteimFrameBytes * kSteimDataWords - kSteimConstantWords;
    return nWords > 0 ? nWords * w.nPerUnit : 0;
}

const EncodingWidth* WidthOf(int nEncoding)
{
    for (const EncodingWidth& w : kWidths)
        if (w.nEncoding == nEncoding) return &w;
    return nullptr;
}

}  // namespace

bool MseedDataAreaHolds(const MseedDataArea& a, std::string* pstrWhy)
{
    if (a.nSamples <= 0) return true;
    if (a.nRecLen > a.nBytes)
        return Fail(pstrWhy, "the header gives a record length of " + std::to_string(a.nRecLen) + ", " +
                                 std::to_string(a.nBytes) + " bytes were read");
    const EncodingWidth* pW = WidthOf(a.nEncoding);
    if (!pW) return Fail(pstrWhy, "encoding " + std::to_string(a.nEncoding) + " has no known sample width");
    if (a.nDataOffset < kFixedHeaderBytes)
        return Fail(pstrWhy,
                    "the data offset " + std::to_string(a.nDataOffset) + " lies in the fixed header");
    int64_t nArea = a.nRecLen > a.nDataOffset ? a.nRecLen - a.nDataOffset : 0;
    int64_t nCap = Capacity(*pW, nArea);
    if (a.nSamples <= nCap) return true;
    return Fail(pstrWhy, "the header counts " + std::to_string(a.nSamples) + " samples of " + pW->pszName +
                             ", its data area holds " + std::to_string(nCap) + " (" + std::to_string(nArea) +
                             " bytes from byte " + std::to_string(a.nDataOffset) + ")");
}

bool MseedEncodingDecoded(int nEncoding)
{
    return WidthOf(nEncoding) != nullptr;
}
