// An SDS tree of day files for 12 channels (the demo's synthetic signal,
// packed by libmseed as Steim-2 in 512-byte records), indexed in place and
// then converted with --convert, on SQLite:
//   disk: bytes served ÷ bytes of miniSEED, in place and converted;
//   indexing: seconds and rows, both ways;
//   a 10-minute fetch (plan and read, as a reply does) at random places,
//   median over kFetches, from a Steim-2 day file and from its int32 copy;
//   a channel-day read whole, samples per second (median over the days),
//   both ways.
//   live: a record appended to a day file while rurerorov-index --watch runs,
//   until a fetch returns its first sample; median and worst over kAppends.
// usage: rurerorov-archive-bench [DAYS] [SPS]   (default 7 days at 20 sps)
//        rurerorov-archive-bench live
#include <libmseed.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "db/Sql.h"
#include "fixtures/db/TempDir.h"
#include "fixtures/db/TestDb.h"
#include "formats/mseedout.h"
#include "mkdemo/synth.h"
#include "store/LoadKVXDataBlocks.h"

namespace {

const double kT0 = 1704067200.0;  // 2024-01-01
const char* const kChans[] = {"HHZ", "HHN", "HHE"};
const char* const kStas[] = {"ARA", "ARB", "ARC", "ARD"};
const int kFetches = 200;
const double kFetchS = 600.0;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long long DiskBytes(const std::string& strDir, const char* pszSuffix)
{
    std::string strCmd = "find " + strDir + " -type f -name '" + pszSuffix +
                         "' -printf '%s\\n' | awk '{s+=$1} END {print s+0}'";
    FILE* p = popen(strCmd.c_str(), "r");
    long long n = 0;
    if (p && std::fscanf(p, "%lld", &n) != 1) n = 0;
    if (p) pclose(p);
    return n;
}

void WriteDay(const std::string& strData, const char* pszSta, const char* pszChan, int nDay, double dSpS,
              uint32_t uSeed)
{
    const double dT = kT0 + 86400.0 * nDay;
    std::size_t n = static_cast<std::size_t>(86400 * dSpS);
    SynthChannel ch{dSpS, dT, 300.0, 60.0, uSeed, SynthQuake{dT + 30000, 120.0, 2500.0, 9000.0}};
    std::vector<double> ar = Synthesize(ch, n);
    std::vector<int32_t> arI(ar.begin(), ar.end());
    char szDir[512], szFile[128];
    std::snprintf(szDir, sizeof szDir, "%s/2024/XX/%s/%s.D", strData.c_str(), pszSta, pszChan);
    std::snprintf(szFile, sizeof szFile, "XX.%s..%s.D.2024.%03d", pszSta, pszChan, nDay + 1);
    std::system(("mkdir -p " + std::string(szDir)).c_str());
    std::ofstream out(std::string(szDir) + "/" + szFile, std::ios::binary);
    CMseedOut ms("XX", "", 512, [&](const char* p, int nLen) { return bool(out.write(p, nLen)); });
    ms.AddSamples(pszSta, pszChan, dT, dSpS, arI.data(), static_cast<int>(arI.size()), true);
    ms.EndRun();
}

double Median(std::vector<double> ar)
{
    std::sort(ar.begin(), ar.end());
    return ar[ar.size() / 2];
}

// Plans and reads a window as a reply does; returns the samples read.
long long Fetch(void* hDBC, const std::string& strData, const char* pszSta, const char* pszChan, double t1,
                double t2, std::vector<float>* pBuf)
{
    KVXRunPlans plans;
    PlanKVXDataBlocks(hDBC, pszSta, pszChan, t1, t2, strData.c_str(), plans);
    long long n = 0;
    for (const KVXRunPlan& plan : plans) {
        pBuf->resize(plan.nCounts > 0 ? plan.nCounts : 1);
        n += ReadRunSlice(plan, 0, plan.nCounts, pBuf->data());
    }
    return n;
}

struct Reading {
    double dMedianFetchMs;
    double dDaySamplesPerS;
};

Reading Measure(void* hDBC, const std::string& strData, int nDays, double dSpS)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> at(kT0, kT0 + 86400.0 * nDays - kFetchS);
    std::vector<double> arMs;
    std::vector<float> buf;
    for (int i = 0; i < kFetches; i++) {
        double t1 = at(rng);
        double d0 = Now();
        long long n = Fetch(hDBC, strData, kStas[i % 4], kChans[i % 3], t1, t1 + kFetchS, &buf);
        arMs.push_back((Now() - d0) * 1000.0);
        if (n < static_cast<long long>(kFetchS * dSpS) - 1) std::fprintf(stderr, "short fetch: %lld\n", n);
    }
    std::vector<double> arRate;
    for (int d = 0; d < nDays; d++) {
        double d0 = Now();
        double t1 = kT0 + 86400.0 * d;
        long long nDay = Fetch(hDBC, strData, kStas[d % 4], kChans[d % 3], t1, t1 + 86400 - 1e-3, &buf);
        arRate.push_back(nDay / (Now() - d0));
    }
    return Reading{Median(arMs), Median(arRate)};
}

