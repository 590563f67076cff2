// The bounded window and span queries give the rows and values of a plain
// scan, on both engines, and the planners answer them from the indexes.
#include "store/FileIndexQuery.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "catalogue/StaInfo.h"
#include "fixtures/db/EngineTest.h"
#include "store/LoadCalibCalper.h"

namespace {

// The condition as the index was always asked, read row by row.
const char* const kPlainWindowQuery =
    "select cpath from filelist where sta=? and ch=? and ( tbegin<=? and tbegin+tqty>=? or tbegin>=? and "
    "tbegin<=?) order by tbegin";
// The span as a plain scan gives it, read as every time of the file index is
// read (whole microseconds).
const char* const kPlainSpanQuery = "select " RR_SQL_MICROS("min(tbegin)") " as tbeg, " RR_SQL_MICROS(
    "max(tbegin+tqty)") " as tend from filelist where  sta=? and ch=?";

// One run of the case tables: begin and length in seconds (NaN for NULL).
struct IndexRun {
    double dBegin;
    double dLength;
};

struct WindowCase {
    const char* pszName;
    std::vector<IndexRun> runs;
};

// Hourly runs from time 0 with a run of kLongRun seconds among them.
const double kHour = 3600.0, kLongRun = 40 * 86400.0;
const double kNull = NAN;

const WindowCase kWindowCases[] = {
    {"back-to-back hours", {{0, kHour}, {kHour, kHour}, {2 * kHour, kHour}, {3 * kHour, kHour}}},
    {"overlapping runs", {{0, 5000}, {1000, 200}, {1000, 7000}, {4000, kHour}, {4000.0004, 0.5}}},
    {"one run much longer", {{0, kHour}, {kHour, kLongRun}, {2 * kHour, kHour}, {kLongRun, kHour}}},
    {"odd lengths", {{0, kNull}, {100, -50}, {200, 0}, {300.0006, 99.9995}, {kNull, 10}}},
    {"only negative lengths", {{100, -50}, {300, -20}}},
    {"no runs", {}},
};

// Window edges worth trying against a set of runs: every begin and end, a
// hair and a half second either side, and a few spots between.
std::vector<double> Edges(const std::vector<IndexRun>& runs)
{
    std::set<double> edges = {-1e6, 0.0, 1234.5, 1e7};
    for (const IndexRun& r : runs) {
        for (double t : {r.dBegin, r.dBegin + r.dLength}) {
            if (std::isnan(t)) continue;
            for (double d : {-0.5, -0.0004, 0.0, 0.0004, 0.5}) edges.insert(t + d);
        }
    }
    return std::vector<double>(edges.begin(), edges.end());
}

class FileIndexQueryTest : public EngineTest {
   protected:
    // Stores the runs of a case under ABC BHZ, each with its index as cpath,
    // and a decoy channel whose runs must never show up.
    void AddRuns(const std::vector<IndexRun>& runs)
    {
        for (size_t i = 0; i < runs.size(); i++) {
            std::optional<double> tb, tq;
            if (!std::isnan(runs[i].dBegin)) tb = runs[i].dBegin;
            if (!std::isnan(runs[i].dLength)) tq = runs[i].dLength;
            // Each run its own calibration, so that the wrong run shows.
            db->AddFile({"ABC", "BHZ", tb, 20.0, tq, 1, 0, std::to_string(i), 1.5 + i, 2.0 + i});
        }
        db->AddFile({"ABC", "BHN", 500.0, 20.0, 1e9, 1, 0, "decoy", 1.0, 1.0});
    }

    std::vector<std::string> Paths(CSqlStatement& stmt)
    {
        char sz[64];
        SQLLEN nInd = 0;
        stmt.BindChar(1, sz, sizeof sz, &nInd);
        std::vector<std::string> rows;
        while (stmt.FetchOk()) rows.push_back(nInd == SQL_NULL_DATA ? "NULL" : sz);
        return rows;
    }

    std::vector<std::string> Bounded(const char* pszChan, double t1, double t2)
    {
        CSqlStatement stmt(hDBC);
        EXPECT_TRUE(BindFileWindow(stmt, SeedId{"", "abc", "", pszChan}, t1, t2));
        EXPECT_TRUE(stmt.Execute("select cpath from filelist " RR_FILE_WINDOW_SQL));
        return Paths(stmt);
    }

