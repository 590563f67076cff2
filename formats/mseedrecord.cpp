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

namespace {

// The fixed header (48 bytes, in the header's byte order; what is read here):
//
// | offset | size | field                                   |
// |--------|------|-----------------------------------------|
// | 0      | 6    | sequence number (digits, spaces or NUL)  |
// | 6      | 1    | quality indicator (D, R, Q or M)         |
// | 8      | 5    | station code                            |
// | 13     | 2    | location code                           |
// | 15     | 3    | channel code                            |
// | 18     | 2    | network code                            |
// | 20     | 10   | start: year, day (16 bits each), hour,  |
// |        |      | minute, second, unused, 1/10000 s (16)  |
// | 30     | 2    | samples                                 |
// | 32     | 4    | rate factor, rate multiplier (16 each)  |
// | 36     | 1    | activity flags (bit 1: correction applied) |
// | 39     | 1    | blockettes that follow                  |
// | 40     | 4    | time correction, 1/10000 s              |
// | 44     | 2    | data offset                             |
// | 46     | 2    | first blockette's offset                |
//
// A blockette begins with its type and the next one's offset (16 bits
// each, 0: none). Blockette 1000 (8 bytes): encoding at 4, word order at 5
// (0 little-endian), record length's power of two at 6. Blockette 1001
// (8 bytes): microseconds (signed 8 bits) at 5.
const int kStaOffset = 8, kStaBytes = 5;
const int kLocOffset = 13, kLocBytes = 2;
const int kChanOffset = 15, kChanBytes = 3;
const int kNetOffset = 18, kNetBytes = 2;
const int kHourOffset = 24, kMinuteOffset = 25, kSecondOffset = 26, kFractOffset = 28;
const int kCountOffset = 30;
const int kRateFactorOffset = 32, kRateMultOffset = 34;
const int kActFlagsOffset = 36;
const int kActCorrectionApplied = 0x02;
const int kBlocketteCountOffset = 39;
const int kCorrectionOffset = 40;
const int kDataOffsetOffset = 44;
const int kFirstBlocketteOffset = 46;
const int kHeaderBytes = 48;
const int kBlocketteBytes = 8;  // of blockettes 1000 and 1001
const int kB1000 = 1000, kB1001 = 1001;
const int kB1000Encoding = 4, kB1000WordOrder = 5, kB1000RecLen = 6;
const int kB1001Micros = 5;
const int kMaxBlockettes = 2;
// Microseconds of one 1/10000 s.
const int64_t kUsPerFract = 100;
const int64_t kUsPerSecond = 1000000;
const int64_t kSecondsPerDay = 86400;

// The header's 16- and 32-bit fields, in its byte order.
struct HeaderBytes {
    const unsigned char* p;
    bool bSwap;  // the header is not in the host's order
    unsigned U16(int at) const
    {
        uint16_t v;
        std::memcpy(&v, p + at, sizeof v);
        return bSwap ? static_cast<uint16_t>(v >> 8 | v << 8) : v;
    }
    int32_t I32(int at) const
    {
        uint32_t v;
        std::memcpy(&v, p + at, sizeof v);
        return static_cast<int32_t>(bSwap ? __builtin_bswap32(v) : v);
    }
};

// ASCII letters and digits, whatever the locale.
bool IsCodeChar(unsigned char c)
{
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// A code of letters and digits then only spaces, copied without the
// spaces: what libmseed's copy gives for it. False for any other code.
bool CopyCode(const unsigned char* p, int nBytes, char* pOut)
{
    int n = 0;
    while (n < nBytes && IsCodeChar(p[n])) {
        pOut[n] = static_cast<char>(p[n]);
        n++;
    }
    pOut[n] = '\0';
    for (int i = n; i < nBytes; i++)
        if (p[i] != ' ') return false;
    return true;
}

bool CopyCodes(const unsigned char* p, MseedFixedHead* pOut)
{
    return CopyCode(p + kStaOffset, kStaBytes, pOut->szSta) &&
           CopyCode(p + kLocOffset, kLocBytes, pOut->szLoc) &&
           CopyCode(p + kChanOffset, kChanBytes, pOut->szChan) &&
           CopyCode(p + kNetOffset, kNetBytes, pOut->szNet);
}

// Days from 1970-01-01 to January 1st of nYear (proleptic Gregorian).
int64_t DaysToYear(int64_t nYear)
{
    int64_t y = nYear - 1;
    return 365 * (nYear - 1970) + (y / 4 - y / 100 + y / 400) - (1969 / 4 - 1969 / 100 + 1969 / 400);
}

// The start time as libmseed's msr_starttime gives it: the day as counted
// from the year (a day past the year's end runs into the next, as there),
// the correction added unless the flags say it is applied, then blockette
// 1001's microseconds.
int64_t StartUs(const HeaderBytes& h, int nMicros)
{
    const unsigned char* p = h.p;
    int64_t nDays = DaysToYear(h.U16(kYearOffset)) + h.U16(kDayOffset) - 1;
    int64_t nSec = nDays * kSecondsPerDay + p[kHourOffset] * 3600 + p[kMinuteOffset] * 60 + p[kSecondOffset];
    int64_t nUs = nSec * kUsPerSecond + h.U16(kFractOffset) * kUsPerFract;
    int32_t nCorrection = h.I32(kCorrectionOffset);
    if (nCorrection != 0 && !(p[kActFlagsOffset] & kActCorrectionApplied)) nUs += nCorrection * kUsPerFract;
    return nUs + nMicros;
}

// Blockette 1000 (required) and 1001, each at most once, in either order
// (libmseed's packer writes 1001 first), each inside the record after the
// one before; their count the header's. nMicros: 1001's, else 0.
bool ReadBlockettes(const HeaderBytes& h, int nRecLen, MseedFixedHead* pOut, int* pnMicros)
{
    int nAt = static_cast<int>(h.U16(kFirstBlocketteOffset)), nFound = 0, nPrev = kHeaderBytes - 1;
    bool b1000 = false, b1001 = false;
    for (; nAt != 0; nFound++) {
        if (nFound == kMaxBlockettes || nAt <= nPrev || nAt > nRecLen - kBlocketteBytes) return false;
        unsigned nType = h.U16(nAt);
        if (nType == kB1000 && !b1000) {
            b1000 = true;
            // An encoding libmseed does not decode (-1 among them, which it
            // takes for Steim-1) is left to libmseed.
            pOut->nEncoding = static_cast<int8_t>(h.p[nAt + kB1000Encoding]);
            if (!MseedEncodingDecoded(pOut->nEncoding)) return false;
            int8_t nOrder = static_cast<int8_t>(h.p[nAt + kB1000WordOrder]);
            bool bHostBig = ms_bigendianhost();
            pOut->bDataBigEndian = bHostBig != (bHostBig ? nOrder == 0 : nOrder > 0);
            if (h.p[nAt + kB1000RecLen] >= 31 || (1 << h.p[nAt + kB1000RecLen]) != nRecLen) return false;
        } else if (nType == kB1001 && !b1001) {
            b1001 = true;
            *pnMicros = static_cast<int8_t>(h.p[nAt + kB1001Micros]);
            pOut->nB1001Micros = *pnMicros;
        } else {
            return false;
        }
        nPrev = nAt;
        nAt = static_cast<int>(h.U16(nAt + 2));
    }
    pOut->nHeadEnd = nPrev + kBlocketteBytes;
    return b1000 && nFound == h.p[kBlocketteCountOffset];
}

}  // namespace

bool MseedReadFixedHead(const char* pRec, int nRecLen, MseedFixedHead* pOut)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pRec);
    if (nRecLen < MINRECLEN || unpackheaderbyteorder >= 0 || unpackdatabyteorder >= 0 ||
        !MS_ISVALIDHEADER(pRec) || !CopyCodes(p, pOut))
        return false;
    HeaderBytes h{p, false};
    if (!MS_ISVALIDYEARDAY(h.U16(kYearOffset), h.U16(kDayOffset))) h.bSwap = true;
    if (!MS_ISVALIDYEARDAY(h.U16(kYearOffset), h.U16(kDayOffset))) return false;
    pOut->bHeadSwapped = h.bSwap;
    pOut->nB1001Micros = 0;
    int nMicros = 0;  // blockette 1001's
    if (!ReadBlockettes(h, nRecLen, pOut, &nMicros)) return false;
    pOut->nRecLen = nRecLen;
    pOut->nSamples = h.U16(kCountOffset);
    pOut->nDataOffset = static_cast<int>(h.U16(kDataOffsetOffset));
    pOut->dSpS = ms_nomsamprate(static_cast<int16_t>(h.U16(kRateFactorOffset)),
                                static_cast<int16_t>(h.U16(kRateMultOffset)));
    pOut->nStartUs = StartUs(h, nMicros);
    return true;
}

