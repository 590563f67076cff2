// STATIONS=* over a network of hundreds of stations, through the real
// server: the configuration reply holds what fits and one log line says
// what it left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/server/ServerWorld.h"

namespace {

const int kStations = 500;
const int kChannels = 4;  // 64 stations of 4 pass the reply's 16,384 bytes

std::string StationName(int i)
{
    char sz[8];
    snprintf(sz, sizeof sz, "S%03d", i);
    return sz;
}

class ServerStationPatterns : public testing::TestWithParam<DbEngine> {
   protected:
    void SetUp() override
    {
        if (!CTestDb::Available(GetParam())) GTEST_SKIP() << EngineName(GetParam()) << " not configured";
        pWorld.reset(new CServerWorld(GetParam()));
        // Stored backwards, so that only the server's sorting gives name order.
        std::string sSql = "insert into sitechan (sta, chan, sps) values ";
        for (int i = kStations - 1; i >= 0; --i)
            for (int j = 0; j < kChannels; ++j)
                sSql += std::string(sSql.back() == ' ' ? "" : ", ") + "('" + StationName(i) + "', 'HH" +
                        char('A' + j) + "', 100)";
        pWorld->pDb->Exec(sSql);
    }
    void TearDown() override
    {
        if (pWorld && pWorld->srv.Running()) {
            EXPECT_EQ(pWorld->srv.Stop(), 0);
        }
    }
    std::unique_ptr<CServerWorld> pWorld;
};

TEST_P(ServerStationPatterns, EveryStationIsOfferedAndTheReplyLogsWhatDidNotFit)
{
    ASSERT_TRUE(pWorld->Start("*")) << pWorld->srv.Stdout();
    XferConfig cfg = pWorld->Config();
    // (16,384 - 8 - 64 * 26) / 62 = 237 channels: 59 stations whole, one
    // with one channel, four with none.
    ASSERT_EQ(cfg.arStas.size(), 64u);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(cfg.arStas[i].strName, StationName(i));
        const std::size_t nWant = i < 59 ? kChannels : i == 59 ? 1 : 0;
        EXPECT_EQ(cfg.arStas[i].arChans.size(), nWant) << StationName(i);
    }
    ASSERT_TRUE(pWorld->srv.WaitForStdout("left out")) << pWorld->srv.Stdout();
    EXPECT_EQ(
        pWorld->Count("] - Config left out 436 of 500 stations (S064, S065, S066, S067, S068 and 431 more) "
                      "and 19 channels of the stations it lists"),
        1)
        << pWorld->srv.Stdout();
    EXPECT_EQ(pWorld->Count("Serving port"), 1);
    EXPECT_EQ(pWorld->Count(": 500 stations (S000,S001,"), 1) << pWorld->srv.Stdout();
    EXPECT_EQ(pWorld->Count(",S063 and 436 more), database DSN "), 1) << pWorld->srv.Stdout();
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerStationPatterns,
                         testing::Values(DbEngine::kSqlite, DbEngine::kPostgres),
                         [](const testing::TestParamInfo<DbEngine>& i) {
                             return std::string(EngineName(i.param));
                         });

}  // namespace
