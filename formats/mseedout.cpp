#include "formats/mseedout.h"

#include <libmseed.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/ByteOrder.h"
#include "formats/mseedrecord.h"
#include "formats/steim.h"

namespace {

// Samples gathered before a pack: at least two records' worth at Steim-2's
// best (7 samples per 4 bytes), so that every pack fills whole records.
const int kPendingSamplesPerRecByte = 4;
// Steim-2 carries differences of at most 30 bits.
const long long kSteim2MinDiff = -(1LL << 29);
const long long kSteim2MaxDiff = (1LL << 29) - 1;
// Samples of magnitude below this differ by less than 2^29.
const uint32_t kSmallSample = 1u << 28;
// Four samples side by side, for the magnitude test.
const int kSmallLanes = 4;
using SmallLanes = int32_t __attribute__((vector_size(kSmallLanes * sizeof(int32_t))));
const char kQuality = 'D';
const int kBigEndian = 1;
// Bytes before a record's data: the fixed header (48), blockette 1000 (8)
// and blockette 1001 (8), which is also where Steim's first frame must start.
const int kDataOffset = 64;
const int kMaxSequence = 999999;  // the header's six digits; libmseed starts again at 1
// Fixed header fields msr_pack fills in after the header is written:
//   30  uint16  samples in the record
//   44  uint16  byte where the data begin
const int kCountOffset = 30;
const int kDataOffsetField = 44;

// Blockette 1000 as msr_pack gives it: added at the end of the chain when
// missing (after the 1001), then its encoding, byte order and record length.
bool SetBlockette1000(MSRecord* pMsr, int nRecLen)
{
    if (pMsr->Blkt1000 == nullptr) {
        blkt_1000_s b;
        std::memset(&b, 0, sizeof(b));
        if (msr_addblockette(pMsr, reinterpret_cast<char*>(&b), sizeof(b), 1000, 0) == nullptr) return false;
    }
    int nExp = 0;
    while ((1 << nExp) < nRecLen) ++nExp;
    pMsr->Blkt1000->encoding = DE_STEIM2;
    pMsr->Blkt1000->byteorder = kBigEndian;
    pMsr->Blkt1000->reclen = static_cast<uint8_t>(nExp);
    return true;
}

// True when every sample lies within +-2^28, so that no difference between
// two of them can need more than 30 bits; seismic counts almost always do.
// Eight samples at a time in the compiler's vector type, without a branch.
bool AllSmall(const int32_t* p, int n)
{
    SmallLanes vAcc = {0, 0, 0, 0}, vAcc2 = {0, 0, 0, 0};
    int i = 0;
    for (; i + 2 * kSmallLanes <= n; i += 2 * kSmallLanes) {
        SmallLanes v, v2;
        std::memcpy(&v, p + i, sizeof(v));
        std::memcpy(&v2, p + i + kSmallLanes, sizeof(v2));
        vAcc |= v ^ (v >> 31);
        vAcc2 |= v2 ^ (v2 >> 31);
    }
    vAcc |= vAcc2;
    uint32_t nAcc = static_cast<uint32_t>(vAcc[0] | vAcc[1] | vAcc[2] | vAcc[3]);
    for (; i < n; ++i) nAcc |= static_cast<uint32_t>(p[i] ^ (p[i] >> 31));
    return nAcc < kSmallSample;
}

bool FitsSteim2(int32_t nPrev, int32_t nNext)
{
    long long nDiff = static_cast<long long>(nNext) - nPrev;
    return nDiff >= kSteim2MinDiff && nDiff <= kSteim2MaxDiff;
}

}  // namespace

bool MseedValidRecLen(int nRecLen)
{
    return nRecLen >= kMseedMinRecLen && nRecLen <= kMseedMaxRecLen && (nRecLen & (nRecLen - 1)) == 0;
}

CMseedOut::CMseedOut(const std::string& strNet, const std::string& strLoc, int nRecLen, MseedSink sink)
    : strNet(strNet),
      strLoc(strLoc),
      nRecLen(nRecLen),
      sink(std::move(sink)),
      pMsr(nullptr),
      bInRun(false),
      dSpS(0.0),
      nRunStartUs(0),
      nRunPacked(0),
      nRunAdded(0),
      nLastAdded(0),
      nLastWide(-1),
      nPendingFrom(0),
      bSinkStop(false),
      nRecords(0)
{
    MseedCatchLibMessages();
}

CMseedOut::~CMseedOut()
{
    if (pMsr != nullptr) {
        pMsr->datasamples = nullptr;  // owned by arPending
        msr_free(&pMsr);
    }
}

bool CMseedOut::Fail(const std::string& strWhy)
{
    strError = strWhy;
    return false;
}

