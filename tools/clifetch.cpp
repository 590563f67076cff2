// The "fetch" command: streams the reply into one output per channel, so a
// channel-day never has to be held in memory.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "tools/cli.h"
#include "tools/clitime.h"
#include "tools/namematch.h"

namespace {

const int kCsvDecimals = 6;           // microseconds: exact for any rate the protocol carries
const double kProgressEveryS = 0.25;  // seconds between progress redraws

// Output failures; main turns them into kExitOutput.
struct CliOutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One served channel's output: a file of its own, or standard output.
class CChannelOut {
   public:
    // An empty path selects standard output, and raw output opens in binary mode. A failed open
    // throws CliOutputError, which CliFetch's handler turns into kExitOutput.
    CChannelOut(const std::string& strLabel, const std::string& strPath, bool bRaw, double dSpS)
        : strLabel(strLabel), strPath(strPath), bRaw(bRaw), dSpS(dSpS), nSamples(0), nRuns(0), nCachedSec(-1)
    {
        pFile = strPath.empty() ? stdout : std::fopen(strPath.c_str(), bRaw ? "wb" : "w");
        if (pFile == nullptr) throw CliOutputError("cannot create " + strPath + ": " + std::strerror(errno));
    }
    ~CChannelOut()
    {
        // Finish sets pFile to null, so only an output left unfinished after an exception is
        // closed here. Standard output stays open.
        if (pFile != nullptr && pFile != stdout) std::fclose(pFile);
    }

    void Write(const XferPacket& pkt)
    {
        // The first packet opens a run whether or not bNewBlk is set, and each later bNewBlk
        // packet starts another. For example, packets new, plain, new give nRuns = 2.
        if (pkt.bNewBlk || nRuns == 0) ++nRuns;
        if (bRaw)
            WriteRaw(pkt);
        else
            WriteCsv(pkt);
        nSamples += pkt.arSamples.size();
    }

    // Flushes and closes; throws CliOutputError when anything was lost.
    void Finish()
    {
        // Single writes are not checked. The stream's error flag, the flush and the close together
        // catch any lost bytes.
        bool bOk = std::fflush(pFile) == 0 && !std::ferror(pFile);
        if (pFile != stdout) bOk = std::fclose(pFile) == 0 && bOk;
        pFile = nullptr;
        if (!bOk)
            throw CliOutputError("cannot write " +
                                 (strPath.empty() ? std::string("standard output") : strPath));
    }

    std::string strLabel;  // STA.CHN
    std::string strPath;   // empty for standard output
    bool bRaw;
    double dSpS;           // samples per second, for the CSV times
    std::size_t nSamples;  // written so far
    int nRuns;             // gap-free runs seen

