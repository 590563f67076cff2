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
#include <stdexcept>

#include "cli/cli.h"
#include "formats/mseedout.h"
#include "formats/namematch.h"
#include "formats/sacheader.h"
#include "formats/timetext.h"

namespace {

const int kCsvDecimals = 6;           // microseconds: exact for any rate the protocol carries
const double kProgressEveryS = 0.25;  // seconds between progress redraws
const char kPartSuffix[] = ".part";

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

// Output failures; the caller turns them into kExitOutput.
struct CliOutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Thrown from the reply callbacks once a stop signal has come.
struct CliInterrupted {};

// One finished file, for the summary.
struct Written {
    std::string strPath;   // "standard output" for that
    std::size_t nSamples;  // samples in the file
    int nRuns;             // gap-free runs in the file
};

// A file written as NAME.part and renamed to NAME by Commit; or standard
// output (empty name), which is only flushed. Destroying it uncommitted
// removes the part file.
class CPartFile {
   public:
    explicit CPartFile(const std::string& strPath) : strPath(strPath)
    {
        pFile = strPath.empty() ? stdout : std::fopen(PartPath().c_str(), "wb");
        if (pFile == nullptr)
            throw CliOutputError("cannot create " + PartPath() + ": " + std::strerror(errno));
    }
    ~CPartFile() { Abort(); }
    CPartFile(const CPartFile&) = delete;
    CPartFile& operator=(const CPartFile&) = delete;

    std::FILE* File() { return pFile; }
    std::string Name() const { return strPath.empty() ? "standard output" : strPath; }

    // Flushes, closes and renames; throws CliOutputError when anything was lost.
    void Commit()
    {
        bool bOk = std::fflush(pFile) == 0 && !std::ferror(pFile);
        if (pFile != stdout) {
            bOk = std::fclose(pFile) == 0 && bOk;
            bOk = bOk && std::rename(PartPath().c_str(), strPath.c_str()) == 0;
        }
        std::string strErr = std::strerror(errno);
        pFile = nullptr;
        if (!bOk) {
            std::remove(PartPath().c_str());
            throw CliOutputError("cannot write " + Name() + ": " + strErr);
        }
    }

    // Closes and removes the part file (standard output is left alone).
    void Abort()
    {
        if (pFile == nullptr || pFile == stdout) return;
        std::fclose(pFile);
        std::remove(PartPath().c_str());
        pFile = nullptr;
    }

   private:
    std::string PartPath() const { return strPath + kPartSuffix; }

    std::string strPath;  // final name; empty for standard output
    std::FILE* pFile;     // null once committed or aborted
};

// What a channel's writer needs to know of it, from the configuration reply.
struct ChannelInfo {
    std::string strSta, strChan;
    double dSpS;             // samples per second
    double dLat, dLon;       // degrees
    double dElev, dDepth;    // as the server stores them (metres)
    double dCalib, dCalper;  // nm per count, seconds; 0 when the server has none
};

void Put32LE(int32_t v, std::FILE* pFile)
{
    uint32_t u = static_cast<uint32_t>(v);
    unsigned char ar[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                           static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    std::fwrite(ar, 1, 4, pFile);
}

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
    for (char c : FormatTimeText(dT, kCsvDecimals))
        if (c != '-' && c != ':') str.push_back(c);
    return str;
}

// Writes one served channel in the chosen format: csv and mseed into one
// file per channel, raw and sac into one file per run.
class CChannelWriter {
   public:
    CChannelWriter(const CliOptions& opt, const ChannelInfo& info, std::vector<Written>* pWritten)
        : nSamples(0),
          nRuns(0),
          opt(opt),
          info(info),
          pWritten(pWritten),
          nFileSamples(0),
          nFileRuns(0),
          dSacSum(0.0),
          nCachedSec(-1)
    {
    }

    void Write(const XferPacket& pkt)
    {
        bool bNewRun = pkt.bNewBlk || nRuns == 0;
        if (bNewRun) StartRun(pkt.dTStart);
        switch (opt.eFormat) {
            case CliFormat::kCsv:
                WriteCsv(pkt);
                break;
            case CliFormat::kRaw:
                for (int32_t v : pkt.arSamples) Put32LE(v, pFile->File());
                break;
            case CliFormat::kMseed:
                WriteMseed(pkt, bNewRun);
                break;
            case CliFormat::kSac:
                WriteSac(pkt);
                break;
        }
        nSamples += pkt.arSamples.size();
        nFileSamples += pkt.arSamples.size();
    }

