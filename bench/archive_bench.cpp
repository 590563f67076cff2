// An SDS tree of day files for 12 channels (the demo's synthetic signal,
// packed by libmseed as Steim-2 in 512-byte records), indexed in place, and
// a sample of its days hard-linked into a second tree converted with
// --convert into plain int32 files (the whole archive when no sample is
// asked for), each with its own database:
//   generation: seconds to synthesize and pack the tree (skipped when DIR
//   already holds a complete one);
//   disk: bytes served (files and database) ÷ bytes of miniSEED;
//   indexing: seconds and rows, both trees;
//   10-minute fetches (plan and read, as a reply does) at random places in
//   the whole archive from the Steim-2 day files, median and worst; and at
//   random places in the sampled days from both, alternated, median and worst;
//   channel-days read whole, samples per second (median over the sampled
//   days), Steim-2 and plain alternated, --runs times, with the load average.
//   live: a record appended to a day file while rurerorov-index --watch runs,
//   until a fetch returns its first sample; median and worst over kAppends.
// usage: rurerorov-archive-bench [options] [DAYS] [SPS]   (default 7 days at 20 sps)
//   --dir DIR         keep the archive in DIR (made, or reused when complete)
//   --plain-days K    days converted for the plain side, spread over the archive
//   --jobs J          processes generating day files (default 1)
//   --fetches N       random fetches over the archive (default 200)
//   --runs R          channel-day rounds (default 1)
//   --postgres        index into PostgreSQL (RR_PG_* set) in place of SQLite
//   --reuse-index     SQLite: measure on the databases the last run in DIR
//                     kept, without indexing (indexing shows as 0 s)
//        rurerorov-archive-bench live
#include <libmseed.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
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
const int kChannels = 12;
const double kFetchS = 600.0;
const double kDayS = 86400.0;
const char kCompleteMark[] = "/.complete";

struct Options {
    int nDays = 7;
    double dSpS = 20.0;
    std::string strDir;  // empty: a temporary folder
    int nPlainDays = 0;  // 0: every day
    int nJobs = 1;
    int nFetches = 200;
    int nRuns = 1;
    bool bPostgres = false;
    bool bReuseIndex = false;  // SQLite: measure on the databases of the last run
};

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// This thread's processor seconds: on a loaded machine the time a read
// waited for a processor shows in the clock but not here.
double CpuNow()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// A measured read: wall-clock and processor seconds.
struct Timing {
    double dWall;
    double dCpu;
};

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Bytes of the regular files under strDir whose names pass bKeep.
template <typename Keep>
long long SumOfSizes(const std::string& strDir, Keep bKeep)
{
    long long n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(strDir))
        if (e.is_regular_file() && bKeep(e.path().filename().string())) n += e.file_size();
    return n;
}

bool EndsWith(const std::string& str, const char* pszEnd)
{
    std::size_t n = std::strlen(pszEnd);
    return str.size() >= n && str.compare(str.size() - n, n, pszEnd) == 0;
}

long long MseedBytes(const std::string& strDir)
{
    return SumOfSizes(
        strDir, [](const std::string& str) { return str.rfind("XX.", 0) == 0 && !EndsWith(str, ".i32"); });
}

std::string DayPath(const char* pszSta, const char* pszChan, int nDay)
{
    char sz[256];
    std::snprintf(sz, sizeof sz, "2024/XX/%s/%s.D/XX.%s..%s.D.2024.%03d", pszSta, pszChan, pszSta, pszChan,
                  nDay + 1);
    return sz;
}

// One day of the channel's signal, synthesized once: its days are this day
// turned by a different number of samples each, which keeps them unalike
// while generating a year costs packing alone (synthesis is several times
// the cost of Steim-2 packing).
std::vector<int32_t> ChannelSignal(int nChannel, double dSpS)
{
    std::size_t n = static_cast<std::size_t>(kDayS * dSpS);
    uint32_t uSeed = 1 + nChannel;
    SynthChannel ch{dSpS, kT0, 300.0, 60.0, uSeed, SynthQuake{kT0 + 30000, 120.0, 2500.0, 9000.0}};
    std::vector<double> ar = Synthesize(ch, n);
    return std::vector<int32_t>(ar.begin(), ar.end());
}

// A prime stride, so the turn differs from day to day all year.
const std::size_t kTurnStride = 104729;

