// The statement layer: failures told from empty results, and the shared
// connection re-opened when the database drops it.
#include "db/Sql.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/db/EngineTest.h"

namespace {

class SqlTest : public EngineTest {};

std::vector<std::string> arLines;  // what the layer reported
void Collect(const char* psz)
{
    arLines.push_back(psz);
}

// No rows is a success; a statement that cannot run, or cannot be made, is
// a failure of this thread, reported once until statements work again.
TEST_P(SqlTest, FailureIsCountedAndToldFromNoRows)
{
    arLines.clear();
    SqlSetReporter(Collect);
    const unsigned n0 = SqlFailureCount();
    {
        CSqlStatement stmt(hDBC);
        ASSERT_TRUE(stmt.BindText("NONE"));
        EXPECT_TRUE(stmt.Execute("select chan from sitechan where sta=?"));
        EXPECT_EQ(stmt.Fetch(), SQL_NO_DATA);
    }
    EXPECT_EQ(SqlFailureCount(), n0);
    for (int i = 0; i < 2; i++) {
        CSqlStatement stmt(hDBC);
        EXPECT_FALSE(stmt.Execute("select chan from no_such_table"));
    }
    EXPECT_EQ(SqlFailureCount(), n0 + 2);
    CSqlStatement none(nullptr);
    EXPECT_FALSE(none.Execute("select 1"));
    EXPECT_GE(SqlFailureCount(), n0 + 3);
    {
        CSqlStatement stmt(hDBC);
        EXPECT_TRUE(stmt.Execute("select count(*) from site"));
    }
    ASSERT_EQ(arLines.size(), 2u);
    EXPECT_EQ(arLines[0].rfind("Database statement failed (SQLSTATE ", 0), 0u) << arLines[0];
    EXPECT_EQ(arLines[1], "Database statements succeed again");
    SqlSetReporter(nullptr);
}

RR_INSTANTIATE_ENGINES(SqlTest);

// The database ends the shared connection's session: the statement is run
// again on a new connection and succeeds; the loss and the return are each
// reported once, and no failure is counted.
TEST(SqlSharedConnection, StatementOnADroppedConnectionIsRunAgainOnANewOne)
{
    if (!CTestDb::Available(DbEngine::kPostgres)) GTEST_SKIP() << "PostgreSQL not configured";
    CTempDir dir;
    CTestDb db(DbEngine::kPostgres, dir.Path());
    arLines.clear();
    SqlSetReporter(Collect);
    void* hKey = SqlShareConnection(db.Connect(), [&db]() { return db.Connect(); });
    auto BackendPid = [&]() {
        CSqlStatement stmt(hKey);
        SQLINTEGER nPid = 0;
        EXPECT_TRUE(stmt.Execute("select pg_backend_pid()"));
        stmt.BindLong(1, &nPid, nullptr);
        EXPECT_TRUE(stmt.FetchOk());
        return nPid;
    };
    const SQLINTEGER nFirst = BackendPid();
    db.Exec("select pg_terminate_backend(" + std::to_string(nFirst) + ")");
    const unsigned n0 = SqlFailureCount();
    const SQLINTEGER nSecond = BackendPid();
    EXPECT_NE(nSecond, nFirst);
    EXPECT_EQ(SqlFailureCount(), n0);
    ASSERT_EQ(arLines.size(), 2u);
    EXPECT_EQ(arLines[0].rfind("Database connection lost (SQLSTATE ", 0), 0u) << arLines[0];
    EXPECT_EQ(arLines[1].rfind("Database connection back after ", 0), 0u) << arLines[1];
    SqlUnshareConnection();
    SqlSetReporter(nullptr);
}

}  // namespace