    // Completes the file being written, if any; throws CliOutputError.
    void Finish()
    {
        if (pFile == nullptr) return;
        if (opt.eFormat == CliFormat::kMseed && !pMseed->EndRun())
            throw CliOutputError("cannot write " + pFile->Name() + ": " + pMseed->LastError());
        if (opt.eFormat == CliFormat::kSac) WriteSacHeader();
        pFile->Commit();
        pWritten->push_back(Written{pFile->Name(), nFileSamples, nFileRuns});
        pFile.reset();
    }

    // Removes the file being written, if any.
    void Abort() { pFile.reset(); }

    std::string Label() const { return info.strSta + "." + info.strChan; }
    std::size_t nSamples;  // written so far, over every file
    int nRuns;             // gap-free runs seen

   private:
    bool PerRun() const { return opt.eFormat == CliFormat::kRaw || opt.eFormat == CliFormat::kSac; }

    void StartRun(double dT)
    {
        ++nRuns;
        if (PerRun()) Finish();
        if (pFile == nullptr) Open(dT);
        ++nFileRuns;
        if (opt.eFormat == CliFormat::kSac) StartSac(dT);
    }

    void Open(double dT)
    {
        static const char* const arExt[] = {".csv", ".raw", ".mseed", ".sac"};
        std::string strName = SafeFileName(Label()) + (PerRun() ? "." + RunStamp(dT) : "");
        std::string strPath =
            opt.strOutDir.empty() ? "" : opt.strOutDir + "/" + strName + arExt[static_cast<int>(opt.eFormat)];
        pFile.reset(new CPartFile(strPath));
        nFileSamples = 0;
        nFileRuns = 0;
        if (opt.eFormat == CliFormat::kMseed) {
            std::FILE* pOut = pFile->File();
            pMseed.reset(new CMseedOut(opt.strNet, opt.strLoc, opt.nRecLen, [pOut](const char* p, int n) {
                return std::fwrite(p, 1, n, pOut) == static_cast<std::size_t>(n);
            }));
        }
    }

    void WriteMseed(const XferPacket& pkt, bool bNewRun)
    {
        if (!pMseed->AddSamples(info.strSta.c_str(), info.strChan.c_str(), pkt.dTStart, info.dSpS,
                                pkt.arSamples.data(), static_cast<int>(pkt.arSamples.size()), bNewRun))
            throw CliOutputError("cannot write " + pFile->Name() + ": " + pMseed->LastError());
    }

    // Formatting the date costs more than the rest of a line, so the text of
    // the current whole second is kept.
    void WriteCsv(const XferPacket& pkt)
    {
        for (std::size_t k = 0; k < pkt.arSamples.size(); ++k) {
            long long nUs = std::llround((pkt.dTStart + static_cast<double>(k) / info.dSpS) * 1e6);
            long long nSec = nUs / 1000000 - (nUs % 1000000 < 0 ? 1 : 0);
            if (nSec != nCachedSec) {
                nCachedSec = nSec;
                strSecond = FormatTimeText(static_cast<double>(nSec), 0);
                strSecond.pop_back();  // the 'Z'
            }
            std::fprintf(pFile->File(), "%s.%0*lldZ,%d\n", strSecond.c_str(), kCsvDecimals,
                         nUs - nSec * 1000000, pkt.arSamples[k]);
        }
    }

    // The header goes in first as a place holder and is written again, with
    // the count and the value range, when the run ends.
    void StartSac(double dT)
    {
        sac = SacNewHeader();
        SacSetStart(&sac, dT);
        sac.arF[kSacFDelta] = static_cast<float>(1.0 / info.dSpS);
        sac.arF[kSacFStla] = static_cast<float>(info.dLat);
        sac.arF[kSacFStlo] = static_cast<float>(info.dLon);
        sac.arF[kSacFStel] = static_cast<float>(info.dElev);
        sac.arF[kSacFStdp] = static_cast<float>(info.dDepth);
        if (info.dCalib != 0.0) sac.arF[kSacFScale] = static_cast<float>(info.dCalib);
        if (info.dCalper != 0.0) {
            sac.arF[kSacFUser0] = static_cast<float>(info.dCalper);
            SacSetString(&sac, kSacKUser0, "calper");
        }
        SacSetString(&sac, kSacKStnm, info.strSta);
        SacSetString(&sac, kSacKCmpnm, info.strChan);
        SacSetString(&sac, kSacKNetwk, opt.strNet);
        dSacSum = 0.0;
        WriteSacHeader();
    }