void CMseedOut::OnRecord(char* pRec, int nLen, void* pThis)
{
    CMseedOut* p = static_cast<CMseedOut*>(pThis);
    if (p->bSinkStop) return;  // libmseed finishes its batch; the rest is dropped
    ++p->nRecords;
    if (!p->sink(pRec, nLen)) p->bSinkStop = true;
}

bool CMseedOut::StartRun(const char* szSta, const char* szChan, double dTStart, double dSpSNew)
{
    if (!MseedValidRecLen(nRecLen))
        return Fail("record length " + std::to_string(nRecLen) + " is not a power of two in 256..8192");
    if (strNet.size() > kMseedNetChars || strLoc.size() > kMseedLocChars)
        return Fail("network \"" + strNet + "\" or location \"" + strLoc + "\" is longer than 2 characters");
    std::size_t nSta = std::strlen(szSta), nChan = std::strlen(szChan);
    if (nSta == 0 || nSta > kMseedStaChars || nChan == 0 || nChan > kMseedChanChars)
        return Fail(std::string("station \"") + szSta + "\" or channel \"" + szChan +
                    "\" does not fit miniSEED (1..5 and 1..3 characters)");
    if (!(dSpSNew > 0.0) || !std::isfinite(dSpSNew) || !std::isfinite(dTStart))
        return Fail(std::string("bad rate or start time for ") + szSta + "." + szChan);
    if (pMsr == nullptr) {
        pMsr = msr_init(nullptr);
        blkt_1001_s b1001;  // its microsecond field is filled by libmseed on packing
        std::memset(&b1001, 0, sizeof(b1001));
        if (pMsr == nullptr ||
            msr_addblockette(pMsr, reinterpret_cast<char*>(&b1001), sizeof(b1001), 1001, 0) == nullptr)
            return Fail("libmseed could not set up a record: " + MseedLibMessage());
        std::snprintf(pMsr->network, sizeof(pMsr->network), "%s", strNet.c_str());
        std::snprintf(pMsr->location, sizeof(pMsr->location), "%s", strLoc.c_str());
        pMsr->reclen = nRecLen;
        pMsr->byteorder = kBigEndian;
        pMsr->dataquality = kQuality;
        pMsr->sampletype = 'i';
    }
    std::snprintf(pMsr->station, sizeof(pMsr->station), "%s", szSta);
    std::snprintf(pMsr->channel, sizeof(pMsr->channel), "%s", szChan);
    pMsr->samprate = dSpSNew;
    dSpS = dSpSNew;
    nRunStartUs = std::llround(dTStart * 1e6);
    nRunPacked = 0;
    nRunAdded = 0;
    nLastWide = -1;
    bInRun = true;
    return true;
}

// Packs the waiting samples: only whole records unless bFlush. The start of
// each pack is worked out from the run's start, so rounding never adds up.
// Steim-2 unless a difference within the samples packed, or the one from the
// last sample packed before them, needs more than 30 bits.
bool CMseedOut::Pack(bool bFlush)
{
    std::size_t nWaiting = arPending.size() - nPendingFrom;
    if (nWaiting == 0) return true;
    pMsr->encoding = nLastWide >= nRunPacked ? DE_INT32 : DE_STEIM2;
    if (pMsr->encoding == DE_STEIM2) return PackSteim2(bFlush);
    pMsr->starttime = nRunStartUs + std::llround(static_cast<double>(nRunPacked) * 1e6 / dSpS);
    pMsr->datasamples = arPending.data() + nPendingFrom;
    pMsr->numsamples = static_cast<int64_t>(nWaiting);
    int64_t nPacked = 0;
    MseedLibMessage().clear();
    int nRecs = msr_pack(pMsr, &CMseedOut::OnRecord, this, &nPacked, bFlush ? 1 : 0, 0);
    pMsr->datasamples = nullptr;
    pMsr->numsamples = 0;
    if (nRecs < 0) return Fail("libmseed could not pack records: " + MseedLibMessage());
    if (bSinkStop) return Fail("the output stopped taking records");
    nPendingFrom += static_cast<std::size_t>(nPacked);
    nRunPacked += nPacked;
    return true;
}

// Keeps the samples for packing and notes the last difference too wide for
// Steim-2; the quick test mostly spares the exact one.
void CMseedOut::Append(const int32_t* pSamples, int nSamples)
{
    if (nSamples <= 0) return;
    bool bHasPrev = nRunAdded > 0;
    if (!AllSmall(pSamples, nSamples) || (bHasPrev && !AllSmall(&nLastAdded, 1)))
        for (int i = bHasPrev ? 0 : 1; i < nSamples; ++i)
            if (!FitsSteim2(i == 0 ? nLastAdded : pSamples[i - 1], pSamples[i])) nLastWide = nRunAdded + i;
    // Packed samples leave the front only when the buffer would otherwise
    // grow, so that most packs move nothing.
    if (nPendingFrom > 0 && arPending.size() + static_cast<std::size_t>(nSamples) > arPending.capacity()) {
        arPending.erase(arPending.begin(), arPending.begin() + static_cast<std::ptrdiff_t>(nPendingFrom));
        nPendingFrom = 0;
    }
    arPending.insert(arPending.end(), pSamples, pSamples + nSamples);
    nLastAdded = pSamples[nSamples - 1];
    nRunAdded += nSamples;
}

