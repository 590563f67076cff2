// The "fetch" command: asks for the configuration, matches the typed names
// against it, then streams the reply into one writer per channel, so a
// channel-day never has to be held in memory. Every file is written as
// NAME.part and renamed when complete.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "cli/cli.h"
#include "cli/writers.h"
#include "formats/namematch.h"
#include "formats/timetext.h"

namespace {

const int kStampDecimals = 6;         // microseconds in the run stamps of file names
const double kProgressEveryS = 0.25;  // seconds between progress redraws
const double kMinSpS = 1e-6;          // slowest rate whose sample times are computed
const double kMaxSpS = 1e6;           // fastest one

// Set by SIGINT and SIGTERM; the reply loop and every wait look at it.
volatile std::sig_atomic_t g_nStop = 0;

void OnStopSignal(int)
{
    g_nStop = 1;
}

// No SA_RESTART: a blocked wait must return so that the flag is seen.
void CatchStopSignals()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    XferStopWaitsOn(&g_nStop);
}

// Thrown from the reply loop once a stop signal has come.
struct CliInterrupted {};

// One finished file, for the summary.
struct Written {
    std::string strPath;   // "standard output" for that
    std::size_t nSamples;  // samples in the file
    int nRuns;             // gap-free runs in the file
};

// The names come from the server: a '/' in one must not lead the file out
// of the output folder.
std::string SafeFileName(std::string str)
{
    for (char& c : str)
        if (c == '/' || c == '\\') c = '_';
    return str;
}

// "20240101T021300.000000Z": the run's start in a file name.
std::string RunStamp(double dT)
{
    std::string str;
    for (char c : FormatTimeText(dT, kStampDecimals))
        if (c != '-' && c != ':') str.push_back(c);
    return str;
}

// One served channel's output: the files its format asks for (one per
// channel or one per run), each written as a part file and renamed when
// complete, and the counts for the summary.
class CChannelWriter {
   public:
    CChannelWriter(const CliOptions& opt, const ChannelInfo& info, std::vector<Written>* pWritten,
                   std::set<std::string>* pNames)
        : nSamples(0),
          nRuns(0),
          strOutDir(opt.strOutDir),
          strLabel(info.strSta + "." + info.strChan),
          pFormat(CliWriterFor(opt, info)),
          pWritten(pWritten),
          pNames(pNames),
          nFileSamples(0),
          nFileRuns(0),
          bRefused(false),
          bSkipRun(false)
    {
    }

    void Write(const XferPacket& pkt, bool bNewRun)
    {
        if (bRefused) return;
        bool bStart = bNewRun || pFile == nullptr;
        if (bStart) bSkipRun = !StartRun(pkt.dTStart);
        if (bSkipRun) return;
        pFormat->Write(pkt, bStart);
        nSamples += pkt.arSamples.size();
        nFileSamples += pkt.arSamples.size();
    }

    // Completes the file being written, if any; throws CliOutputError.
    void Finish()
    {
        if (pFile == nullptr) return;
        pFormat->End();
        pFile->Commit();
        pWritten->push_back(Written{pFile->Name(), nFileSamples, nFileRuns});
        pFile.reset();
    }

    // Removes the file being written, if any.
    void Abort() { pFile.reset(); }

    // Drops every packet of the channel from now on, saying why once.
    void Refuse(const std::string& strWhy)
    {
        Abort();
        bRefused = true;
        std::fprintf(stderr, "rurerorov-client: %s: %s; left out\n", strLabel.c_str(), strWhy.c_str());
    }
    bool Refused() const { return bRefused; }

    const std::string& Label() const { return strLabel; }
    std::size_t nSamples;  // written so far, over every file
    int nRuns;             // runs seen

   private:
    // False when the run's file was already written by this fetch: a reply
    // that comes back to it must not replace it.
    bool StartRun(double dT)
    {
        ++nRuns;
        if (pFormat->FilePerRun()) Finish();
        if (pFile == nullptr && !Open(dT)) return false;
        ++nFileRuns;
        return true;
    }

    bool Open(double dT)
    {
        std::string strName = SafeFileName(strLabel) + (pFormat->FilePerRun() ? "." + RunStamp(dT) : "");
        std::string strPath = strOutDir.empty() ? "" : strOutDir + "/" + strName + pFormat->Extension();
        if (!pNames->insert(strPath).second) {
            std::fprintf(stderr,
                         "rurerorov-client: %s: the reply came back to %s, already written; "
                         "the file is kept, the repeated samples dropped\n",
                         strLabel.c_str(), strPath.empty() ? "standard output" : strPath.c_str());
            return false;
        }
        pFile.reset(new CPartFile(strPath));
        nFileSamples = 0;
        nFileRuns = 0;
        pFormat->Begin(pFile.get(), dT);
        return true;
    }