void WriteDay(const std::string& strData, int nChannel, int nDay, double dSpS,
              const std::vector<int32_t>& arDay, std::vector<int32_t>* pTurned)
{
    const char* pszSta = kStas[nChannel / 3];
    const char* pszChan = kChans[nChannel % 3];
    const double dT = kT0 + kDayS * nDay;
    pTurned->resize(arDay.size());
    std::size_t nTurn = (kTurnStride * nDay) % arDay.size();
    std::rotate_copy(arDay.begin(), arDay.begin() + nTurn, arDay.end(), pTurned->begin());
    std::filesystem::path path(strData + "/" + DayPath(pszSta, pszChan, nDay));
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    CMseedOut ms("XX", "", 512, [&](const char* p, int nLen) { return bool(out.write(p, nLen)); });
    ms.AddSamples(pszSta, pszChan, dT, dSpS, pTurned->data(), static_cast<int>(pTurned->size()), true);
    ms.EndRun();
}

// Writes every day file, nJobs processes each taking every nJobs-th
// channel; returns the seconds taken. The tree is marked complete at the
// end, so an interrupted generation is started again, not reused.
double Generate(const std::string& strData, const Options& opt)
{
    double d0 = Now();
    std::vector<pid_t> arPids;
    for (int j = 0; j < opt.nJobs; j++) {
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<int32_t> arTurned;
            for (int c = j; c < kChannels; c += opt.nJobs) {
                std::vector<int32_t> arDay = ChannelSignal(c, opt.dSpS);
                for (int d = 0; d < opt.nDays; d++) WriteDay(strData, c, d, opt.dSpS, arDay, &arTurned);
            }
            _exit(0);
        }
        arPids.push_back(pid);
    }
    bool bOk = true;
    for (pid_t pid : arPids) {
        int nStatus = 0;
        bOk = waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0 && bOk;
    }
    if (bOk) std::ofstream(strData + kCompleteMark) << opt.nDays << " days at " << opt.dSpS << " sps\n";
    return Now() - d0;
}

// The days of the plain side, spread evenly over the archive.
std::vector<int> PlainDays(const Options& opt)
{
    int nK = opt.nPlainDays > 0 && opt.nPlainDays < opt.nDays ? opt.nPlainDays : opt.nDays;
    std::vector<int> ar;
    for (int i = 0; i < nK; i++) ar.push_back(static_cast<int>(static_cast<long long>(i) * opt.nDays / nK));
    return ar;
}

// Hard links of the sampled day files: the converted copies are written
// beside them, outside the Steim-2 tree.
void LinkPlainTree(const std::string& strData, const std::string& strPlain, const std::vector<int>& arDays)
{
    for (int d : arDays)
        for (int c = 0; c < kChannels; c++) {
            std::string strRel = DayPath(kStas[c / 3], kChans[c % 3], d);
            std::filesystem::path to(strPlain + "/" + strRel);
            if (std::filesystem::exists(to)) continue;
            std::filesystem::create_directories(to.parent_path());
            std::filesystem::create_hard_link(strData + "/" + strRel, to);
        }
}

double Median(std::vector<double> ar)
{
    std::sort(ar.begin(), ar.end());
    return ar.empty() ? 0 : ar[ar.size() / 2];
}

double Worst(const std::vector<double>& ar)
{
    return ar.empty() ? 0 : *std::max_element(ar.begin(), ar.end());
}

// Plans and reads a window as a reply does; returns the samples read.
long long Fetch(void* hDBC, const std::string& strData, const char* pszSta, const char* pszChan, double t1,
                double t2, std::vector<float>* pBuf)
{
    KVXRunPlans plans;
    PlanKVXDataBlocks(hDBC, SeedId{"", pszSta, "", pszChan}, t1, t2, strData.c_str(), plans);
    long long n = 0;
    for (const KVXRunPlan& plan : plans) {
        pBuf->resize(plan.nCounts > 0 ? plan.nCounts : 1);
        n += ReadRunSlice(plan, 0, plan.nCounts, pBuf->data());
    }
    return n;
}

// One archive served: its data folder, database and connection.
struct Side {
    std::string strName;
    std::string strDir;  // working folder of rurerorov-index
    std::string strData;
    std::unique_ptr<CTestDb> pDb;
    void* hDBC = nullptr;
    bool bIndexed = false;  // its database was kept from an earlier run
};

