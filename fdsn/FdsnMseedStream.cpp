#include "fdsn/FdsnMseedStream.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "base/Log.h"
#include "fdsn/FdsnEndSample.h"

namespace {

const double kSameStartS = 1e-6;  // run starts closer than this are the same run

// The key of a channel by its names on the wire, which the servers compare
// without letter case.
std::string WireKey(const std::string& strSta, const std::string& strChan)
{
    std::string str = strSta + "." + strChan;
    for (char& c : str) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return str;
}

// One window of one channel as it goes upstream.
struct Want {
    std::string strSta;
    XferWantChannel chn;
};

// The bytes a reply's configuration takes for nStas station entries and
// nChans channel entries; the server leaves out the entries past its room.
long ConfigBytes(std::size_t nStas, std::size_t nChans)
{
    return XFER_CNF_HEADER_BYTES + XFER_CNF_STA_BYTES * static_cast<long>(nStas) +
           XFER_CNF_CHN1_BYTES * static_cast<long>(nChans);
}

// The windows of every channel the servers can offer, in the order the
// reply has always had: the first window of each channel, then the second
// of each, and so on (windows come sorted by channel, then start).
std::vector<Want> Order(const FdsnInventory& inv, const std::vector<FdsnChannelWindow>& arWins)
{
    std::vector<std::vector<Want>> arRounds;
    std::size_t nRound = 0;
    for (std::size_t k = 0; k < arWins.size(); ++k) {
        const FdsnChannelWindow& p = arWins[k];
        bool bSameChan = k > 0 && arWins[k - 1].nSta == p.nSta && arWins[k - 1].nChn == p.nChn;
        nRound = bSameChan ? nRound + 1 : 0;
        const FdsnInvChannel& chn = FdsnChannelOf(inv, p);
        if (chn.strXferSta.empty() || chn.strXferChan.empty()) continue;
        if (arRounds.size() <= nRound) arRounds.resize(nRound + 1);
        arRounds[nRound].push_back(Want{
            chn.strXferSta,
            {chn.strXferChan, std::max(p.dBeg, 0.0), std::min(FdsnAskEnd(p.dEnd, chn.dSpS), XFER_TIME_MAX)}});
    }
    std::vector<Want> ar;
    for (const auto& round : arRounds) ar.insert(ar.end(), round.begin(), round.end());
    return ar;
}

// Puts the window at the end of the request; false when the request is full.
bool Append(std::vector<XferWantStation>* pReq, std::size_t* pnChans, const Want& w)
{
    bool bJoin = !pReq->empty() && pReq->back().strName == w.strSta &&
                 pReq->back().arChans.size() < static_cast<std::size_t>(XFER_MAX_CHN);
    std::size_t nStas = pReq->size() + (bJoin ? 0 : 1);
    if (nStas > static_cast<std::size_t>(XFER_MAX_STA) ||
        ConfigBytes(nStas, *pnChans + 1) > XFER_REPLY_BUFFER_BYTES)
        return false;
    if (!bJoin) pReq->push_back(XferWantStation{w.strSta, {}});
    pReq->back().arChans.push_back(w.chn);
    ++*pnChans;
    return true;
}

}  // namespace

CFdsnMseedStream::CFdsnMseedStream(CFdsnUpstreams* pUp, const CFdsnQuery& q, const FdsnInventory& inv,
                                   const std::vector<FdsnChannelWindow>& arWins)
    : pUp(pUp),
      dMinLengthS(q.dMinLengthS),
      bLongestOnly(q.bLongestOnly),
      bSurvey(q.dMinLengthS > 0.0 || q.bLongestOnly),
      arBatches(FdsnUpstreamBatches(inv, arWins)),
      bFiltered(false),
      bKeepRun(true),
      nOutPos(0),
      bDone(false)
{
    for (const FdsnChannelWindow& p : arWins) {
        const FdsnInvChannel& chn = FdsnChannelOf(inv, p);
        mapCodes.emplace(WireKey(chn.strXferSta, chn.strXferChan), chn.id);
    }
    PackAs(arWins.empty() ? SeedId{} : FdsnChannelOf(inv, arWins[0]).id);
}