bool CMseedOut::AddSamples(const char* szSta, const char* szChan, double dTStart, double dSpSNew,
                           const int32_t* pSamples, int nSamples, bool bNewRun)
{
    if (bSinkStop) return Fail("the output stopped taking records");
    bool bSame = bInRun && !bNewRun && dSpSNew == dSpS && std::strcmp(pMsr->station, szSta) == 0 &&
                 std::strcmp(pMsr->channel, szChan) == 0;
    if (!bSame && (!EndRun() || !StartRun(szSta, szChan, dTStart, dSpSNew))) return false;
    Append(pSamples, nSamples);
    std::size_t nWaiting = arPending.size() - nPendingFrom;
    if (nWaiting < static_cast<std::size_t>(nRecLen) * kPendingSamplesPerRecByte) return true;
    return Pack(false);
}

bool CMseedOut::EndRun()
{
    if (!bInRun) return true;
    bool bOk = Pack(true);
    arPending.clear();
    nPendingFrom = 0;
    bInRun = false;
    return bOk;
}

// Steim-2 records as msr_pack writes them, the frames coded by steim.h:
// libmseed writes each header (msr_pack_header), and the state msr_pack
// keeps between calls (the last sample coded, whose step the next record's
// first difference carries; the record's sequence number) is kept in the
// same places, so the two may take turns within a run. Whole records only
// unless bFlush, as msr_pack: while more samples wait than a record can hold.
bool CMseedOut::PackSteim2(bool bFlush)
{
    if (pMsr->ststate == nullptr) {  // freed by msr_free, as msr_pack's own
        pMsr->ststate = static_cast<StreamState*>(std::calloc(1, sizeof(StreamState)));
        if (pMsr->ststate == nullptr) return Fail("no memory for a record's state");
    }
    StreamState& st = *pMsr->ststate;
    if (!SetBlockette1000(pMsr, nRecLen))
        return Fail("libmseed could not set up a record: " + MseedLibMessage());
    const int nDataBytes = nRecLen - kDataOffset;
    const std::size_t nMaxPerRec =
        static_cast<std::size_t>(nDataBytes / kSteimFrameBytes) * kSteim2FrameMaxSamples;
    std::vector<unsigned char>& ar = arRecord;
    ar.assign(static_cast<std::size_t>(nRecLen), 0);
    for (std::size_t nWaiting = arPending.size() - nPendingFrom;
         nWaiting > nMaxPerRec || (bFlush && nWaiting > 0); nWaiting = arPending.size() - nPendingFrom) {
        const int32_t* p = arPending.data() + nPendingFrom;
        int32_t nDiff0 =
            st.comphistory
                ? static_cast<int32_t>(static_cast<uint32_t>(p[0]) - static_cast<uint32_t>(st.lastintsample))
                : 0;
        int n = SteimEncode2(p, static_cast<int>(std::min<std::size_t>(nWaiting, INT32_MAX)), nDiff0,
                             ar.data() + kDataOffset, nDataBytes, true);
        if (n <= 0) return Fail("Steim-2 coding failed");
        if (pMsr->sequence_number <= 0 || pMsr->sequence_number > kMaxSequence) pMsr->sequence_number = 1;
        pMsr->starttime = nRunStartUs + std::llround(static_cast<double>(nRunPacked) * 1e6 / dSpS);
        pMsr->samplecnt = n;
        MseedLibMessage().clear();
        pMsr->record = reinterpret_cast<char*>(ar.data());  // the header is written in place
        int nHead = msr_pack_header(pMsr, 1, 0);
        pMsr->record = nullptr;
        if (nHead < 0 || nHead > kDataOffset)
            return Fail("libmseed could not write a record header: " + MseedLibMessage());
        PutBE(ar.data() + kCountOffset, static_cast<uint32_t>(n), 2);  // as msr_pack sets them once packed
        PutBE(ar.data() + kDataOffsetField, kDataOffset, 2);
        pMsr->sequence_number = pMsr->sequence_number >= kMaxSequence ? 1 : pMsr->sequence_number + 1;
        st.lastintsample = p[n - 1];
        st.comphistory = 1;
        nPendingFrom += static_cast<std::size_t>(n);
        nRunPacked += n;
        OnRecord(reinterpret_cast<char*>(ar.data()), nRecLen, this);
        if (bSinkStop) return Fail("the output stopped taking records");
    }
    return true;
}
