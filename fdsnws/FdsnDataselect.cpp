/*
 * Streams the miniSEED of a dataselect query from the upstream servers. The constructor splits the
 * picks into batches, one upstream request each. Pump opens the next batch or takes one packet of
 * the open reply, cuts it at the asked end and hands it to OnPacket. With a minimum length or
 * longest-only, Begin first pumps every batch through Survey to count each run's samples, and
 * ChooseRuns keeps the qualifying run starts. A second pass from batch zero then sends only those
 * runs through Emit into CMseedOut, whose records collect in strOut for Read.
 */
#include "fdsnws/FdsnDataselect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/Log.h"
#include "fdsnws/FdsnEndSample.h"

namespace {

// Run starts from the survey pass and the emit pass are matched within this tolerance.
const double kSameStartS = 1e-6;  // run starts closer than this are the same run

// Puts the channel's window into the batch; false when the batch already asks
// for that channel (one window per channel per request) or is full.
bool Place(std::vector<XferWantStation>* pBatch, const std::string& strSta, const XferWantChannel& want)
{
    // Each station appears at most once in a batch, so the first station with a matching name
    // settles the answer; a full station refuses the channel rather than being added again.
    for (XferWantStation& sta : *pBatch) {
        if (sta.strName != strSta) continue;
        for (const XferWantChannel& chn : sta.arChans)
            if (chn.strName == want.strName) return false;
        if (sta.arChans.size() >= static_cast<std::size_t>(XFER_MAX_CHN)) return false;
        sta.arChans.push_back(want);
        return true;
    }
    if (pBatch->size() >= static_cast<std::size_t>(XFER_MAX_STA)) return false;
    pBatch->push_back(XferWantStation{strSta, {want}});
    return true;
}

// The upstream requests that carry every pick whose names fit a miniSEED header.
std::vector<std::vector<XferWantStation>> MakeBatches(const XferConfig& cnf,
                                                      const std::vector<FdsnPick>& arPicks)
{
    std::vector<std::vector<XferWantStation>> ar;
    for (const FdsnPick& p : arPicks) {
        const std::string& strSta = cnf.arStas[p.nSta].strName;
        const std::string& strChn = cnf.arStas[p.nSta].arChans[p.nChn].strName;
        // A pick whose station or channel name is too long for the miniSEED header is dropped, in
        // no batch.
        if (strSta.size() > static_cast<std::size_t>(kMseedStaChars) ||
            strChn.size() > static_cast<std::size_t>(kMseedChanChars))
            continue;
        double dSpS = XferNominalSpS(cnf.arStas[p.nSta].arChans[p.nChn]);
        // The begin is clamped at 0 and the end is extended by one sample period through
        // FdsnAskEnd (0.01 s at 100 samples per second), then capped at XFER_TIME_MAX.
        XferWantChannel want{strChn, std::max(p.dBeg, 0.0),
                             std::min(FdsnAskEnd(p.dEnd, dSpS), XFER_TIME_MAX)};
        // First fit: a pick goes into the first batch that takes it. Two picks of the same channel
        // therefore land in batches 0 and 1.
        bool bPlaced = false;
        for (auto& batch : ar)
            if ((bPlaced = Place(&batch, strSta, want))) break;
        if (!bPlaced) {
            ar.emplace_back();
            // A fresh batch always takes the pick, so the result is not needed.
            Place(&ar.back(), strSta, want);
        }
    }
    return ar;
}

// The end the batch asked for the packet's channel.
double AskedEnd(const std::vector<XferWantStation>& batch, const XferConfig& cnf, const XferPacket& pkt)
{
    // Matched by names, because the batch holds names while the packet holds indices into the
    // configuration. XFER_TIME_MAX when nothing matches, which leaves the packet uncut.
    const XferStation& sta = cnf.arStas[pkt.nSta];
    for (const XferWantStation& want : batch)
        for (const XferWantChannel& chn : want.arChans)
            if (want.strName == sta.strName && chn.strName == sta.arChans[pkt.nChn].strName) return chn.dEnd;
    return XFER_TIME_MAX;
}

}  // namespace

CFdsnMseedStream::CFdsnMseedStream(CFdsnUpstreams* pUp, const CFdsnQuery& q, const XferConfig& cnf,
                                   const std::vector<FdsnPick>& arPicks, const std::string& strNet)
    : pUp(pUp),
      dMinLengthS(q.dMinLengthS),
      bLongestOnly(q.bLongestOnly),
      bSurvey(q.dMinLengthS > 0.0 || q.bLongestOnly),
      arBatches(MakeBatches(cnf, arPicks)),
      nBatch(0),
      bFiltered(false),
      bKeepRun(true),
      nOutPos(0),
      bDone(false)
{
    // The sink appends each finished record to strOut and always reports success.
    pOut = std::make_unique<CMseedOut>(strNet, "", kFdsnRecordBytes, [this](const char* pRec, int nLen) {
        strOut.append(pRec, nLen);
        return true;
    });
}

CFdsnMseedStream::~CFdsnMseedStream() = default;

CFdsnMseedStream::Start CFdsnMseedStream::Begin()
{
    try {
        // The survey pass runs every batch to its end. Resetting bDone and nBatch then makes the
        // emit pass ask for the same batches again, and clearing bSurvey routes packets to Emit.
        if (bSurvey) {
            while (!bDone) Pump();
            ChooseRuns();
            bSurvey = false;
            bDone = false;
            nBatch = 0;
        }
        while (strOut.empty() && !bDone) Pump();
    } catch (const CXferError& e) {
        // kUnreachable is not logged again here: OpenWaveforms logs each server's failure.
        if (e.eKind != XferErrorKind::kUnreachable)
            ReportLinef("[fdsnws] - upstream reply failed: %s", e.what());
        return Start::kUnavailable;
    }
    return strOut.empty() ? Start::kNoData : Start::kData;
}