// A writer for the channel's network and location, the one before flushed:
// both go into every record's header.
void CFdsnMseedStream::PackAs(const SeedId& id)
{
    if (pOut && id.strNet == strOutNet && id.strLoc == strOutLoc) return;
    if (pOut && !pOut->EndRun())
        throw CXferError(XferErrorKind::kMalformed, "miniSEED packing failed: " + pOut->LastError());
    strOutNet = id.strNet;
    strOutLoc = id.strLoc;
    pOut = std::make_unique<CMseedOut>(strOutNet, strOutLoc, kFdsnRecordBytes,
                                       [this](const char* pRec, int nLen) {
                                           strOut.append(pRec, nLen);
                                           return true;
                                       });
}

// The codes of a channel the servers sent by its names on the wire.
const SeedId& CFdsnMseedStream::CodesOf(const std::string& strXferSta, const std::string& strXferChan) const
{
    static const SeedId kUnknown{};
    auto it = mapCodes.find(WireKey(strXferSta, strXferChan));
    return it == mapCodes.end() ? kUnknown : it->second;
}

CFdsnMseedStream::CFdsnMseedStream(std::unique_ptr<CFdsnArchiveStream> pArchive)
    : pUp(nullptr),
      dMinLengthS(0),
      bLongestOnly(false),
      bSurvey(false),
      bFiltered(false),
      bKeepRun(true),
      nOutPos(0),
      bDone(true),
      pArchive(std::move(pArchive))
{
}

CFdsnMseedStream::~CFdsnMseedStream() = default;

CFdsnMseedStream::Start CFdsnMseedStream::Begin()
{
    if (pArchive) return pArchive->Begin();
    try {
        if (bSurvey) {
            while (!bDone) Pump();
            ChooseRuns();
            bSurvey = false;
            bDone = false;
        }
        // Whether the archive could be read is known only at the end of an
        // upstream reply: a reply that ends within what is read here still
        // gets its status from it.
        while (strOut.size() < kFdsnStatusAfterBytes && !bDone) Pump();
    } catch (const CXferError& e) {
        if (e.eKind == XferErrorKind::kUnreadable) {
            strFailure = UnreadableText();
            ReportLinef("[fdsnws] - upstream could not read the archive: %s", strFailure.c_str());
            return Start::kUnreadable;
        }
        if (e.eKind != XferErrorKind::kUnreachable)
            ReportLinef("[fdsnws] - upstream reply failed: %s", e.what());
        return Start::kUnavailable;
    }
    return strOut.empty() ? Start::kNoData : Start::kData;
}

bool CFdsnMseedStream::TakeWhole(std::string* pstrBody)
{
    if (pArchive) return pArchive->TakeWhole(pstrBody);
    if (!bDone) return false;
    *pstrBody = strOut.substr(nOutPos);
    strOut.clear();
    nOutPos = 0;
    return true;
}

ssize_t CFdsnMseedStream::Read(char* pBuf, std::size_t nMax)
{
    if (pArchive) return pArchive->Read(pBuf, nMax);
    strOut.erase(0, nOutPos);  // what was read goes, or the buffer would grow with the window
    nOutPos = 0;
    try {
        // Fill the caller's buffer where the data allow: fewer, larger writes.
        while (strOut.size() - nOutPos < nMax && !bDone) Pump();
    } catch (const CXferError& e) {
        if (e.eKind == XferErrorKind::kUnreadable)
            ReportLinef("[fdsnws] - upstream could not read the archive, reply cut: %s",
                        UnreadableText().c_str());
        else
            ReportLinef("[fdsnws] - upstream reply failed mid-stream: %s", e.what());
        return -2;
    }
    if (nOutPos == strOut.size()) return -1;
    std::size_t n = std::min(nMax, strOut.size() - nOutPos);
    std::memcpy(pBuf, strOut.data() + nOutPos, n);
    nOutPos += n;
    return static_cast<ssize_t>(n);
}

