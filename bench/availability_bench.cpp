// The cost of an availability reply read from the file index: one channel
// with a year of hourly runs (8,760 rows) among other channels, the reply
// built whole in the gateway's own code (FdsnAvailability) on a real
// database, SQLite and PostgreSQL (the latter when RR_PG_* are set).
//
//   joined:  runs back to back, one span a year (every row read, one line)
//   gapped:  a 10 s gap after each run, 8,760 spans (every row a line)
//   day:     the gapped channel, a one-day window (the bounded statement
//            reads only the runs that can touch it)
//
// Goal: well under 100 ms for the year on both engines.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "fdsn/FdsnAvailability.h"
#include "fixtures/db/TempDir.h"
#include "fixtures/db/TestDb.h"

namespace {

const double kYear0 = 1704067200.0;  // 2024-01-01T00:00:00Z
const int kHours = 8760;
const int kOtherChannels = 20;  // with a year each: the index is not just the channel asked for

// One channel's year of hourly runs, each dSeconds long, by one statement.
std::string YearOfRuns(const char* pszSta, const char* pszChan, double dSeconds)
{
    return "with recursive h(n) as (select 0 union all select n + 1 from h where n < " +
           std::to_string(kHours - 1) +
           ") insert into filelist (sta, ch, tbegin, tqty, sps, datatype, foff, cpath, calib, calper) select "
           "'" +
           pszSta + "', '" + pszChan + "', " + std::to_string(kYear0) + " + 3600 * n, " +
           std::to_string(dSeconds) + ", 100, 2, 0, 'x', 1, 1 from h";
}

struct Index {
    CTempDir dir;
    std::unique_ptr<CTestDb> pDb;
    void* hDBC;
    XferConfig cnf;
    explicit Index(DbEngine engine)
    {
        pDb = std::make_unique<CTestDb>(engine, dir.Path());
        pDb->Exec(YearOfRuns("YRA", "HHZ", 3600.0));
        pDb->Exec(YearOfRuns("YRB", "HHZ", 3590.0));
        for (int k = 0; k < kOtherChannels; ++k)
            pDb->Exec(YearOfRuns("YRC", ("C" + std::to_string(k)).c_str(), 3600.0));
        hDBC = pDb->Connect();
        for (const char* psz : {"YRA", "YRB"}) {
            XferStation sta{};
            sta.strName = psz;
            XferChannel chn{};
            chn.strName = "HHZ";
            sta.arChans.push_back(chn);
            cnf.arStas.push_back(sta);
        }
    }
};

Index& IndexOf(DbEngine engine)
{
    static std::unique_ptr<Index> arIndex[2];
    std::unique_ptr<Index>& p = arIndex[engine == DbEngine::kPostgres];
    if (!p) p = std::make_unique<Index>(engine);
    return *p;
}

void Run(benchmark::State& state, DbEngine engine, int nSta, const FdsnArgs& args)
{
    if (!CTestDb::Available(engine)) {
        state.SkipWithError("engine not configured");
        return;
    }
    Index& idx = IndexOf(engine);
    CFdsnQuery q;
    if (!FdsnParseArgs(FdsnService::kAvailability, args, &q).empty()) throw std::runtime_error("args");
    FdsnInventory inv = FdsnInventoryOfConfig(idx.cnf, "XX");
    FdsnMetaContext ctx{&inv, kYear0 + 400 * 86400.0};
    std::vector<FdsnChannelWindow> arWins = {{nSta, 0, kYear0, kYear0 + kHours * 3600.0}};
    std::size_t nBytes = 0;
    for (auto _ : state) {
        std::string strBody;
        if (!FdsnAvailability(idx.hDBC, true, q, ctx, arWins, &strBody)) throw std::runtime_error("index");
        nBytes = strBody.size();
        benchmark::DoNotOptimize(strBody);
    }
    state.counters["reply_bytes"] = static_cast<double>(nBytes);
}

const FdsnArgs kYearArgs = {{"start", "2024-01-01"}, {"end", "2025-01-01"}};
const FdsnArgs kDayArgs = {{"start", "2024-07-01"}, {"end", "2024-07-02"}};

void BM_YearJoined(benchmark::State& state, DbEngine engine)
{
    Run(state, engine, 0, kYearArgs);
}
void BM_YearGapped(benchmark::State& state, DbEngine engine)
{
    Run(state, engine, 1, kYearArgs);
}
void BM_DayOfGapped(benchmark::State& state, DbEngine engine)
{
    Run(state, engine, 1, kDayArgs);
}

BENCHMARK_CAPTURE(BM_YearJoined, SQLite, DbEngine::kSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_YearGapped, SQLite, DbEngine::kSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DayOfGapped, SQLite, DbEngine::kSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_YearJoined, PostgreSQL, DbEngine::kPostgres)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_YearGapped, PostgreSQL, DbEngine::kPostgres)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DayOfGapped, PostgreSQL, DbEngine::kPostgres)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