   private:
    void WriteRaw(const XferPacket& pkt)
    {
        for (int32_t v : pkt.arSamples) {
            // Converting to unsigned makes the shifts well defined for negative values and fixes
            // little-endian order on any host. For example, -2 is written as FE FF FF FF.
            uint32_t u = static_cast<uint32_t>(v);
            unsigned char ar[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                   static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
            std::fwrite(ar, 1, 4, pFile);
        }
    }

    // Formatting the date costs more than the rest of a line, so the text of
    // the current whole second is kept.
    void WriteCsv(const XferPacket& pkt)
    {
        for (std::size_t k = 0; k < pkt.arSamples.size(); ++k) {
            // Each time is rounded to whole microseconds once. With dTStart = kStart + 10.0 at 100
            // samples/s, sample 5 falls at kStart + 10.05, so nUs ends in 050000.
            long long nUs = std::llround((pkt.dTStart + static_cast<double>(k) / dSpS) * 1e6);
            // Floor division keeps the fraction non-negative for times before the epoch: nUs = -1
            // gives nSec = -1 and a fraction of 999999.
            long long nSec = nUs / 1000000 - (nUs % 1000000 < 0 ? 1 : 0);
            if (nSec != nCachedSec) {
                nCachedSec = nSec;
                strSecond = CliFormatTime(static_cast<double>(nSec), 0);
                strSecond.pop_back();  // the 'Z'
            }
            // %0*lld pads the microseconds to kCsvDecimals digits. The 'Z' removed from the cached
            // text is written again after them.
            std::fprintf(pFile, "%s.%0*lldZ,%d\n", strSecond.c_str(), kCsvDecimals, nUs - nSec * 1000000,
                         pkt.arSamples[k]);
        }
    }

    std::FILE* pFile;
    long long nCachedSec;   // whole epoch second that strSecond shows
    std::string strSecond;  // "YYYY-MM-DDTHH:MM:SS"
};

// A progress line on a terminal: redrawn in place, at most every kProgressEveryS.
class CProgress {
   public:
    // A dSamplesExpected of 0 shows 0% throughout.
    CProgress(bool bOn, double dSamplesExpected) : bOn(bOn), dExpected(dSamplesExpected), nDone(0) {}
    void Add(std::size_t n, const std::string& strLabel)
    {
        // Counted even when the line is off or between redraws, so the next line drawn is current.
        nDone += n;
        auto tNow = std::chrono::steady_clock::now();
        // tLast starts default-constructed at the clock's epoch, so the first Add is far past the
        // interval and draws.
        if (!bOn || std::chrono::duration<double>(tNow - tLast).count() < kProgressEveryS) return;
        tLast = tNow;
        // Capped at 100 because the served samples can exceed the estimate, for example by the
        // sample at or before BEGIN.
        double dPct = dExpected > 0 ? std::fmin(100.0, 100.0 * nDone / dExpected) : 0.0;
        std::fprintf(stderr, "\r%-17s %12zu samples  %5.1f%%", strLabel.c_str(), nDone, dPct);
    }
    void Done()
    {
        // Overwrites the line with 50 spaces and returns the cursor, so later messages start on a
        // clean line.
        if (bOn) std::fprintf(stderr, "\r%-50s\r", "");
    }

