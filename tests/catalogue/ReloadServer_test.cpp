// The real server takes a new station on SIGHUP while a waveform reply is
// in flight: the reply completes as it began, and the next configuration
// lists the station.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "client/xferclient.h"
#include "fixtures/db/EngineTest.h"
#include "tests/support/server/ServerProcess.h"

namespace {

const double kT0 = 1704067200.0;
const int kSamples = 200000;  // a reply of many packets

class ReloadServerTest : public EngineTest {};

bool Lists(const XferConfig& cnf, const std::string& strSta)
{
    for (const XferStation& s : cnf.arStas)
        if (s.strName == strSta) return true;
    return false;
}

TEST_P(ReloadServerTest, SighupAddsAStationWhileAReplyIsInFlight)
{
    CServerProcess srv;
    std::string strData = srv.Dir() + "/data";
    std::vector<unsigned char> bytes(4 * kSamples);
    for (int i = 0; i < kSamples; i++) bytes[4 * i] = static_cast<unsigned char>(i);
    srv.WriteFile("data/aaa.i32", std::string(bytes.begin(), bytes.end()));
    db->AddSite("AAA", 45.5, 7.5, 300);
    db->AddSiteChan("AAA", std::string("BHZ"), 100.0);
    db->AddFile({"AAA", "BHZ", kT0, 100.0, kSamples / 100.0, 2, 0, "aaa.i32", 1.0, 1.0});
    srv.WriteSettings("AAA", "CATALOGUEREFRESH=0\n" + db->IniSection(), strData, 0);
    srv.SetEnvironment(db->Environment());
    ASSERT_TRUE(srv.Start()) << srv.Stdout();

    std::atomic<bool> bFirstPacket(false), bReloaded(false);
    long long nSamples = 0;
    bool bListedB = true;
    std::thread reply([&]() {
        CXferWaveReader rd("127.0.0.1", srv.Port(),
                           {XferWantStation{"AAA", {XferWantChannel{"BHZ", kT0, kT0 + 3000}}}});
        bListedB = Lists(rd.Config(), "BBB");
        bool bNewRun = false;
        while (const XferPacket* p = rd.Next(&bNewRun)) {
            if (!bFirstPacket.exchange(true))
                while (!bReloaded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            nSamples += p->nSamp;
        }
    });
    while (!bFirstPacket) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    db->AddSite("BBB", 46.0, 8.0, 500);
    db->AddSiteChan("BBB", std::string("HHZ"), 100.0);
    srv.WriteSettings("AAA,BBB", "CATALOGUEREFRESH=0\n" + db->IniSection(), strData, 0);
    kill(srv.Pid(), SIGHUP);
    EXPECT_TRUE(
        srv.WaitForStdout("Catalogue reloaded (SIGHUP): stations added: BBB; channels added: BBB.HHZ"))
        << srv.Stdout();
    bReloaded = true;
    reply.join();
    EXPECT_FALSE(bListedB);
    EXPECT_EQ(nSamples, kSamples);  // the window asks for more than the run holds
    EXPECT_TRUE(Lists(XferFetchConfig("127.0.0.1", srv.Port()), "BBB"));
    EXPECT_EQ(srv.Stop(), 0);
}

// A database brought up to network and location codes while the server
// runs (rurerorov-index does it) is read with them from the next reload on.
TEST_P(ReloadServerTest, ADatabaseGivenNetworkCodesIsReadWithThemAtTheNextReload)
{
    CServerProcess srv;
    db->MakeLegacy();
    db->AddSiteChan("RRA", std::string("HHZ"), 20.0);
    srv.WriteSettings("RRA", "CATALOGUEREFRESH=0\n" + db->IniSection(), srv.Dir() + "/data", 0);
    srv.SetEnvironment(db->Environment());
    ASSERT_TRUE(srv.Start()) << srv.Stdout();
    EXPECT_TRUE(Lists(XferFetchConfig("127.0.0.1", srv.Port()), "RRA"));
    for (const char* psz : {"site add column net", "sitechan add column net", "sitechan add column loc",
                            "filelist add column net", "filelist add column loc"})
        db->Exec(std::string("alter table ") + psz + " text not null default ''");
    db->Exec("update sitechan set net='XX'");
    db->AddSiteChanOf("YY", "RRA", "", "HHZ", 20.0);
    kill(srv.Pid(), SIGHUP);
    EXPECT_TRUE(
        srv.WaitForStdout("Catalogue reloaded (SIGHUP): stations added: XX.RRA, YY.RRA; stations "
                          "removed: RRA"))
        << srv.Stdout();
    XferConfig cnf = XferFetchConfig("127.0.0.1", srv.Port());
    EXPECT_TRUE(Lists(cnf, "XX.RRA") && Lists(cnf, "YY.RRA") && !Lists(cnf, "RRA"));
    EXPECT_EQ(srv.Stop(), 0);
}

// A name and a pattern that match nothing are warned of at start; reloads
// that find them still unmatched stay quiet, and once they have matched,
// losing the match again is said again.
TEST_P(ReloadServerTest, UnmatchedEntriesAreWarnedOfAtStartAndOnlyWhenThatChanges)
{
    const std::string kPattern = "holds the pattern ZZ*, which matches no station";
    const std::string kName = "names NONE, which has no channel";
    CServerProcess srv;
    db->AddSiteChan("AAA", std::string("BHZ"), 100.0);
    srv.WriteSettings("AAA,NONE,ZZ*", "CATALOGUEREFRESH=0\n" + db->IniSection(), srv.Dir(), 0);
    srv.SetEnvironment(db->Environment());
    ASSERT_TRUE(srv.Start()) << srv.Stdout();
    struct Step {
        const char* pszSql;  // run before the reload; null for none
        int nSaid;           // times each warning has been said after it
    } steps[] = {{nullptr, 1},
                 {nullptr, 1},
                 {"insert into sitechan (sta, chan, sps) values ('ZZA', 'HHZ', 1), ('NONE', 'HHZ', 1)", 1},
                 {"delete from sitechan where sta in ('ZZA', 'NONE')", 2},
                 {nullptr, 2}};
    EXPECT_EQ(CountOf(srv.Stdout(), kPattern), 1) << srv.Stdout();
    EXPECT_EQ(CountOf(srv.Stdout(), kName), 1) << srv.Stdout();
    for (int k = 0; k < int(sizeof steps / sizeof steps[0]); ++k) {
        if (steps[k].pszSql) db->Exec(steps[k].pszSql);
        kill(srv.Pid(), SIGHUP);
        ASSERT_TRUE(srv.WaitForStdout("Catalogue reloaded (SIGHUP)", k + 1)) << srv.Stdout();
        EXPECT_EQ(CountOf(srv.Stdout(), kPattern), steps[k].nSaid) << "step " << k << "\n" << srv.Stdout();
        EXPECT_EQ(CountOf(srv.Stdout(), kName), steps[k].nSaid) << "step " << k << "\n" << srv.Stdout();
    }
    EXPECT_EQ(srv.Stop(), 0);
}

RR_INSTANTIATE_ENGINES(ReloadServerTest);

}  // namespace
