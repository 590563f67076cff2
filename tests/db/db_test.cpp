// The database login: read from the [DB] section of ./rurerorov.ini, which is
// why these tests run inside their temporary folder.
#include "db/db.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "catalogue/StaInfo.h"
#include "db/Sql.h"
#include "fixtures/db/EngineTest.h"

namespace {

class ConnectDatabaseTest : public EngineTest {
   protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_NE(getcwd(szOldDir, sizeof szOldDir), nullptr);
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    }
    void TearDown() override
    {
        if (szOldDir[0]) {
            EXPECT_EQ(chdir(szOldDir), 0);
        }
        EngineTest::TearDown();
    }
    void WriteIni(const std::string& sText) { std::ofstream("rurerorov.ini") << sText; }

    char szOldDir[4096] = {0};
};

// The login comes from the [DB] section; a wrong one fails without a word.
TEST_P(ConnectDatabaseTest, ConnectsWithTheLoginOfTheSettingsFile)
{
    void *hEnv = nullptr, *hConn = nullptr;
    WriteIni(db->IniSection());
    ASSERT_EQ(ConnectDatabase(hEnv, hConn), 1);
    ASSERT_NE(hConn, nullptr);
    CStaInfo cat;
    cat.SetHDBC(hConn);
    db->AddSite("ABC", 7, 8, 9);
    cat.LoadChannelsFromDB("ABC");
    EXPECT_EQ(cat.arStas[0]->dLat, 7.0);
    cat.Clear();
    EXPECT_EQ(FreeSQLEnvironment(hEnv, hConn), 1);
    if (GetParam() != DbEngine::kPostgres) return;  // SQLite has no login
    WriteIni("[DB]\nDSN=" + db->Dsn() + "\nUID=" + db->User() + "\nPWD=Wrong-Secret\n");
    testing::internal::CaptureStdout();
    int nResult = ConnectDatabase(hEnv, hConn);
    std::string sOutput = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nResult, 0);
    EXPECT_EQ(sOutput.find("Wrong-Secret"), std::string::npos);
}

// A refused login says why, in the driver's words, and never with the
// password, even where the driver echoes what it was given (here the user
// name, chosen equal to the password).
TEST_P(ConnectDatabaseTest, RefusedLoginGivesTheDriversReasonWithoutThePassword)
{
    if (GetParam() != DbEngine::kPostgres) GTEST_SKIP() << "SQLite has no login";
    struct Case {
        std::string sUid;
        std::string sReason;
    } cases[] = {
        {db->User(), "password authentication failed for user \"" + db->User() + "\""},
        {"Wrong-Secret", "for user \"***\""},
    };
    for (const Case& c : cases) {
        void *hEnv = nullptr, *hConn = nullptr;
        WriteIni("[DB]\nDSN=" + db->Dsn() + "\nUID=" + c.sUid + "\nPWD=Wrong-Secret\n");
        EXPECT_EQ(ConnectDatabase(hEnv, hConn), 0);
        const std::string sWhy = DatabaseOpenFailure();
        EXPECT_EQ(sWhy.rfind("SQLSTATE ", 0), 0u) << sWhy;
        EXPECT_NE(sWhy.find(c.sReason), std::string::npos) << sWhy;
        EXPECT_EQ(sWhy.find("Wrong-Secret"), std::string::npos) << sWhy;
        FreeSQLEnvironment(hEnv, hConn);
    }
}

// A login key in a later section belongs to that section, not to [DB].
TEST_P(ConnectDatabaseTest, FailsForAnUnknownDataSource)
{
    void *hEnv = nullptr, *hConn = nullptr;
    for (const std::string& sIni :
         {std::string("[DB]\nDSN=no-such-source\n"), "[DB]\n[OTHER]\n" + db->IniSection().substr(5)}) {
        WriteIni(sIni);
        EXPECT_EQ(ConnectDatabase(hEnv, hConn), 0) << sIni;
        EXPECT_EQ(hConn, nullptr);
    }
}

RR_INSTANTIATE_ENGINES(ConnectDatabaseTest);

class SeedColumnsTest : public EngineTest {};

// The probe of a current database must not count as a failure, or the first
// statement after it would be reported as the second failure in a row.
TEST_P(SeedColumnsTest, TellsACurrentDatabaseFromOneBeforeNetworkCodes)
{
    const unsigned nFailures = SqlFailureCount();
    EXPECT_EQ(DatabaseSeedColumns(hDBC), 1);
    db->MakeLegacy();
    EXPECT_EQ(DatabaseSeedColumns(hDBC), 0);
    EXPECT_EQ(SqlFailureCount(), nFailures);
    db->Exec("drop table filelist");
    EXPECT_EQ(DatabaseSeedColumns(hDBC), -1);
    EXPECT_GT(SqlFailureCount(), nFailures);
}

RR_INSTANTIATE_ENGINES(SeedColumnsTest);

}  // namespace