    std::string strOutDir;  // empty for standard output
    std::string strLabel;   // "STA.CHN"
    std::unique_ptr<CSampleWriter> pFormat;
    std::vector<Written>* pWritten;  // the summary, owned by the caller
    std::set<std::string>* pNames;   // every file opened by the fetch, owned by the caller
    std::unique_ptr<CPartFile> pFile;
    std::size_t nFileSamples;  // samples in the open file
    int nFileRuns;             // runs in the open file
    bool bRefused;             // every packet dropped
    bool bSkipRun;             // the packets of the current run dropped
};

// A progress line on a terminal: redrawn in place, at most every kProgressEveryS.
class CProgress {
   public:
    CProgress(bool bOn, double dSamplesExpected) : bOn(bOn), dExpected(dSamplesExpected), nDone(0) {}
    void Add(std::size_t n, const std::string& strLabel)
    {
        nDone += n;
        auto tNow = std::chrono::steady_clock::now();
        if (!bOn || std::chrono::duration<double>(tNow - tLast).count() < kProgressEveryS) return;
        tLast = tNow;
        double dPct = dExpected > 0 ? std::fmin(100.0, 100.0 * nDone / dExpected) : 0.0;
        std::fprintf(stderr, "\r%-17s %12zu samples  %5.1f%%", strLabel.c_str(), nDone, dPct);
    }
    void Done()
    {
        if (bOn) std::fprintf(stderr, "\r%-50s\r", "");
    }

   private:
    bool bOn;
    double dExpected;  // samples the window should hold over all channels
    std::size_t nDone;
    std::chrono::steady_clock::time_point tLast;
};

// The command line's request, checked before anything is sent.
struct FetchArgs {
    std::string strStas, strChans;  // comma lists of patterns
    double dBeg = 0, dEnd = 0;      // epoch seconds UTC
    bool bWildcards = false;        // a pattern holds '*' or '?'
    std::size_t nLiteralPairs = 0;  // stations x channels as typed
};

int UsageError(const std::string& strWhy)
{
    std::fprintf(stderr, "rurerorov-client: %s (see --help)\n", strWhy.c_str());
    return kExitUsage;
}

int CheckNames(const std::string& strList, const char* pszWhat, FetchArgs* pArgs, std::size_t* pnCount)
{
    std::vector<std::string> ar = NameSplitList(strList);
    if (ar.empty()) return UsageError(std::string("no ") + pszWhat + " given");
    for (const std::string& str : ar) {
        if (str.size() > static_cast<std::size_t>(XFER_NAME_BYTES))
            return UsageError(std::string(pszWhat) + " \"" + str + "\": names have 1 to 8 characters");
        pArgs->bWildcards = pArgs->bWildcards || NameHasWildcard(str);
    }
    *pnCount = ar.size();
    return kExitOk;
}

int ParseTimeArg(const char* pszName, const std::string& str, double* pdT)
{
    std::string strWhy;
    if (!ParseTimeText(str, pdT, &strWhy))
        return UsageError(std::string(pszName) + " \"" + str + "\" is not a time: " + strWhy);
    return kExitOk;
}

int ParseArgs(const CliOptions& opt, FetchArgs* pArgs)
{
    if (opt.arArgs.size() != 4) return UsageError("fetch needs STATIONS CHANNELS BEGIN END");
    pArgs->strStas = opt.arArgs[0];
    pArgs->strChans = opt.arArgs[1];
    std::size_t nStas = 0, nChans = 0;
    int n = CheckNames(pArgs->strStas, "station", pArgs, &nStas);
    if (n == kExitOk) n = CheckNames(pArgs->strChans, "channel", pArgs, &nChans);
    if (n == kExitOk) n = ParseTimeArg("BEGIN", opt.arArgs[2], &pArgs->dBeg);
    if (n == kExitOk) n = ParseTimeArg("END", opt.arArgs[3], &pArgs->dEnd);
    if (n != kExitOk) return n;
    if (!(pArgs->dEnd > pArgs->dBeg)) return UsageError("END must be after BEGIN");
    pArgs->nLiteralPairs = nStas * nChans;
    if (opt.strOutDir.empty() && CliWriterFor(opt, ChannelInfo())->FilePerRun())
        return UsageError("raw and sac write one file per run and need an output folder (-o DIR)");
    if (opt.strOutDir.empty() && !pArgs->bWildcards && pArgs->nLiteralPairs > 1)
        return UsageError("several channels need an output folder (-o DIR)");
    return kExitOk;
}