// What MseedReadFixedHead reads from bytes 6 .. 19 (quality, reserved,
// codes) and 32 .. the header's end (rate, flags, blockette count,
// correction, offsets, blockettes) is the same for equal bytes; of the
// rest, the sequence number and the start's hour, minute and second are
// checked again, and the start's year and day must say the same byte order.
bool MseedReadRepeatHead(const char* pRec, int nRecLen, const char* pPrev, MseedFixedHead* pHead)
{
    const int kQualityOffset = 6;
    int nEnd = pHead->nHeadEnd;
    if (nRecLen != pHead->nRecLen || nEnd > kMseedRepeatHeadBytes || nEnd <= kRateFactorOffset ||
        unpackheaderbyteorder >= 0 || unpackdatabyteorder >= 0 || !MS_ISVALIDHEADER(pRec) ||
        std::memcmp(pRec + kQualityOffset, pPrev + kQualityOffset, kYearOffset - kQualityOffset) != 0 ||
        std::memcmp(pRec + kRateFactorOffset, pPrev + kRateFactorOffset, nEnd - kRateFactorOffset) != 0)
        return MseedReadFixedHead(pRec, nRecLen, pHead);
    HeaderBytes h{reinterpret_cast<const unsigned char*>(pRec), false};
    if (!MS_ISVALIDYEARDAY(h.U16(kYearOffset), h.U16(kDayOffset))) h.bSwap = true;
    if (h.bSwap != pHead->bHeadSwapped || !MS_ISVALIDYEARDAY(h.U16(kYearOffset), h.U16(kDayOffset)))
        return MseedReadFixedHead(pRec, nRecLen, pHead);
    pHead->nSamples = h.U16(kCountOffset);
    pHead->nStartUs = StartUs(h, pHead->nB1001Micros);
    return true;
}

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
    nHeadAt = nPos - nBufPos;
    nHeadBytes = nRecLen;
    bOursDecoded = false;
    const char* pRec = arBuf.data() + nHeadAt;
    bOurs = heads.Read(pRec, nRecLen, nRecLen, &head);
    if (!bOurs) return UnpackHead();
    return true;
}