    std::vector<std::string> Plain(const char* pszChan, double t1, double t2)
    {
        CSqlStatement stmt(hDBC);
        EXPECT_TRUE(stmt.BindText("abc") && stmt.BindText(pszChan) && stmt.BindTime(t1) &&
                    stmt.BindTime(t1) && stmt.BindTime(t1) && stmt.BindTime(t2));
        EXPECT_TRUE(stmt.Execute(kPlainWindowQuery));
        return Paths(stmt);
    }

    // Each line of the plan the engine gives for sSql (no parameters).
    std::string Plan(const std::string& sSql)
    {
        bool bSqlite = GetParam() == DbEngine::kSqlite;
        CSqlStatement stmt(hDBC);
        EXPECT_TRUE(stmt.Execute(((bSqlite ? "explain query plan " : "explain ") + sSql).c_str()));
        char sz[1024];
        SQLLEN nInd = 0;
        stmt.BindChar(bSqlite ? 4 : 1, sz, sizeof sz, &nInd);
        std::string sPlan;
        while (stmt.FetchOk()) sPlan += std::string(sz) + "\n";
        return sPlan;
    }
};

TEST_P(FileIndexQueryTest, WindowRowsAreThoseOfAPlainScan)
{
    for (const WindowCase& c : kWindowCases) {
        db->Exec("delete from filelist");
        AddRuns(c.runs);
        std::vector<double> edges = Edges(c.runs);
        int nNonEmpty = 0;
        for (double t1 : edges) {
            for (double dLen : {-10.0, 0.0, 0.001, 5.0, kHour, 1e5}) {
                std::vector<std::string> want = Plain("bhz", t1, t1 + dLen);
                ASSERT_EQ(Bounded("bhz", t1, t1 + dLen), want) << c.pszName << " t1=" << t1 << " +" << dLen;
                nNonEmpty += !want.empty();
            }
        }
        // The table must exercise windows that find runs, or it proves nothing.
        EXPECT_EQ(nNonEmpty > 0, !c.runs.empty()) << c.pszName;
        EXPECT_TRUE(Bounded("LHZ", 0.0, 1e9).empty()) << c.pszName;  // a channel without runs
    }
}

TEST_P(FileIndexQueryTest, SpansAreThoseOfAPlainScanPerStationAndPerChannel)
{
    int nCalibWithSpan = 0;
    for (const WindowCase& c : kWindowCases) {
        db->Exec("delete from filelist");
        db->Exec("delete from sitechan");
        db->AddSiteChan("ABC", std::string("BHZ"), 20.0);
        db->AddSiteChan("ABC", std::string("BHN"), 20.0);
        db->AddSiteChan("ABC", std::string("LHZ"), 1.0);
        AddRuns(c.runs);
        CStaInfo copy;
        copy.SetHDBC(hDBC);
        copy.LoadChannelsFromDB("abc");
        copy.LoadTimeFromDB();
        for (CChanInfo* pChan :
             {copy.arStas[0]->arChans[0], copy.arStas[0]->arChans[1], copy.arStas[0]->arChans[2]}) {
            double dB = 0.0, dE = 0.0;
            SQLLEN nB = 0, nE = 0;
            CSqlStatement stmt(hDBC);
            ASSERT_TRUE(stmt.BindText("abc") && stmt.BindText(pChan->strChan) &&
                        stmt.Execute(kPlainSpanQuery));
            stmt.BindTimeColumn(1, &dB, &nB);
            stmt.BindTimeColumn(2, &dE, &nE);
            ASSERT_TRUE(stmt.FetchOk());
            bool bBoth = nB != SQL_NULL_DATA && nE != SQL_NULL_DATA;
            EXPECT_EQ(pChan->dTBeg, bBoth ? dB : 0.0) << c.pszName << " " << pChan->strChan.pszBuffer;
            EXPECT_EQ(pChan->dTEnd, bBoth ? dE : 0.0) << c.pszName << " " << pChan->strChan.pszBuffer;
            double dBeg = -1, dEnd = -1;
            copy.LoadTimeFromDB(SeedId{"", "ABC", "", pChan->strChan.pszBuffer}, dBeg, dEnd);
            EXPECT_EQ(dBeg, pChan->dTBeg) << c.pszName;
            EXPECT_EQ(dEnd, pChan->dTEnd) << c.pszName;
            // A calibration read with the span is the one the lookup over the
            // span finds.
            if (!pChan->bCalib) continue;
            double dCalib = 0, dCalper = 0;
            LoadCalibCalper(hDBC, SeedId{"", "abc", "", pChan->strChan.pszBuffer}, pChan->dTBeg, pChan->dTEnd,
                            dCalib, dCalper);
            EXPECT_EQ(pChan->dCalib, dCalib) << c.pszName << " " << pChan->strChan.pszBuffer;
            EXPECT_EQ(pChan->dCalper, dCalper) << c.pszName << " " << pChan->strChan.pszBuffer;
            nCalibWithSpan++;
        }
    }
    EXPECT_GE(nCalibWithSpan, 4);  // the ordinary cases take the one-statement path
}

// The texts of a database without network and location codes and of one
// with them; the index on (sta, ch, ...) answers both.
TEST_P(FileIndexQueryTest, PlannersAnswerFromTheIndexes)
{
    struct Text {
        std::string sWindow;
        std::vector<const char*> arValues;  // its parameters, in order
        std::string sEnd;
    } texts[] = {
        // Station, channel, t1, station, channel, latest begin, t1, t1.
        {"select cpath from filelist " RR_FILE_WINDOW_SQL,
         {"'ABC'", "'BHZ'", "1000", "'ABC'", "'BHZ'", "2000", "1000", "1000"},
         "select max(tbegin+tqty) from filelist where sta='ABC' and ch='BHZ'"},
        {"select cpath from filelist " RR_FILE_WINDOW_SEED_SQL,
         {"'XX'", "'ABC'", "''", "'BHZ'", "1000", "'ABC'", "'BHZ'", "2000", "1000", "1000"},
         "select max(tbegin+tqty) from filelist where net='XX' and sta='ABC' and loc='' and ch='BHZ'"},
    };
    // Years of hourly runs, so that a planner with statistics has reason to
    // prefer the indexes over reading the table.
    db->Exec(
        "with recursive n(i) as (select 1 union all select i+1 from n where i < 20000) insert into filelist "
        "(net, sta, ch, tbegin, tqty, sps, datatype, foff, cpath, calib, calper) "
        "select 'XX', 'ABC', 'BHZ', i*3600.0, 3600.0, 20.0, 1, 0, 'x', 1.0, 1.0 from n");
    db->Exec("analyze");
    for (Text& t : texts) {
        for (const char* pszValue : t.arValues) t.sWindow.replace(t.sWindow.find('?'), 1, pszValue);
        std::string sWindowPlan = Plan(t.sWindow), sEndPlan = Plan(t.sEnd);
        if (GetParam() == DbEngine::kSqlite) {
            EXPECT_NE(sWindowPlan.find("filelist_sta_ch_tbegin (sta=? AND ch=? AND tbegin>? AND tbegin<?)"),
                      std::string::npos)
                << sWindowPlan;
            EXPECT_NE(sWindowPlan.find("filelist_sta_ch_tqty"), std::string::npos) << sWindowPlan;
            EXPECT_NE(sEndPlan.find("filelist_sta_ch_tend"), std::string::npos) << sEndPlan;
        } else {
            EXPECT_NE(sWindowPlan.find(
                          "Index Cond: ((sta = 'ABC'::citext) AND (ch = 'BHZ'::citext) AND (tbegin >= "),
                      std::string::npos)
                << sWindowPlan;
            EXPECT_NE(sWindowPlan.find("Backward using filelist_sta_ch_tqty"), std::string::npos)
                << sWindowPlan;
            EXPECT_NE(sEndPlan.find("Backward using filelist_sta_ch_tend"), std::string::npos) << sEndPlan;
        }
    }
}

}  // namespace

RR_INSTANTIATE_ENGINES(FileIndexQueryTest);