// One step: starts the pass, or handles one packet of it, or ends it.
// Throws CXferError (kUnreachable when no server takes a batch).
void CFdsnMseedStream::Pump()
{
    if (!pPipe) pPipe = std::make_unique<CFdsnPacketPipe>(pUp, arBatches);
    if (const FdsnPacket* p = pPipe->Next()) {
        if (bSurvey)
            Survey(*p);
        else
            Emit(*p);
        return;
    }
    pPipe.reset();
    if (!bSurvey && !pOut->EndRun())
        throw CXferError(XferErrorKind::kMalformed, "miniSEED packing failed: " + pOut->LastError());
    bDone = true;
}

void CFdsnMseedStream::Survey(const FdsnPacket& p)
{
    std::vector<Run>& arRuns = mapRuns[p.strSta + "." + p.strChan];
    if (p.bNewRun) arRuns.push_back(Run{p.dTStart, 0, p.dSpS});
    arRuns.back().nSamples += static_cast<long long>(p.arSamples.size());
}

// The runs to send: long enough, and only the longest of each channel when asked.
void CFdsnMseedStream::ChooseRuns()
{
    for (const auto& kv : mapRuns) {
        std::vector<double>& arKeep = mapKeep[kv.first];
        const Run* pLongest = &kv.second.front();
        for (const Run& r : kv.second)
            if (r.nSamples > pLongest->nSamples) pLongest = &r;
        for (const Run& r : kv.second) {
            bool bLongEnough = r.nSamples / r.dSpS >= dMinLengthS;
            if (bLongEnough && (!bLongestOnly || &r == pLongest)) arKeep.push_back(r.dTStart);
        }
    }
    mapRuns.clear();
    bFiltered = true;
}

void CFdsnMseedStream::Emit(const FdsnPacket& p)
{
    if (p.bNewRun && bFiltered) {
        const std::vector<double>& arKeep = mapKeep[p.strSta + "." + p.strChan];
        bKeepRun = std::any_of(arKeep.begin(), arKeep.end(),
                               [&](double d) { return std::fabs(d - p.dTStart) < kSameStartS; });
    }
    if (!bKeepRun) return;
    const SeedId& id = CodesOf(p.strSta, p.strChan);
    if (id.strSta.empty()) return;  // not asked for: a server must not make it up
    PackAs(id);
    if (!pOut->AddSamples(id.strSta.c_str(), id.strCha.c_str(), p.dTStart, p.dSpS, p.arSamples.data(),
                          static_cast<int>(p.arSamples.size()), p.bNewRun))
        throw CXferError(XferErrorKind::kMalformed, "miniSEED packing failed: " + pOut->LastError());
}

// The channels of the failed upstream request, in request order, each once:
// the protocol says that a request could not be read whole, not which of
// its channels.
std::string CFdsnMseedStream::UnreadableText() const
{
    std::vector<std::string> arNames;
    for (const XferWantStation& sta : arBatches.at(pPipe->FailedBatch()))
        for (const XferWantChannel& chn : sta.arChans) {
            std::string strName = SeedIdText(CodesOf(sta.strName, chn.strName));
            if (std::find(arNames.begin(), arNames.end(), strName) == arNames.end())
                arNames.push_back(strName);
        }
    std::string str = "The archive could not be read (in whole or in part) for";
    for (std::size_t k = 0; k < arNames.size() && k < kFdsnUnreadableNames; ++k)
        str += (k == 0 ? " " : ", ") + arNames[k];
    if (arNames.size() > kFdsnUnreadableNames)
        str += " and " + std::to_string(arNames.size() - kFdsnUnreadableNames) + " more channels";
    return str + ".";
}

std::vector<std::vector<XferWantStation>> FdsnUpstreamBatches(const FdsnInventory& inv,
                                                              const std::vector<FdsnChannelWindow>& arWins)
{
    std::vector<std::vector<XferWantStation>> ar;
    std::size_t nChans = 0;
    for (const Want& w : Order(inv, arWins)) {
        if (!ar.empty() && Append(&ar.back(), &nChans, w)) continue;
        ar.emplace_back();
        nChans = 0;
        Append(&ar.back(), &nChans, w);
    }
    return ar;
}