// libmseed reads the header of the record at nHeadAt (the record's own
// form, or the samples of an encoding ours does not decode, need it).
bool CMseedRecordFile::UnpackHead()
{
    bOurs = false;
    if (msr_unpack(arBuf.data() + nHeadAt, nHeadBytes, &pMsr, 0, 0) != MS_NOERROR) return false;
    head.strNet = pMsr->network;
    head.strSta = pMsr->station;
    head.strLoc = pMsr->location;
    head.strChan = pMsr->channel;
    head.nStartUs = pMsr->starttime;
    head.dSpS = pMsr->samprate;
    head.nRecLen = pMsr->reclen;
    head.nEncoding = pMsr->encoding;
    head.nSamples = pMsr->samplecnt;
    heads.Forget();
    return true;
}

bool CMseedRecordFile::HoldsItsCount(std::string* pstrWhy) const
{
    if (bOurs)
        return MseedDataAreaHolds(MseedDataArea{heads.Fixed().nRecLen, nHeadBytes, heads.Fixed().nDataOffset,
                                                heads.Fixed().nEncoding, heads.Fixed().nSamples},
                                  pstrWhy);
    return MseedDataAreaHolds(
        MseedDataArea{pMsr->reclen, nHeadBytes, pMsr->fsdh->data_offset, pMsr->encoding, pMsr->samplecnt},
        pstrWhy);
}