   private:
    bool bOn;
    double dExpected;  // samples the window should hold over all channels
    std::size_t nDone;
    std::chrono::steady_clock::time_point tLast;
};

struct FetchPlan {
    std::vector<XferWantStation> arWant;
    std::size_t nChannels = 0;
};

int BuildPlan(const CliOptions& opt, FetchPlan* pPlan)
{
    // Parse has already removed the options, so exactly STATIONS CHANNELS BEGIN END must remain.
    if (opt.arArgs.size() != 4) {
        std::fprintf(stderr, "rurerorov-client: fetch needs STATIONS CHANNELS BEGIN END (see --help)\n");
        return kExitUsage;
    }
    double dBeg, dEnd;
    if (!CliParseTime(opt.arArgs[2], &dBeg) || !CliParseTime(opt.arArgs[3], &dEnd) || !(dEnd > dBeg)) {
        std::fprintf(stderr,
                     "rurerorov-client: BEGIN and END must be times in ISO UTC or epoch seconds, "
                     "END after BEGIN\n");
        return kExitUsage;
    }
    // Every station is asked for every channel over the same window, so nChannels = stations ×
    // channels. For example, "RRA,RRB" with "HHZ,BHZ" gives 4.
    std::vector<std::string> arStas = NameSplitList(opt.arArgs[0]), arChans = NameSplitList(opt.arArgs[1]);
    for (const std::string& strSta : arStas) {
        XferWantStation sta{strSta, {}};
        for (const std::string& strChn : arChans) sta.arChans.push_back(XferWantChannel{strChn, dBeg, dEnd});
        pPlan->arWant.push_back(sta);
        pPlan->nChannels += arChans.size();
    }
    // An empty list on either side gives zero channels.
    if (pPlan->nChannels == 0) {
        std::fprintf(stderr, "rurerorov-client: no station or no channel given\n");
        return kExitUsage;
    }
    // Standard output can hold only one channel's samples.
    if (pPlan->nChannels > 1 && opt.strOutDir.empty()) {
        std::fprintf(stderr, "rurerorov-client: several channels need an output folder (-o DIR)\n");
        return kExitUsage;
    }
    return kExitOk;
}

// Pairs requested and served stations by position, the i-th with the i-th. Each wanted channel
// missing from the served station is reported by name.
void WarnMissing(const std::vector<XferWantStation>& arWant, const XferConfig& cnf)
{
    for (std::size_t i = 0; i < arWant.size() && i < cnf.arStas.size(); ++i)
        for (const XferWantChannel& want : arWant[i].arChans) {
            bool bFound = false;
            for (const XferChannel& chn : cnf.arStas[i].arChans)
                bFound = bFound || chn.strName == want.strName;
            if (!bFound)
                std::fprintf(stderr, "rurerorov-client: %s.%s is not on offer\n", arWant[i].strName.c_str(),
                             want.strName.c_str());
        }
}

void Report(const std::vector<std::vector<std::unique_ptr<CChannelOut>>>& arOut, bool bRaw)
{
    for (const auto& arSta : arOut)
        for (const auto& pOut : arSta) {
            // Report runs only after every output is finished, so its warnings follow the data,
            // and a failure before that point prints none.
            if (pOut->nSamples == 0)
                std::fprintf(stderr, "rurerorov-client: %s has no data in the window\n",
                             pOut->strLabel.c_str());
            else if (pOut->nRuns > 1 && bRaw)
                std::fprintf(stderr,
                             "rurerorov-client: %s has %d runs with gaps between; raw output joins them\n",
                             pOut->strLabel.c_str(), pOut->nRuns);
        }
}

}  // namespace

int CliFetch(const CliOptions& opt)
{
    FetchPlan plan;
    int nExit = BuildPlan(opt, &plan);
    if (nExit != kExitOk) return nExit;
    // Creates only the last folder level; a folder that already exists is accepted.
    if (!opt.strOutDir.empty() && mkdir(opt.strOutDir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "rurerorov-client: cannot create %s: %s\n", opt.strOutDir.c_str(),
                     std::strerror(errno));
        return kExitOutput;
    }
    // All wanted channels share BEGIN and END (see BuildPlan), so the first one gives the window
    // for the estimate.
    const XferWantChannel& first = plan.arWant[0].arChans[0];
    std::vector<std::vector<std::unique_ptr<CChannelOut>>> arOut;
    // A placeholder until the configuration says which channels are served; onConfig replaces it.
    CProgress progress(opt.bProgress, 0.0);
    // Outputs follow the served configuration, not the request. arOut[i][j] is station i's j-th
    // served channel, the indices packets carry in nSta and nChn. All files are created here,
    // before any sample arrives.
    auto onConfig = [&](const XferConfig& cnf) {
        WarnMissing(plan.arWant, cnf);
        double dExpected = 0;
        arOut.resize(cnf.arStas.size());
        for (std::size_t i = 0; i < cnf.arStas.size(); ++i)
            for (const XferChannel& chn : cnf.arStas[i].arChans) {
                std::string strLabel = cnf.arStas[i].strName + "." + chn.strName;
                std::string strPath = opt.strOutDir.empty()
                                          ? ""
                                          : opt.strOutDir + "/" + strLabel + (opt.bRaw ? ".raw" : ".csv");
                double dSpS = XferNominalSpS(chn);
                arOut[i].emplace_back(new CChannelOut(strLabel, strPath, opt.bRaw, dSpS));
                // Adds rate × window length for each channel. For example, 100, 20 and 1 samples/s
                // over 600 s sum to 72600.
                dExpected += dSpS * (first.dEnd - first.dBeg);
            }
        progress = CProgress(opt.bProgress, dExpected);
    };
    auto onPacket = [&](const XferConfig&, const XferPacket& pkt) {
        CChannelOut& out = *arOut[pkt.nSta][pkt.nChn];
        out.Write(pkt);
        progress.Add(pkt.arSamples.size(), out.strLabel);
    };
    try {
        XferStreamWaveforms(opt.strHost, opt.nPort, plan.arWant, onConfig, onPacket, opt.nTimeoutMs);
        progress.Done();
        // Outputs are finished only after the whole reply has been read. If Finish throws, the
        // outputs not yet finished are closed by their destructors.
        for (auto& arSta : arOut)
            for (auto& pOut : arSta) pOut->Finish();
    } catch (const CliOutputError& e) {
        progress.Done();
        std::fprintf(stderr, "rurerorov-client: %s\n", e.what());
        return kExitOutput;
    } catch (...) {
        progress.Done();
        throw;
    }
    Report(arOut, opt.bRaw);
    return kExitOk;
}
