#include "formats/mseedout.h"

#include <libmseed.h>

#include <cmath>
#include <cstring>

#include "formats/mseedin.h"

namespace {

// Samples gathered before a pack: at least two records' worth at Steim-2's
// best (7 samples per 4 bytes), so that every pack fills whole records.
const int kPendingSamplesPerRecByte = 4;
// Steim-2 carries differences of at most 30 bits.
const long long kSteim2MinDiff = -(1LL << 29);
const long long kSteim2MaxDiff = (1LL << 29) - 1;
const char kQuality = 'D';
const int kBigEndian = 1;

bool FitsSteim2(int32_t nPrev, bool bHasPrev, const std::vector<int32_t>& ar)
{
    for (std::size_t i = 0; i < ar.size(); ++i) {
        if (i == 0 && !bHasPrev) continue;
        long long nDiff = static_cast<long long>(ar[i]) - (i == 0 ? nPrev : ar[i - 1]);
        if (nDiff < kSteim2MinDiff || nDiff > kSteim2MaxDiff) return false;
    }
    return true;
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
      nLastPacked(0),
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
    bInRun = true;
    return true;
}

// Packs the waiting samples: only whole records unless bFlush. The start of
// each pack is worked out from the run's start, so rounding never adds up.
bool CMseedOut::Pack(bool bFlush)
{
    if (arPending.empty()) return true;
    bool bSteim2 = FitsSteim2(nLastPacked, nRunPacked > 0, arPending);
    pMsr->encoding = bSteim2 ? DE_STEIM2 : DE_INT32;
    pMsr->starttime = nRunStartUs + std::llround(static_cast<double>(nRunPacked) * 1e6 / dSpS);
    pMsr->datasamples = arPending.data();
    pMsr->numsamples = static_cast<int64_t>(arPending.size());
    int64_t nPacked = 0;
    MseedLibMessage().clear();
    int nRecs = msr_pack(pMsr, &CMseedOut::OnRecord, this, &nPacked, bFlush ? 1 : 0, 0);
    pMsr->datasamples = nullptr;
    pMsr->numsamples = 0;
    if (nRecs < 0) return Fail("libmseed could not pack records: " + MseedLibMessage());
    if (bSinkStop) return Fail("the output stopped taking records");
    if (nPacked > 0) {
        nLastPacked = arPending[static_cast<std::size_t>(nPacked) - 1];
        arPending.erase(arPending.begin(), arPending.begin() + nPacked);
        nRunPacked += nPacked;
    }
    return true;
}

bool CMseedOut::AddSamples(const char* szSta, const char* szChan, double dTStart, double dSpSNew,
                           const int32_t* pSamples, int nSamples, bool bNewRun)
{
    if (bSinkStop) return Fail("the output stopped taking records");
    bool bSame = bInRun && !bNewRun && dSpSNew == dSpS && std::strcmp(pMsr->station, szSta) == 0 &&
                 std::strcmp(pMsr->channel, szChan) == 0;
    if (!bSame && (!EndRun() || !StartRun(szSta, szChan, dTStart, dSpSNew))) return false;
    arPending.insert(arPending.end(), pSamples, pSamples + nSamples);
    if (arPending.size() < static_cast<std::size_t>(nRecLen) * kPendingSamplesPerRecByte) return true;
    return Pack(false);
}

bool CMseedOut::EndRun()
{
    if (!bInRun) return true;
    bool bOk = Pack(true);
    arPending.clear();
    bInRun = false;
    return bOk;
}