const char kKeptDb[] = "/rurerorov.sqlite.kept";

// The database of a run is kept beside it; with bReuse it is put in place of
// the fresh one before the first connection (the fixture's own connection
// holds the fresh file, which the rename unlinks).
void OpenSide(Side* pSide, const std::string& strDir, const std::string& strData, const Options& opt)
{
    pSide->strDir = strDir;
    pSide->strData = strData;
    std::string strKept = strDir + kKeptDb;
    bool bReuse = opt.bReuseIndex && !opt.bPostgres && std::filesystem::exists(strKept);
    if (bReuse) std::filesystem::rename(strKept, strDir + "/../kept.sqlite");
    std::filesystem::remove_all(strDir);
    std::filesystem::create_directories(strDir);
    pSide->pDb = std::make_unique<CTestDb>(opt.bPostgres ? DbEngine::kPostgres : DbEngine::kSqlite, strDir);
    std::ofstream(strDir + "/rurerorov.ini") << "[RUREROROV]\n" << pSide->pDb->IniSection();
    std::ofstream(strDir + "/kvx.ini") << "[DATA]\nDIR=" << strData << "\n";
    if (bReuse) {
        std::filesystem::rename(strDir + "/../kept.sqlite", strKept);
        std::filesystem::copy_file(strKept, strDir + "/copy.sqlite");
        std::filesystem::rename(strDir + "/copy.sqlite", strDir + "/rurerorov.sqlite");
        pSide->bIndexed = true;
    }
    pSide->hDBC = pSide->pDb->Connect();
}

int CountRows(const Side& side)
{
    CSqlStatement stmt(side.hDBC);
    SQLINTEGER n = -1;
    stmt.Execute("select count(*) from filelist");
    stmt.BindLong(1, &n, nullptr);
    stmt.FetchOk();
    return n;
}

// Seconds of rurerorov-index (0 when the database was kept).
double Index(const Side& side, const char* pszArgs, int* pnRows)
{
    double d0 = Now();
    if (!side.bIndexed) {
        std::string strCmd = "cd " + side.strDir + " && nice -n 10 " + RR_BINARY_DIR + "/rurerorov-index " +
                             pszArgs + " >index.out 2>&1";
        if (std::system(strCmd.c_str()) != 0) std::fprintf(stderr, "rurerorov-index %s failed\n", pszArgs);
        std::error_code err;  // PostgreSQL has no file to keep
        std::filesystem::copy_file(side.strDir + "/rurerorov.sqlite", side.strDir + kKeptDb,
                                   std::filesystem::copy_options::overwrite_existing, err);
    }
    double d = Now() - d0;
    *pnRows = CountRows(side);
    return d;
}

// Times one 10-minute fetch, in ms; a short one is said.
Timing TimedFetch(const Side& side, int nChannel, double t1, double dSpS, std::vector<float>* pBuf)
{
    double d0 = Now(), dCpu0 = CpuNow();
    long long n =
        Fetch(side.hDBC, side.strData, kStas[nChannel / 3], kChans[nChannel % 3], t1, t1 + kFetchS, pBuf);
    Timing t{(Now() - d0) * 1000.0, (CpuNow() - dCpu0) * 1000.0};
    if (n < static_cast<long long>(kFetchS * dSpS) - 1)
        std::fprintf(stderr, "%s: short fetch at %.0f: %lld\n", side.strName.c_str(), t1, n);
    return t;
}

// The fetches' wall-clock and processor times.
struct Fetches {
    std::vector<double> arWall, arCpu;
    void Add(const Timing& t)
    {
        arWall.push_back(t.dWall);
        arCpu.push_back(t.dCpu);
    }
};

void PrintFetches(const char* pszWhat, const Fetches& f)
{
    std::printf(
        "%-44s median %.3f ms, worst %.3f ms; processor median %.3f ms, worst %.3f ms (%zu fetches)\n",
        pszWhat, Median(f.arWall), Worst(f.arWall), Median(f.arCpu), Worst(f.arCpu), f.arWall.size());
}

