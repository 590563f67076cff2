// The client's output formats on the shared real recordings:
//
//   rurerorov-formats-bench bytes [REAL_DIR]
//       bytes per sample of every channel as miniSEED 2 Steim-2 records
//       (CMseedOut, 512- and 4096-byte records, each run its own trace)
//       beside the wire's difference code (240-sample packets that never
//       span a gap, code bytes only; a packet whose code is not shorter
//       than 4 bytes a sample counts as raw)
//   rurerorov-formats-bench pack [REAL_DIR]
//       samples per second that CMseedOut packs into 512-byte records
//       (best of 5), fed 240-sample packets, into memory
//
// The client's end-to-end writing rates (-f mseed beside -f csv) are
// measured by bench/e2e.sh with the real binaries.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/realdata/Manifest.h"
#include "formats/mseedout.h"
#include "mkdemo/demolayout.h"
#include "protocol/compress.h"

namespace {

const long kPacket = 240;  // samples per wire packet
const int kPackRepeats = 5;

struct Run {
    double dTBegin, dSpS;
    std::vector<int32_t> arSamples;
};

// "STA.CHN" -> its runs in manifest order, decoded to counts.
std::map<std::string, std::vector<Run>> ReadRuns(const std::string& strDir)
{
    std::map<std::string, std::vector<Run>> chans;
    for (const RealRun& r : ReadRealManifest(strDir)) {
        std::vector<int32_t> ar = ReadRealSamples(strDir, r);
        if (!ar.empty()) chans[r.strSta + "." + r.strChan].push_back(Run{r.dTBegin, r.dSpS, std::move(ar)});
    }
    return chans;
}

long long MseedBytes(const std::string& strLabel, const std::vector<Run>& arRuns, int nRecLen)
{
    long long nBytes = 0;
    CMseedOut out("XX", "", nRecLen, [&](const char*, int n) {
        nBytes += n;
        return true;
    });
    std::string strSta = strLabel.substr(0, strLabel.find('.')),
                strChan = strLabel.substr(strLabel.find('.') + 1);
    // Fed in packets of 240 samples, as the client receives them.
    for (const Run& r : arRuns)
        for (std::size_t k = 0; k < r.arSamples.size(); k += kPacket) {
            int n = static_cast<int>(std::min<std::size_t>(kPacket, r.arSamples.size() - k));
            if (!out.AddSamples(strSta.c_str(), strChan.c_str(), r.dTBegin, r.dSpS, r.arSamples.data() + k, n,
                                k == 0))
                std::fprintf(stderr, "formats-bench: %s\n", out.LastError().c_str());
        }
    out.EndRun();
    return nBytes;
}

long long WireCodeBytes(const std::vector<Run>& arRuns)
{
    long long nBytes = 0;
    std::vector<char> arCode(8 * kPacket);
    for (const Run& r : arRuns)
        for (std::size_t k = 0; k < r.arSamples.size(); k += kPacket) {
            long n = static_cast<long>(std::min<std::size_t>(kPacket, r.arSamples.size() - k));
            long nCode =
                util_lcomp(arCode.data(), r.arSamples.data() + k, n, static_cast<long>(arCode.size()));
            nBytes += nCode < 0 || nCode >= 4 * n ? 4 * n : nCode;
        }
    return nBytes;
}

int Bytes(const std::map<std::string, std::vector<Run>>& chans)
{
    std::printf(
        "| channel | samples | Steim-2, 512-byte records | Steim-2, 4096-byte records | wire difference code "
        "|\n");
    std::printf("|---|---|---|---|---|\n");
    long long nAll = 0, n512 = 0, n4096 = 0, nWire = 0;
    for (const auto& kv : chans) {
        long long nSamples = 0;
        for (const Run& r : kv.second) nSamples += static_cast<long long>(r.arSamples.size());
        long long a = MseedBytes(kv.first, kv.second, 512), b = MseedBytes(kv.first, kv.second, 4096),
                  c = WireCodeBytes(kv.second);
        std::printf("| %s | %lld | %.3f | %.3f | %.3f |\n", kv.first.c_str(), nSamples, double(a) / nSamples,
                    double(b) / nSamples, double(c) / nSamples);
        nAll += nSamples, n512 += a, n4096 += b, nWire += c;
    }
    std::printf("| all | %lld | %.3f | %.3f | %.3f |\n", nAll, double(n512) / nAll, double(n4096) / nAll,
                double(nWire) / nAll);
    return 0;
}

int Pack(const std::map<std::string, std::vector<Run>>& chans)
{
    for (const auto& kv : chans) {
        long long nSamples = 0;
        for (const Run& r : kv.second) nSamples += static_cast<long long>(r.arSamples.size());
        double dBest = 1e9;
        for (int i = 0; i < kPackRepeats; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            MseedBytes(kv.first, kv.second, 512);
            dBest =
                std::min(dBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        std::printf("pack_mseed %s %lld samples %.1f M samples/s\n", kv.first.c_str(), nSamples,
                    nSamples / dBest / 1e6);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string strMode = argc > 1 ? argv[1] : "";
    std::string strDir = argc > 2 ? argv[2] : RR_REAL_DATA;
    if (strMode != "bytes" && strMode != "pack") {
        std::fprintf(stderr, "usage: rurerorov-formats-bench bytes|pack [REAL_DIR]\n");
        return 2;
    }
    std::map<std::string, std::vector<Run>> chans = ReadRuns(strDir);
    if (chans.empty()) {
        std::printf("formats-bench: SKIPPED, no recordings in %s\n", strDir.c_str());
        return 0;
    }
    return strMode == "bytes" ? Bytes(chans) : Pack(chans);
}