// Says once for each typed pattern that matches nothing on offer.
void WarnUnmatched(const FetchArgs& args, const XferConfig& cnf)
{
    for (const std::string& strPat : NameSplitList(args.strStas)) {
        bool bHit = false;
        for (const XferStation& sta : cnf.arStas) bHit = bHit || NameMatches(strPat, sta.strName);
        if (!bHit) std::fprintf(stderr, "rurerorov-client: no station on offer matches %s\n", strPat.c_str());
    }
    for (const std::string& strPat : NameSplitList(args.strChans)) {
        bool bHit = false;
        for (const XferStation& sta : cnf.arStas)
            for (const XferChannel& chn : sta.arChans)
                bHit =
                    bHit || (NameListMatches(args.strStas, sta.strName) && NameMatches(strPat, chn.strName));
        if (!bHit)
            std::fprintf(stderr, "rurerorov-client: no channel on offer at %s matches %s\n",
                         args.strStas.c_str(), strPat.c_str());
    }
}

// The pairs on offer that the patterns match, each with the window.
std::vector<XferWantStation> MatchPairs(const FetchArgs& args, const XferConfig& cnf, std::size_t* pnPairs)
{
    std::vector<XferWantStation> arWant;
    *pnPairs = 0;
    for (const XferStation& sta : cnf.arStas) {
        if (!NameListMatches(args.strStas, sta.strName)) continue;
        XferWantStation want{sta.strName, {}};
        for (const XferChannel& chn : sta.arChans)
            if (NameListMatches(args.strChans, chn.strName))
                want.arChans.push_back(XferWantChannel{chn.strName, args.dBeg, args.dEnd});
        *pnPairs += want.arChans.size();
        if (!want.arChans.empty()) arWant.push_back(want);
    }
    return arWant;
}

ChannelInfo InfoOf(const XferStation& sta, const XferChannel& chn)
{
    return ChannelInfo{sta.strName, chn.strName, XferNominalSpS(chn), sta.dLat,   sta.dLon,
                       sta.dElev,   sta.dDepth,  chn.dCalib,          chn.dCalper};
}

void PrintSummary(const std::vector<Written>& arWritten)
{
    for (const Written& w : arWritten)
        std::fprintf(stderr, "rurerorov-client: wrote %s: %zu samples, %d run%s\n", w.strPath.c_str(),
                     w.nSamples, w.nRuns, w.nRuns == 1 ? "" : "s");
}

// The writers of one reply, in configuration order, and what they wrote.
struct FetchState {
    std::vector<std::unique_ptr<CChannelWriter>> arWriters;
    std::vector<std::vector<std::size_t>> arIndex;  // [station][channel] -> writer
    CChannelWriter* pCurrent = nullptr;             // the channel the last packet was for
    std::vector<Written> arWritten;
    std::set<std::string> names;  // every file opened
    bool bUntimed = false;        // a channel was left out for its rate
    bool bUnnamed = false;        // a channel was left out: the format cannot hold its name
    std::string strUnreadable;    // why the server could not read the window whole; empty when it did

    // One writer for each channel of the reply's configuration; returns the
    // samples that dSeconds of them all should hold. A channel whose rate
    // cannot time samples is refused here, before any time is computed.
    double AddWriters(const CliOptions& opt, const XferConfig& cnf, double dSeconds)
    {
        double dExpected = 0;
        arIndex.resize(cnf.arStas.size());
        for (std::size_t i = 0; i < cnf.arStas.size(); ++i)
            for (const XferChannel& chn : cnf.arStas[i].arChans) {
                arIndex[i].push_back(arWriters.size());
                ChannelInfo info = InfoOf(cnf.arStas[i], chn);
                arWriters.emplace_back(new CChannelWriter(opt, info, &arWritten, &names));
                if (!(info.dSpS >= kMinSpS && info.dSpS <= kMaxSpS)) {
                    arWriters.back()->Refuse("rate " + std::to_string(info.dSpS) +
                                             " samples/s cannot time its samples (1e-6 to 1e6)");
                    bUntimed = true;
                    continue;
                }
                std::string strUnnamed = opt.eFormat == CliFormat::kMseed ? CliMseedRefusal(info) : "";
                if (!strUnnamed.empty()) {
                    arWriters.back()->Refuse(strUnnamed);
                    bUnnamed = true;
                    continue;
                }
                dExpected += info.dSpS * dSeconds;
            }
        return dExpected;
    }

    void AbortAll()
    {
        for (auto& p : arWriters) p->Abort();
    }
};