    void WriteSac(const XferPacket& pkt)
    {
        // Whole counts up to 2^24 are exact in float32; the header keeps the range.
        for (std::size_t k = 0; k < pkt.arSamples.size(); ++k) {
            float f = static_cast<float>(pkt.arSamples[k]);
            std::fwrite(&f, sizeof(f), 1, pFile->File());
            bool bFirst = nFileSamples == 0 && k == 0;
            if (bFirst || f < sac.arF[kSacFDepMin]) sac.arF[kSacFDepMin] = f;
            if (bFirst || f > sac.arF[kSacFDepMax]) sac.arF[kSacFDepMax] = f;
            dSacSum += pkt.arSamples[k];
        }
    }

    void WriteSacHeader()
    {
        sac.arI[kSacINpts] = static_cast<int32_t>(nFileSamples);
        sac.arF[kSacFE] =
            sac.arF[kSacFB] + static_cast<float>((nFileSamples ? nFileSamples - 1 : 0) / info.dSpS);
        if (nFileSamples > 0) sac.arF[kSacFDepMen] = static_cast<float>(dSacSum / nFileSamples);
        char arHdr[kSacHeaderBytes];
        SacEncode(sac, false, arHdr);
        std::fseek(pFile->File(), 0, SEEK_SET);
        std::fwrite(arHdr, 1, sizeof(arHdr), pFile->File());
        std::fseek(pFile->File(), 0, SEEK_END);
    }

    const CliOptions& opt;
    ChannelInfo info;
    std::vector<Written>* pWritten;  // the summary, owned by the caller
    std::unique_ptr<CPartFile> pFile;
    std::unique_ptr<CMseedOut> pMseed;  // mseed only; writes into pFile
    std::size_t nFileSamples;           // samples in the open file
    int nFileRuns;                      // runs in the open file
    SacHeader sac;                      // sac only: the open run's header
    double dSacSum;                     // sac only: sum of the run's samples, for depmen
    long long nCachedSec;               // whole epoch second that strSecond shows
    std::string strSecond;              // "YYYY-MM-DDTHH:MM:SS"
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
    bool bPerRun = opt.eFormat == CliFormat::kRaw || opt.eFormat == CliFormat::kSac;
    if (opt.strOutDir.empty() && bPerRun)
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

    void AbortAll()
    {
        for (auto& p : arWriters) p->Abort();
    }
};

// Streams the reply. The server sends channel after channel, so a channel
// whose packets have ended is finished (its file renamed) at once.
void Stream(const CliOptions& opt, const std::vector<XferWantStation>& arWant, double dSeconds,
            FetchState* pSt)
{
    CProgress progress(opt.bProgress, 0.0);
    auto onConfig = [&](const XferConfig& cnf) {
        if (g_nStop) throw CliInterrupted();
        double dExpected = 0;
        pSt->arIndex.resize(cnf.arStas.size());
        for (std::size_t i = 0; i < cnf.arStas.size(); ++i)
            for (const XferChannel& chn : cnf.arStas[i].arChans) {
                pSt->arIndex[i].push_back(pSt->arWriters.size());
                pSt->arWriters.emplace_back(
                    new CChannelWriter(opt, InfoOf(cnf.arStas[i], chn), &pSt->arWritten));
                dExpected += XferNominalSpS(chn) * dSeconds;
            }
        progress = CProgress(opt.bProgress, dExpected);
    };
    auto onPacket = [&](const XferConfig&, const XferPacket& pkt) {
        if (g_nStop) throw CliInterrupted();
        CChannelWriter* pOut = pSt->arWriters[pSt->arIndex[pkt.nSta][pkt.nChn]].get();
        if (pSt->pCurrent != nullptr && pSt->pCurrent != pOut) pSt->pCurrent->Finish();
        pSt->pCurrent = pOut;
        pOut->Write(pkt);
        progress.Add(pkt.arSamples.size(), pOut->Label());
    };
    try {
        XferStreamWaveforms(opt.strHost, opt.nPort, arWant, onConfig, onPacket, opt.nTimeoutMs);
        progress.Done();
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
    std::size_t nTotal = 0;
    for (const auto& p : pSt->arWriters) {
        if (p->nSamples == 0)
            std::fprintf(stderr, "rurerorov-client: %s has no data in the window\n", p->Label().c_str());
        nTotal += p->nSamples;
    }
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