// Random 10-minute windows over the whole archive, from the Steim-2 files.
// The measuring functions are kept whole so that a profiler can count each.
__attribute__((noinline)) void ArchiveFetches(const Side& in, const Options& opt)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> at(kT0, kT0 + kDayS * opt.nDays - kFetchS);
    Fetches f;
    std::vector<float> buf;
    for (int i = 0; i < opt.nFetches; i++) f.Add(TimedFetch(in, i % kChannels, at(rng), opt.dSpS, &buf));
    PrintFetches("10-min fetch over the archive, Steim-2:", f);
}

// Random 10-minute windows inside the sampled days, the same window from
// both sides in turn, which side first alternating.
__attribute__((noinline)) void SampledFetches(const Side& in, const Side& plain,
                                              const std::vector<int>& arDays, const Options& opt)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> at(0, kDayS - kFetchS);
    Fetches fIn, fPlain;
    std::vector<float> buf;
    for (int i = 0; i < opt.nFetches; i++) {
        double t1 = kT0 + kDayS * arDays[i % arDays.size()] + at(rng);
        bool bInFirst = i % 2 == 0;
        Timing a = TimedFetch(bInFirst ? in : plain, i % kChannels, t1, opt.dSpS, &buf);
        Timing b = TimedFetch(bInFirst ? plain : in, i % kChannels, t1, opt.dSpS, &buf);
        fIn.Add(bInFirst ? a : b);
        fPlain.Add(bInFirst ? b : a);
    }
    PrintFetches("10-min fetch in the sampled days, Steim-2:", fIn);
    PrintFetches("10-min fetch in the sampled days, plain:", fPlain);
    std::printf("fetch median ratio Steim-2 / plain: %.2f; by processor time %.2f\n",
                Median(fIn.arWall) / Median(fPlain.arWall), Median(fIn.arCpu) / Median(fPlain.arCpu));
}

// Samples per second of reading one channel-day whole, by the clock and by
// the processor.
Timing ChannelDayRate(const Side& side, int nChannel, int nDay, std::vector<float>* pBuf)
{
    double d0 = Now(), dCpu0 = CpuNow();
    double t1 = kT0 + kDayS * nDay;
    long long n = Fetch(side.hDBC, side.strData, kStas[nChannel / 3], kChans[nChannel % 3], t1,
                        t1 + kDayS - 1e-3, pBuf);
    return Timing{n / (Now() - d0), n / (CpuNow() - dCpu0)};
}

// Each round reads one channel-day of every sampled day from both sides,
// which side first alternating.
__attribute__((noinline)) void ChannelDays(const Side& in, const Side& plain, const std::vector<int>& arDays,
                                           const Options& opt)
{
    std::vector<float> buf;
    for (int r = 0; r < opt.nRuns; r++) {
        std::vector<double> arIn, arPlain, arInCpu, arPlainCpu;
        for (std::size_t i = 0; i < arDays.size(); i++) {
            int c = static_cast<int>((i + r) % kChannels);
            bool bInFirst = (i + r) % 2 == 0;
            Timing a = ChannelDayRate(bInFirst ? in : plain, c, arDays[i], &buf);
            Timing b = ChannelDayRate(bInFirst ? plain : in, c, arDays[i], &buf);
            arIn.push_back(bInFirst ? a.dWall : b.dWall);
            arPlain.push_back(bInFirst ? b.dWall : a.dWall);
            arInCpu.push_back(bInFirst ? a.dCpu : b.dCpu);
            arPlainCpu.push_back(bInFirst ? b.dCpu : a.dCpu);
        }
        std::printf(
            "channel-day round %d: Steim-2 %.3g, plain %.3g samples/s, ratio %.2f; by processor time "
            "%.3g / %.3g, ratio %.2f (load %s)\n",
            r + 1, Median(arIn), Median(arPlain), Median(arIn) / Median(arPlain), Median(arInCpu),
            Median(arPlainCpu), Median(arInCpu) / Median(arPlainCpu), LoadAverage().c_str());
    }
}

long long FileSize(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 ? st.st_size : 0;
}