// Streams the reply. The server sends channel after channel, so a channel
// whose packets have ended is finished (its file renamed) at once.
void StreamPackets(const CliOptions& opt, const std::vector<XferWantStation>& arWant, double dSeconds,
                   FetchState* pSt, CProgress* pProgress)
{
    CXferWaveReader reader(opt.strHost, opt.nPort, arWant, opt.nTimeoutMs);
    if (g_nStop) throw CliInterrupted();
    *pProgress = CProgress(opt.bProgress, pSt->AddWriters(opt, reader.Config(), dSeconds));
    bool bNewRun = false;
    while (const XferPacket* pPkt = reader.Next(&bNewRun)) {
        if (g_nStop) throw CliInterrupted();
        CChannelWriter* pOut = pSt->arWriters[pSt->arIndex[pPkt->nSta][pPkt->nChn]].get();
        if (pSt->pCurrent != nullptr && pSt->pCurrent != pOut) pSt->pCurrent->Finish();
        pSt->pCurrent = pOut;
        pOut->Write(*pPkt, bNewRun);
        pProgress->Add(pPkt->arSamples.size(), pOut->Label());
    }
}

// A server that could not read the window whole still sent good packets
// up to that point: their files are finished like those of a whole reply.
void Stream(const CliOptions& opt, const std::vector<XferWantStation>& arWant, double dSeconds,
            FetchState* pSt)
{
    CProgress progress(opt.bProgress, 0.0);
    try {
        StreamPackets(opt, arWant, dSeconds, pSt, &progress);
        progress.Done();
    } catch (const CXferError& e) {
        progress.Done();
        if (e.eKind != XferErrorKind::kUnreadable) throw;
        pSt->strUnreadable = e.what();
    } catch (...) {
        progress.Done();
        throw;
    }
    for (auto& p : pSt->arWriters) p->Finish();
}

// Runs the fetch proper; failures leave as exceptions, the files that were
// being written removed.
int FetchMatched(const CliOptions& opt, const FetchArgs& args, FetchState* pSt)
{
    XferConfig cnf = XferFetchConfig(opt.strHost, opt.nPort, opt.nTimeoutMs);
    WarnUnmatched(args, cnf);
    std::size_t nPairs = 0;
    std::vector<XferWantStation> arWant = MatchPairs(args, cnf, &nPairs);
    if (arWant.empty()) {
        std::fprintf(stderr, "rurerorov-client: nothing on offer matches %s %s\n", args.strStas.c_str(),
                     args.strChans.c_str());
        return kExitNothing;
    }
    if (nPairs > 1 && opt.strOutDir.empty())
        return UsageError(std::to_string(nPairs) +
                          " channels match; several channels need an output folder (-o DIR)");
    if (!opt.strOutDir.empty() && mkdir(opt.strOutDir.c_str(), 0755) != 0 && errno != EEXIST)
        throw CliOutputError("cannot create " + opt.strOutDir + ": " + std::strerror(errno));
    Stream(opt, arWant, args.dEnd - args.dBeg, pSt);
    if (!pSt->strUnreadable.empty()) {
        // Which channel lacks data the reply does not say: none is called empty.
        std::fprintf(stderr, "rurerorov-client: %s; what it could read was written\n",
                     pSt->strUnreadable.c_str());
        return kExitUnreadable;
    }
    std::size_t nTotal = 0;
    for (const auto& p : pSt->arWriters) {
        if (p->nSamples == 0 && !p->Refused())
            std::fprintf(stderr, "rurerorov-client: %s has no data in the window\n", p->Label().c_str());
        nTotal += p->nSamples;
    }
    if (pSt->bUnnamed) return kExitOutput;
    if (pSt->bUntimed) return kExitUntimed;
    return nTotal == 0 ? kExitNothing : kExitOk;
}

}  // namespace

int CliFetch(const CliOptions& opt)
{
    FetchArgs args;
    int nExit = ParseArgs(opt, &args);
    if (nExit != kExitOk) return nExit;
    CatchStopSignals();
    FetchState st;
    try {
        nExit = FetchMatched(opt, args, &st);
    } catch (const CliOutputError& e) {
        st.AbortAll();
        std::fprintf(stderr, "rurerorov-client: %s\n", e.what());
        nExit = kExitOutput;
    } catch (const CliInterrupted&) {
        nExit = kExitInterrupted;
    } catch (const CXferError&) {
        st.AbortAll();
        if (!g_nStop) {
            PrintSummary(st.arWritten);
            throw;
        }
        nExit = kExitInterrupted;
    }
    if (nExit == kExitInterrupted) {
        st.AbortAll();
        std::fprintf(stderr, "rurerorov-client: interrupted; the file being written was removed\n");
    }
    PrintSummary(st.arWritten);
    return nExit;
}
