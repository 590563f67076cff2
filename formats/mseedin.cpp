#include "formats/mseedin.h"

#include <fcntl.h>
#include <libmseed.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "store/MseedRun.h"

namespace {

void KeepLibMessage(char* psz)
{
    std::string& str = MseedLibMessage();
    str = psz;
    while (!str.empty() && (str.back() == '\n' || str.back() == '\r')) str.pop_back();
}

bool Fail(std::string* pstrWhy, const std::string& strWhy)
{
    *pstrWhy = strWhy;
    return false;
}

// The file open for reading when it is a regular one; a FIFO or a device
// is refused without waiting on it. -1 with the reason otherwise.
int OpenRegular(const std::string& strPath, struct stat* pSt, std::string* pstrWhy)
{
    int fd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(pstrWhy, std::string("cannot read: ") + std::strerror(errno)), -1;
    if (fstat(fd, pSt) == 0 && S_ISREG(pSt->st_mode)) return fd;
    close(fd);
    return Fail(pstrWhy, "cannot read: not a regular file"), -1;
}

// The record's header checked against its data area before a sample is
// decoded: libmseed would read past a record whose count lies. nBytes: the
// record's bytes in hand.
bool HoldsItsCount(const MSRecord* p, int nBytes, std::string* pstrWhy)
{
    std::string strWhy;
    if (MseedDataAreaHolds(MseedDataArea{p->reclen, nBytes, p->fsdh->data_offset, p->encoding, p->samplecnt},
                           &strWhy))
        return true;
    return Fail(pstrWhy, "bad record: " + strWhy);
}

// One decoded libmseed trace as the caller's value; false for text.
bool TakeTrace(const MSTrace* p, MseedTrace* pOut)
{
    std::size_t n = static_cast<std::size_t>(p->numsamples);
    pOut->strNet = p->network;
    pOut->strSta = p->station;
    pOut->strLoc = p->location;
    pOut->strChan = p->channel;
    pOut->dTBegin = static_cast<double>(p->starttime) / HPTMODULUS;
    pOut->dSpS = p->samprate;
    pOut->bInts = p->sampletype == 'i';
    if (pOut->bInts) {
        const int32_t* pi = static_cast<const int32_t*>(p->datasamples);
        pOut->arInts.assign(pi, pi + n);
    } else if (p->sampletype == 'f') {
        const float* pf = static_cast<const float*>(p->datasamples);
        pOut->arValues.assign(pf, pf + n);
    } else if (p->sampletype == 'd') {
        const double* pd = static_cast<const double*>(p->datasamples);
        pOut->arValues.assign(pd, pd + n);
    } else {
        return n == 0;  // a trace of text records
    }
    return true;
}

// The record ms_readmsr read (header only), decoded once its header is
// checked; false with the reason when it lies or does not decode to its
// count.
bool DecodeRead(MSRecord** ppMsr, off_t nPos, std::string* pstrWhy)
{
    std::string strAt = " at byte " + std::to_string(nPos);
    if ((*ppMsr)->samplecnt > 0 && !MseedEncodingDecoded((*ppMsr)->encoding))
        return Fail(pstrWhy, "unknown encoding: " + std::string(ms_encodingstr((*ppMsr)->encoding)) + strAt);
    if (!HoldsItsCount(*ppMsr, (*ppMsr)->reclen, pstrWhy)) return Fail(pstrWhy, *pstrWhy + strAt);
    // the decoders report a failed integrity check only as a message
    MseedLibMessage().clear();
    if (msr_unpack((*ppMsr)->record, (*ppMsr)->reclen, ppMsr, 1, 0) == MS_NOERROR &&
        (*ppMsr)->numsamples == (*ppMsr)->samplecnt && MseedLibMessage().empty())
        return true;
    std::string strLib = MseedLibMessage();
    return Fail(pstrWhy,
                "bad record: a record does not decode" + strAt + (strLib.empty() ? "" : " (" + strLib + ")"));
}

// Reads every record into traces, one per continuous run (libmseed joins
// records that follow within half a sample).
bool ReadGroup(const std::string& strPath, MSTraceGroup* pGroup, std::string* pstrWhy)
{
    MSRecord* pMsr = nullptr;
    int nRc;
    bool bDecoded = true;  // every record so far gave the samples its header counts
    off_t nPos = 0;
    while (bDecoded && (nRc = ms_readmsr(&pMsr, strPath.c_str(), 0, &nPos, nullptr, 1, 0, 0)) == MS_NOERROR) {
        bDecoded = DecodeRead(&pMsr, nPos, pstrWhy);
        if (!bDecoded || mst_addmsrtogroup(pGroup, pMsr, 0, -1.0, -1.0) == nullptr) break;
    }
    ms_readmsr(&pMsr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
    if (!bDecoded) return false;
    if (nRc == MS_ENDOFFILE) return true;
    std::string strWhat = nRc == MS_UNKNOWNFORMAT ? "unknown encoding"
                          : nRc == MS_NOTSEED     ? "wrong header"
                                                  : "bad record";
    return Fail(pstrWhy, strWhat + ": " + ms_errorstr(nRc));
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

bool MseedDetect(const char* p, int n)
{
    return n >= kMseedMinDetectBytes && ms_detect(p, n) >= 0;
}

bool MseedFirstChannel(const char* p, int n, std::string* pstrSta, std::string* pstrLoc,
                       std::string* pstrChan)
{
    if (!MseedDetect(p, n)) return false;
    const fsdh_s* pHdr = reinterpret_cast<const fsdh_s*>(p);
    char sz[8];
    ms_strncpclean(sz, pHdr->station, 5);
    *pstrSta = sz;
    ms_strncpclean(sz, pHdr->location, 2);
    *pstrLoc = sz;
    ms_strncpclean(sz, pHdr->channel, 3);
    *pstrChan = sz;
    return true;
}

bool MseedReadTraces(const std::string& strPath, std::vector<MseedTrace>* pTraces, std::string* pstrWhy)
{
    MseedCatchLibMessages();
    struct stat st;
    int fd = OpenRegular(strPath, &st, pstrWhy);
    if (fd < 0) return false;
    close(fd);  // libmseed opens it again: this only refused what would block it
    MSTraceGroup* pGroup = mst_initgroup(nullptr);
    bool bOk = ReadGroup(strPath, pGroup, pstrWhy);
    if (bOk) mst_groupsort(pGroup, 0);
    for (MSTrace* p = pGroup->traces; bOk && p != nullptr; p = p->next) {
        pTraces->emplace_back();
        bOk = TakeTrace(p, &pTraces->back()) ||
              Fail(pstrWhy, "unknown encoding: the records hold text, not samples");
    }
    mst_freegroup(&pGroup);
    return bOk;
}

namespace {

const int kScanHeadBytes = 256;  // enough for the fixed header and blockette 1000
const int kScanMaxRecLen = 1 << 16;
const double kScanMicro = 1e6;

bool ServedEncoding(int n)
{
    return n == DE_STEIM1 || n == DE_STEIM2 || n == DE_INT16 || n == DE_INT32 || n == DE_FLOAT32 ||
           n == DE_FLOAT64;
}

// True when every sample of the decoded float record is a whole number.
bool WholeSamples(const MSRecord* p)
{
    for (int64_t i = 0; i < p->numsamples; i++) {
        double d = p->sampletype == 'f' ? static_cast<const float*>(p->datasamples)[i]
                                        : static_cast<const double*>(p->datasamples)[i];
        if (d != static_cast<double>(static_cast<int64_t>(d))) return false;
    }
    return true;
}

// Starts a new run with the record, or extends the last one; counts why a
// new one began.
void AddRecord(const MSRecord* p, int64_t nPos, std::vector<MseedRecordRun>* pRuns, MseedScanNotes* pNotes)
{
    if (!pRuns->empty()) {
        MseedRecordRun& r = pRuns->back();
        bool bSame = r.strNet == p->network && r.strSta == p->station && r.strLoc == p->location &&
                     r.strChan == p->channel;
        double dExpectUs = r.nStartUs + r.nSamples * kScanMicro / r.dSpS;
        double dOffSamples = (p->starttime - dExpectUs) * r.dSpS / kScanMicro;
        bool bNext = nPos == r.nFoff + r.nRecords * r.nRecLen;
        bool bRate = p->samprate == r.dSpS && p->reclen == r.nRecLen;
        if (bSame && bNext && bRate && dOffSamples <= 0.5 && dOffSamples >= -0.5) {
            r.nRecords++;
            r.nSamples += p->samplecnt;
            return;
        }
        if (bSame && bNext && !bRate)
            pNotes->nRateChanges++;
        else if (bSame && dOffSamples > 0.5)
            pNotes->nGaps++;
        else if (bSame && dOffSamples < -0.5)
            pNotes->nOverlaps++;
        else if (!bNext || !bSame)
            pNotes->nInterleaved++;
    }
    MseedRecordRun r;
    r.strNet = p->network;
    r.strSta = p->station;
    r.strLoc = p->location;
    r.strChan = p->channel;
    r.nFoff = nPos;
    r.nRecLen = p->reclen;
    r.nRecords = 1;
    r.nStartUs = p->starttime;
    r.dSpS = p->samprate;
    r.nSamples = p->samplecnt;
    pRuns->push_back(r);
}

// The record at nPos of the open file, or why there is none.
int ReadRecordAt(int fd, int64_t nPos, int64_t nSize, std::vector<char>* pBuf, MSRecord** ppMsr, bool bData,
                 std::string* pstrWhy)
{
    char ar[kScanHeadBytes];
    ssize_t nGot = pread(fd, ar, sizeof ar, nPos);
    int nLen = nGot >= MINRECLEN ? ms_detect(ar, static_cast<int>(nGot)) : -1;
    if (nGot < MINRECLEN && nPos + nGot == nSize) return 0;  // a record not yet whole
    if (nLen < 0)
        return Fail(pstrWhy, "wrong header: no miniSEED record at byte " + std::to_string(nPos)), -1;
    if (nLen < MINRECLEN || nLen > kScanMaxRecLen)
        return Fail(pstrWhy,
                    "wrong header: no record length (blockette 1000) at byte " + std::to_string(nPos)),
               -1;
    if (nPos + nLen > nSize) return 0;
    pBuf->assign(nLen + kMseedUnpackSlack, 0);
    if (pread(fd, pBuf->data(), nLen, nPos) != nLen ||
        msr_unpack(pBuf->data(), nLen, ppMsr, bData, 0) != MS_NOERROR)
        return Fail(pstrWhy, "bad record: cannot read the record at byte " + std::to_string(nPos)), -1;
    return nLen;
}

}  // namespace

bool MseedScanRuns(const std::string& strPath, std::vector<MseedRecordRun>* pRuns, MseedScanNotes* pNotes,
                   bool* pbWhole, std::string* pstrWhy)
{
    MseedCatchLibMessages();
    *pbWhole = true;
    struct stat st;
    int fd = OpenRegular(strPath, &st, pstrWhy);
    if (fd < 0) return false;
    std::vector<char> arBuf;
    MSRecord* pMsr = nullptr;
    bool bOk = true;
    int64_t nPos = 0;
    while (bOk && nPos < st.st_size) {
        int nLen = ReadRecordAt(fd, nPos, st.st_size, &arBuf, &pMsr, false, pstrWhy);
        if (nLen <= 0) {
            bOk = nLen == 0;
            if (bOk) pNotes->nPartBytes = st.st_size - nPos;
            break;
        }
        if (pMsr->samplecnt <= 0 || !(pMsr->samprate > 0)) {
            pNotes->nNoSamples++;
        } else if (!ServedEncoding(pMsr->encoding)) {
            bOk = Fail(pstrWhy, "unknown encoding: " + std::string(ms_encodingstr(pMsr->encoding)) +
                                    " at byte " + std::to_string(nPos));
        } else if (!HoldsItsCount(pMsr, nLen, pstrWhy)) {
            bOk = Fail(pstrWhy, *pstrWhy + " at byte " + std::to_string(nPos));
        } else {
            // Every record is decoded once here, so that a corrupt one refuses
            // the file rather than reaching a client as garbage.
            // the decoders report a failed integrity check only as a message
            MseedLibMessage().clear();
            bOk = (msr_unpack(arBuf.data(), nLen, &pMsr, 1, 0) == MS_NOERROR &&
                   pMsr->numsamples == pMsr->samplecnt && MseedLibMessage().empty()) ||
                  Fail(pstrWhy, "bad record: cannot decode the record at byte " + std::to_string(nPos) +
                                    (MseedLibMessage().empty() ? "" : " (" + MseedLibMessage() + ")"));
            if (bOk && (pMsr->encoding == DE_FLOAT32 || pMsr->encoding == DE_FLOAT64) && *pbWhole)
                *pbWhole = WholeSamples(pMsr);
            if (bOk) AddRecord(pMsr, nPos, pRuns, pNotes);
        }
        nPos += nLen;
    }
    if (pMsr) msr_free(&pMsr);
    close(fd);
    return bOk;
}