// Steim frames of a header we read are decoded straight into arInts, with
// nothing of libmseed's around them. A record that would make libmseed say
// anything (a refusal, a count short, a failed integrity check) is decoded
// again the reference way, so that its verdict and message are libmseed's.
bool CMseedRecordFile::DecodeOurs(std::string* pstrWhy)
{
    const MseedFixedHead& f = heads.Fixed();
    if ((f.nEncoding == DE_STEIM1 || f.nEncoding == DE_STEIM2) && f.nSamples > 0) {
        std::string strWhy;
        if (!MseedDataAreaHolds(MseedDataArea{f.nRecLen, nHeadBytes, f.nDataOffset, f.nEncoding, f.nSamples},
                                &strWhy))
            return Fail(pstrWhy, "bad record: " + strWhy);
        int n = static_cast<int>(f.nSamples);
        if (arInts.size() < static_cast<size_t>(n + kSteimDecodeSlack)) arInts.resize(n + kSteimDecodeSlack);
        const unsigned char* pRec = reinterpret_cast<const unsigned char*>(arBuf.data() + nHeadAt);
        SteimDecoded d = SteimDecode(f.nEncoding == DE_STEIM1 ? 1 : 2, pRec + f.nDataOffset,
                                     f.nRecLen - f.nDataOffset, n, arInts.data(), f.bDataBigEndian);
        if (d.nSamples == n && arInts[n - 1] == d.nXn) {
            MseedLibMessage().clear();
            bOursDecoded = true;
            return true;
        }
    }
    return UnpackHead() && MseedDecodeRecord(&pMsr, nHeadBytes, pstrWhy);
}

bool CMseedRecordFile::Decode(std::string* pstrWhy)
{
    if (bOurs) return DecodeOurs(pstrWhy);
    return MseedDecodeRecord(&pMsr, nHeadBytes, pstrWhy);
}

bool CMseedRecordFile::HasNumbers() const
{
    return bOursDecoded || pMsr->sampletype == 'i' || pMsr->sampletype == 'f' || pMsr->sampletype == 'd';
}

bool CMseedRecordFile::WholeSamples() const
{
    if (bOursDecoded || pMsr->sampletype == 'i') return true;
    for (int64_t i = 0; i < pMsr->numsamples; i++) {
        double d = pMsr->sampletype == 'f' ? static_cast<const float*>(pMsr->datasamples)[i]
                                           : static_cast<const double*>(pMsr->datasamples)[i];
        if (d != static_cast<double>(static_cast<int64_t>(d))) return false;
    }
    return true;
}

void CMseedRecordFile::CopyFloats(int64_t nFrom, int n, float* pOut) const
{
    if (bOursDecoded) {
        IntsToFloats(arInts.data() + nFrom, n, pOut);
        return;
    }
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

// A run's records carry the same codes: equal arrays hold equal codes (past
// a code's end lie bytes of the codes before, or zeros), so the strings are
// copied again only when the arrays differ.
bool CMseedHeadReader::Read(const char* p, int nLen, int nMaxHeadEnd, MseedRecordHead* pHead)
{
    MseedFixedHead f = fixed;
    bool bRead = bPrev ? MseedReadRepeatHead(p, nLen, arPrev, &f) : MseedReadFixedHead(p, nLen, &f);
    if (!bRead || f.nHeadEnd > nMaxHeadEnd) return false;
    bPrev = f.nHeadEnd <= kMseedRepeatHeadBytes;
    if (bPrev) std::memcpy(arPrev, p, kMseedRepeatHeadBytes);
    if (!bCodes || std::memcmp(f.szNet, fixed.szNet, sizeof f.szNet) ||
        std::memcmp(f.szSta, fixed.szSta, sizeof f.szSta) ||
        std::memcmp(f.szLoc, fixed.szLoc, sizeof f.szLoc) ||
        std::memcmp(f.szChan, fixed.szChan, sizeof f.szChan)) {
        pHead->strNet = f.szNet;
        pHead->strSta = f.szSta;
        pHead->strLoc = f.szLoc;
        pHead->strChan = f.szChan;
        bCodes = true;
    }
    fixed = f;
    pHead->nStartUs = f.nStartUs;
    pHead->dSpS = f.dSpS;
    pHead->nRecLen = f.nRecLen;
    pHead->nEncoding = f.nEncoding;
    pHead->nSamples = f.nSamples;
    return true;
}
