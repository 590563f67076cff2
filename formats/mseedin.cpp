#include "formats/mseedin.h"

#include <libmseed.h>

#include <mutex>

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

// Reads every record into traces, one per continuous run (libmseed joins
// records that follow within half a sample).
bool ReadGroup(const std::string& strPath, MSTraceGroup* pGroup, std::string* pstrWhy)
{
    MSRecord* pMsr = nullptr;
    int nRc;
    while ((nRc = ms_readmsr(&pMsr, strPath.c_str(), 0, nullptr, nullptr, 1, 1, 0)) == MS_NOERROR)
        if (mst_addmsrtogroup(pGroup, pMsr, 0, -1.0, -1.0) == nullptr) break;
    ms_readmsr(&pMsr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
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

bool MseedReadTraces(const std::string& strPath, std::vector<MseedTrace>* pTraces, std::string* pstrWhy)
{
    MseedCatchLibMessages();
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
