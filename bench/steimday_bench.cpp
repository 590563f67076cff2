// A channel-day read by the store from Steim-2 records in place against the
// same day as a plain int32 file, side by side in one run: the day files of
// an archive that `rurerorov-archive-bench --dir DIR` made and converted
// (DIR/plain holds each sampled day as its miniSEED file and its .i32 copy).
// Each channel-day is planned (PlanRun, as a reply plans a filelist row,
// without the query) and read two ways:
//   whole   one ReadRunSlice of the whole day, as the archive bench does;
//   slices  slices of the server's kSliceSamples, each its own ReadRunSlice,
//           as the server's waveform reply reads a run.
// Steim-2 and plain alternate which goes first; every round reads each day
// of every channel once. Printed per round: the median rate of each side by
// the clock and by the reading thread's processor time, and their ratio
// (Steim-2 / plain). The output buffer is made once, so no page of it is
// faulted in during a measure.
// usage: rurerorov-steimday-bench DIR [ROUNDS]   (default 5 rounds)
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/rurerorov.h"
#include "store/LoadKVXDataBlocks.h"

namespace {

const double kDayS = 86400.0;
const double kSpS = 20.0;  // the archive bench's default rate
const int kDefaultRounds = 5;
const char kI32Suffix[] = ".run1.i32";

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// This thread's processor seconds: the clock counts waits for a processor
// on a loaded machine, this does not.
double CpuNow()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

double Median(std::vector<double> ar)
{
    std::sort(ar.begin(), ar.end());
    return ar.empty() ? 0 : ar[ar.size() / 2];
}

// One sampled day: its miniSEED file and plain copy, relative to DIR/plain.
struct Day {
    std::string strMseed, strPlain;
    double dTBegin;  // epoch seconds of its first sample
};

// The archive bench names day files NET.STA.LOC.CHA.D.YEAR.DOY; its days
// begin at midnight of 2024.
double DayBegin(const std::string& strName)
{
    const double kT2024 = 1704067200.0;
    int nDoy = std::atoi(strName.substr(strName.size() - 3).c_str());
    return kT2024 + (nDoy - 1) * kDayS;
}

std::vector<Day> FindDays(const std::string& strPlain)
{
    std::vector<Day> ar;
    for (const auto& e : std::filesystem::recursive_directory_iterator(strPlain)) {
        std::string str = e.path().string();
        if (!e.is_regular_file() || str.size() < sizeof kI32Suffix ||
            str.compare(str.size() - (sizeof kI32Suffix - 1), std::string::npos, kI32Suffix) != 0)
            continue;
        std::string strMseed = str.substr(0, str.size() - (sizeof kI32Suffix - 1));
        std::string strRel = strMseed.substr(strPlain.size() + 1);
        ar.push_back(Day{strRel, strRel + kI32Suffix, DayBegin(strMseed)});
    }
    std::sort(ar.begin(), ar.end(), [](const Day& a, const Day& b) { return a.strMseed < b.strMseed; });
    return ar;
}

struct Rate {
    double dWall, dCpu;  // samples per second
};

// Plans the day's run and reads it whole or slice by slice; the samples read.
long long ReadDay(const std::string& strDir, const std::string& strPath, int nDataType, double dT0,
                  bool bSlices, float* pOut)
{
    KVXRunPlan plan;
    if (PlanRun(strDir.c_str(), strPath.c_str(), 0, dT0, kDayS, kSpS, nDataType, dT0, dT0 + kDayS - 1e-3,
                plan) != 0)
        return 0;
    if (!bSlices) return ReadRunSlice(plan, 0, plan.nCounts, pOut);
    long long n = 0;
    for (int nFirst = 0; nFirst < plan.nCounts; nFirst += kSliceSamples) {
        int nWant = std::min(kSliceSamples, plan.nCounts - nFirst);
        n += ReadRunSlice(plan, nFirst, nWant, pOut);
    }
    return n;
}

Rate Measure(const std::string& strDir, const std::string& strPath, int nDataType, double dT0, bool bSlices,
             float* pOut)
{
    double d0 = Now(), dCpu0 = CpuNow();
    long long n = ReadDay(strDir, strPath, nDataType, dT0, bSlices, pOut);
    double dWall = Now() - d0, dCpu = CpuNow() - dCpu0;
    if (n < static_cast<long long>(kDayS * kSpS) - 1) {  // the window ends just before the next day
        std::fprintf(stderr, "steimday: %s gave %lld samples\n", strPath.c_str(), n);
        std::exit(1);
    }
    return Rate{n / dWall, n / dCpu};
}

void Round(const std::string& strDir, const std::vector<Day>& arDays, bool bSlices, int r, float* pOut)
{
    std::vector<double> arInW, arInC, arPlW, arPlC;
    for (std::size_t i = 0; i < arDays.size(); i++) {
        const Day& d = arDays[i];
        bool bInFirst = (i + r) % 2 == 0;
        Rate a = Measure(strDir, bInFirst ? d.strMseed : d.strPlain, bInFirst ? kMseed2Records : kInt32,
                         d.dTBegin, bSlices, pOut);
        Rate b = Measure(strDir, bInFirst ? d.strPlain : d.strMseed, bInFirst ? kInt32 : kMseed2Records,
                         d.dTBegin, bSlices, pOut);
        const Rate& in = bInFirst ? a : b;
        const Rate& pl = bInFirst ? b : a;
        arInW.push_back(in.dWall), arInC.push_back(in.dCpu), arPlW.push_back(pl.dWall),
            arPlC.push_back(pl.dCpu);
    }
    std::printf(
        "%-6s round %d: Steim-2 %.3g, plain %.3g samples/s, ratio %.2f; by processor time %.3g / %.3g, "
        "ratio %.2f (load %s)\n",
        bSlices ? "slices" : "whole", r + 1, Median(arInW), Median(arPlW), Median(arInW) / Median(arPlW),
        Median(arInC), Median(arPlC), Median(arInC) / Median(arPlC), LoadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: rurerorov-steimday-bench DIR [ROUNDS]\n");
        return 2;
    }
    std::string strDir = std::string(argv[1]) + "/plain";
    int nRounds = argc > 2 ? std::atoi(argv[2]) : kDefaultRounds;
    std::vector<Day> arDays = FindDays(strDir);
    if (arDays.empty()) {
        std::fprintf(stderr, "steimday: no converted day files in %s\n", strDir.c_str());
        return 1;
    }
    std::vector<float> buf(static_cast<std::size_t>(kDayS * kSpS) + 1);
    std::printf("%zu channel-days of %.0f samples, Steim-2 in place against plain int32\n", arDays.size(),
                kDayS * kSpS);
    for (int r = 0; r < nRounds; r++) {
        Round(strDir, arDays, false, r, buf.data());
        Round(strDir, arDays, true, r, buf.data());
    }
    return 0;
}