void PrintIndexing(const Side& in, const Side& plain, double dIn, double dPlain, int nIn, int nPlain,
                   long long nMseed, long long nPlainMseed)
{
    long long nDbIn = FileSize(in.strDir + "/rurerorov.sqlite");
    long long nDbPlain = FileSize(plain.strDir + "/rurerorov.sqlite");
    long long nI32 = SumOfSizes(plain.strData, [](const std::string& str) { return EndsWith(str, ".i32"); });
    std::printf("%-28s %14s %14s\n", "", "in place", "converted");
    std::printf("%-28s %14.1f %14.1f\n", "miniSEED indexed, MB", nMseed / 1e6, nPlainMseed / 1e6);
    std::printf("%-28s %14.3f %14.3f\n", "disk served / miniSEED", double(nMseed + nDbIn) / nMseed,
                double(nPlainMseed + nI32 + nDbPlain) / nPlainMseed);
    std::printf("%-28s %14.1f %14.1f\n", "indexing, s", dIn, dPlain);
    std::printf("%-28s %14d %14d\n", "filelist rows", nIn, nPlain);
    std::printf("(disk counts the miniSEED, the .i32 files and the SQLite file; load %s)\n",
                LoadAverage().c_str());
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

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: rurerorov-archive-bench [--dir DIR] [--plain-days K] [--jobs J] [--fetches N]\n"
                 "                               [--runs R] [--postgres | --reuse-index] [DAYS] [SPS]\n"
                 "       rurerorov-archive-bench live\n");
    return 2;
}

bool Parse(int argc, char** argv, Options* pOpt)
{
    std::vector<std::string> arPos;
    for (int i = 1; i < argc; i++) {
        std::string str = argv[i];
        bool bValue = i + 1 < argc;
        if (str == "--reuse-index")
            pOpt->bReuseIndex = true;
        else if (str == "--postgres")
            pOpt->bPostgres = true;
        else if (str == "--dir" && bValue)
            pOpt->strDir = argv[++i];
        else if (str == "--plain-days" && bValue)
            pOpt->nPlainDays = std::atoi(argv[++i]);
        else if (str == "--jobs" && bValue)
            pOpt->nJobs = std::max(1, std::atoi(argv[++i]));
        else if (str == "--fetches" && bValue)
            pOpt->nFetches = std::max(1, std::atoi(argv[++i]));
        else if (str == "--runs" && bValue)
            pOpt->nRuns = std::max(1, std::atoi(argv[++i]));
        else if (str.rfind("--", 0) == 0)
            return false;
        else
            arPos.push_back(str);
    }
    if (arPos.size() > 0) pOpt->nDays = std::atoi(arPos[0].c_str());
    if (arPos.size() > 1) pOpt->dSpS = std::atof(arPos[1].c_str());
    return arPos.size() <= 2 && pOpt->nDays > 0 && pOpt->dSpS > 0;
}

int Run(const Options& opt, const std::string& strDir)
{
    std::string strData = strDir + "/data";
    if (!std::filesystem::exists(strData + kCompleteMark)) {
        std::filesystem::remove_all(strData);
        std::filesystem::create_directories(strData);
        double dGen = Generate(strData, opt);
        std::printf("generation: %d day files in %.1f s, %d processes (load %s)\n", kChannels * opt.nDays,
                    dGen, opt.nJobs, LoadAverage().c_str());
    } else {
        std::printf("generation: reusing %s\n", strData.c_str());
    }
    std::vector<int> arDays = PlainDays(opt);
    LinkPlainTree(strData, strDir + "/plain", arDays);
    Side in, plain;
    in.strName = "Steim-2";
    plain.strName = "plain";
    OpenSide(&in, strDir + "/db-inplace", strData, opt);
    OpenSide(&plain, strDir + "/db-plain", strDir + "/plain", opt);
    int nIn = 0, nPlain = 0;
    double dIn = Index(in, "", &nIn);
    double dPlain = Index(plain, "--convert", &nPlain);
    std::printf(
        "archive: 12 channels x %d day files at %g sps, Steim-2 in 512-byte records; plain side %zu "
        "of the days; %s\n",
        opt.nDays, opt.dSpS, arDays.size(), opt.bPostgres ? "PostgreSQL" : "SQLite");
    PrintIndexing(in, plain, dIn, dPlain, nIn, nPlain, MseedBytes(strData), MseedBytes(plain.strData));
    ArchiveFetches(in, opt);
    SampledFetches(in, plain, arDays, opt);
    ChannelDays(in, plain, arDays, opt);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);  // a long run's figures as they come
    if (argc > 1 && std::string(argv[1]) == "live") return Live();
    Options opt;
    if (!Parse(argc, argv, &opt)) return Usage();
    if (!opt.strDir.empty()) return Run(opt, opt.strDir);
    CTempDir dir;
    return Run(opt, dir.Path());
}