double Index(const std::string& strDir, const char* pszArgs, int* pnRows, void* hDBC)
{
    double d0 = Now();
    std::string strCmd =
        "cd " + strDir + " && " + RR_BINARY_DIR + "/rurerorov-index " + pszArgs + " >/dev/null";
    if (std::system(strCmd.c_str()) != 0) std::fprintf(stderr, "rurerorov-index %s failed\n", pszArgs);
    double d = Now() - d0;
    CSqlStatement stmt(hDBC);
    SQLINTEGER n = -1;
    stmt.Execute("select count(*) from filelist");
    stmt.BindLong(1, &n, nullptr);
    stmt.FetchOk();
    *pnRows = n;
    return d;
}

const int kAppends = 100;
const long kAppendGapMs = 300;

// Appends one record at a time to a day file under the watcher and waits
// for a fetch to return the record's first sample.
int Live()
{
    CTempDir dir;
    CTestDb db(DbEngine::kSqlite, dir.Path());
    std::string strData = dir.Path() + "/data";
    std::ofstream(dir.Path() + "/rurerorov.ini") << "[RUREROROV]\n" << db.IniSection();
    std::ofstream(dir.Path() + "/kvx.ini") << "[DATA]\nDIR=" << strData << "\n";
    std::system(("mkdir -p " + strData).c_str());
    SynthChannel ch{100.0, kT0, 300.0, 60.0, 9, SynthQuake{kT0 + 3000, 120.0, 2500.0, 9000.0}};
    std::vector<double> ar = Synthesize(ch, 100 * 3600);
    std::vector<int32_t> arI(ar.begin(), ar.end());
    std::vector<std::string> arRecs;
    CMseedOut ms("XX", "", 512, [&](const char* p, int n) {
        arRecs.emplace_back(p, n);
        return true;
    });
    ms.AddSamples("LIV", "HHZ", kT0, 100.0, arI.data(), static_cast<int>(arI.size()), true);
    ms.EndRun();
    std::string strFile = strData + "/XX.LIV..HHZ.D.2024.001";
    std::ofstream out(strFile, std::ios::binary);
    double dRecEnd = kT0;  // time after the samples written so far
    for (int i = 0; i < 10; i++) {
        out << arRecs[i];
        MSRecord* pMsr = nullptr;
        msr_unpack(const_cast<char*>(arRecs[i].data()), 512, &pMsr, 0, 0);
        dRecEnd = (pMsr->starttime / 1e6) + pMsr->samplecnt / 100.0;
        msr_free(&pMsr);
    }
    out.flush();
    std::system(("cd " + dir.Path() + " && (" + RR_BINARY_DIR +
                 "/rurerorov-index --watch >watch.out 2>&1 & echo $! >watch.pid)")
                    .c_str());
    void* hDBC = db.Connect();
    std::vector<float> buf;
    std::vector<double> arS;
    while (Fetch(hDBC, strData, "LIV", "HHZ", dRecEnd - 0.5, dRecEnd, &buf) == 0) usleep(50 * 1000);
    for (int i = 10; i < 10 + kAppends && i < static_cast<int>(arRecs.size()); i++) {
        double t = dRecEnd;
        double d0 = Now();
        out << arRecs[i];
        out.flush();
        while (Fetch(hDBC, strData, "LIV", "HHZ", t, t + 0.05, &buf) == 0 && Now() - d0 < 30)
            usleep(10 * 1000);
        arS.push_back(Now() - d0);
        MSRecord* pMsr = nullptr;
        msr_unpack(const_cast<char*>(arRecs[i].data()), 512, &pMsr, 0, 0);
        dRecEnd = (pMsr->starttime / 1e6) + pMsr->samplecnt / 100.0;
        msr_free(&pMsr);
        usleep(kAppendGapMs * 1000);
    }
    std::ifstream pid(dir.Path() + "/watch.pid");
    int nPid = 0;
    pid >> nPid;
    if (nPid > 0) kill(nPid, SIGTERM);
    std::printf("live: %zu appends, record to first sample fetched: median %.2f s, worst %.2f s\n",
                arS.size(), Median(arS), *std::max_element(arS.begin(), arS.end()));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "live") return Live();
    int nDays = argc > 1 ? std::atoi(argv[1]) : 7;
    double dSpS = argc > 2 ? std::atof(argv[2]) : 20.0;
    CTempDir dir;
    CTestDb db(DbEngine::kSqlite, dir.Path());
    std::string strData = dir.Path() + "/data";
    std::ofstream(dir.Path() + "/rurerorov.ini") << "[RUREROROV]\n" << db.IniSection();
    std::ofstream(dir.Path() + "/kvx.ini") << "[DATA]\nDIR=" << strData << "\n";
    uint32_t uSeed = 1;
    for (const char* pszSta : kStas)
        for (const char* pszChan : kChans)
            for (int d = 0; d < nDays; d++) WriteDay(strData, pszSta, pszChan, d, dSpS, uSeed++);
    long long nMseed = DiskBytes(strData, "XX.*");
    void* hDBC = db.Connect();

    int nRowsIn = 0, nRowsConv = 0;
    double dIndexIn = Index(dir.Path(), "", &nRowsIn, hDBC);
    long long nServedIn = nMseed + DiskBytes(strData, "*.i32");
    Reading in = Measure(hDBC, strData, nDays, dSpS);
    double dIndexConv = Index(dir.Path(), "--convert", &nRowsConv, hDBC);
    long long nServedConv = nMseed + DiskBytes(strData, "*.i32");
    Reading conv = Measure(hDBC, strData, nDays, dSpS);

    std::printf("archive: 12 channels x %d day files at %g sps, Steim-2 in 512-byte records, %.1f MB\n",
                nDays, dSpS, nMseed / 1e6);
    std::printf("%-28s %14s %14s\n", "", "in place", "converted");
    std::printf("%-28s %14.2f %14.2f\n", "disk / miniSEED", double(nServedIn) / nMseed,
                double(nServedConv) / nMseed);
    std::printf("%-28s %14.2f %14.2f\n", "indexing, s", dIndexIn, dIndexConv);
    std::printf("%-28s %14d %14d\n", "filelist rows", nRowsIn, nRowsConv);
    std::printf("%-28s %14.2f %14.2f\n", "10-min fetch, median ms", in.dMedianFetchMs, conv.dMedianFetchMs);
    std::printf("%-28s %14.3g %14.3g\n", "channel-day, samples/s", in.dDaySamplesPerS, conv.dDaySamplesPerS);
    std::printf("fetch ratio in place / converted: %.2f; channel-day ratio: %.2f\n",
                in.dMedianFetchMs / conv.dMedianFetchMs, in.dDaySamplesPerS / conv.dDaySamplesPerS);
    return 0;
}