ssize_t CFdsnMseedStream::Read(char* pBuf, std::size_t nMax)
{
    strOut.erase(0, nOutPos);  // what was read goes, or the buffer would grow with the window
    nOutPos = 0;
    try {
        // Fill the caller's buffer where the data allow: fewer, larger writes.
        while (strOut.size() - nOutPos < nMax && !bDone) Pump();
    } catch (const CXferError& e) {
        ReportLinef("[fdsnws] - upstream reply failed mid-stream: %s", e.what());
        return -2;
    }
    // -1 once everything has been handed out and no batch remains; -2 above marks a failure after
    // bytes may already have gone.
    if (nOutPos == strOut.size()) return -1;
    std::size_t n = std::min(nMax, strOut.size() - nOutPos);
    std::memcpy(pBuf, strOut.data() + nOutPos, n);
    nOutPos += n;
    return static_cast<ssize_t>(n);
}

// One step: opens the next batch, or handles one packet of the open one.
// Throws CXferError (kUnreachable when no server takes the batch).
bool CFdsnMseedStream::Pump()
{
    // With no reply open, Pump's result is OpenNextBatch's, which is false only at the end.
    if (!pReply) return OpenNextBatch();
    bool bNewRun = false;
    const XferPacket* p = pReply->Next(&bNewRun);
    // A null packet ends this reply; the next Pump opens the following batch.
    if (!p) {
        pReply.reset();
        return true;
    }
    const XferConfig& cnf = pReply->Config();
    pkt = *p;  // the cut below trims a copy; the reader keeps its own
    double dSpS = XferNominalSpS(cnf.arStas[pkt.nSta].arChans[pkt.nChn]);
    // nBatch - 1 is the open batch, since OpenNextBatch advanced nBatch when opening it. A packet
    // left with no samples after the cut is dropped.
    if (FdsnCutPastEnd(&pkt, dSpS, AskedEnd(arBatches[nBatch - 1], cnf, pkt))) OnPacket(pkt, bNewRun);
    return true;
}

bool CFdsnMseedStream::OpenNextBatch()
{
    // After the last batch, only the emit pass closes the open run through EndRun; a packing
    // failure is thrown as kMalformed.
    if (nBatch == arBatches.size()) {
        if (!bSurvey && !pOut->EndRun())
            throw CXferError(XferErrorKind::kMalformed, "miniSEED packing failed: " + pOut->LastError());
        bDone = true;
        return false;
    }
    // nBatch advances before the reply is checked, so a batch no server takes is not asked again.
    pReply = pUp->OpenWaveforms(arBatches[nBatch++]);
    if (!pReply) throw CXferError(XferErrorKind::kUnreachable, "no upstream server answered");
    return true;
}

void CFdsnMseedStream::OnPacket(const XferPacket& p, bool bNewRun)
{
    const XferStation& sta = pReply->Config().arStas[p.nSta];
    const XferChannel& chn = sta.arChans[p.nChn];
    if (bSurvey)
        Survey(p, sta.strName + "." + chn.strName, bNewRun);
    else
        Emit(p, sta.strName, chn.strName, bNewRun);
}

void CFdsnMseedStream::Survey(const XferPacket& p, const std::string& strKey, bool bNewRun)
{
    // Keyed "STA.CHN". A new run records its start and nominal rate, and every packet adds its
    // samples to the channel's last run.
    std::vector<Run>& arRuns = mapRuns[strKey];
    if (bNewRun)
        arRuns.push_back(Run{p.dTStart, 0, XferNominalSpS(pReply->Config().arStas[p.nSta].arChans[p.nChn])});
    arRuns.back().nSamples += p.nSamp;
}

// The runs to send: long enough, and only the longest of each channel when asked.
void CFdsnMseedStream::ChooseRuns()
{
    for (const auto& kv : mapRuns) {
        std::vector<double>& arKeep = mapKeep[kv.first];
        // The comparison is strict, so among runs of equal length the first is the longest.
        const Run* pLongest = &kv.second.front();
        for (const Run& r : kv.second)
            if (r.nSamples > pLongest->nSamples) pLongest = &r;
        for (const Run& r : kv.second) {
            // The length in seconds is samples over rate: 6000 samples at 100 per second make 60
            // s, kept when dMinLengthS is at most 60.
            bool bLongEnough = r.nSamples / r.dSpS >= dMinLengthS;
            if (bLongEnough && (!bLongestOnly || &r == pLongest)) arKeep.push_back(r.dTStart);
        }
    }
    mapRuns.clear();
    // From now on Emit checks each new run against mapKeep.
    bFiltered = true;
}

void CFdsnMseedStream::Emit(const XferPacket& p, const std::string& strSta, const std::string& strChan,
                            bool bNewRun)
{
    // The decision is made at a run's first packet and holds for its later packets through
    // bKeepRun. A channel missing from mapKeep gets an empty list, so none of its runs is kept.
    if (bNewRun && bFiltered) {
        const std::vector<double>& arKeep = mapKeep[strSta + "." + strChan];
        bKeepRun = std::any_of(arKeep.begin(), arKeep.end(),
                               [&](double d) { return std::fabs(d - p.dTStart) < kSameStartS; });
    }
    if (!bKeepRun) return;
    const XferChannel& chn = pReply->Config().arStas[p.nSta].arChans[p.nChn];
    if (!pOut->AddSamples(strSta.c_str(), strChan.c_str(), p.dTStart, XferNominalSpS(chn), p.arSamples.data(),
                          p.nSamp, bNewRun))
        throw CXferError(XferErrorKind::kMalformed, "miniSEED packing failed: " + pOut->LastError());
}
