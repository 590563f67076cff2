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

// Numbers go in as they are (no rounding to milliseconds), NULL where asked,
// integers as integers; a DELETE that meets no row is no failure.
TEST_P(SqlTest, TypedParametersReachTheDatabaseAsGiven)
{
    const unsigned n0 = SqlFailureCount();
    {
        CSqlStatement stmt(hDBC);
        EXPECT_TRUE(stmt.BindText("ABC") && stmt.BindText("BHZ") && stmt.BindReal(1234.56789012) &&
                    stmt.BindReal(0.0, true) && stmt.BindInt(-7) && stmt.BindInt(2147483647));
        EXPECT_TRUE(
            stmt.Execute("insert into filelist (sta, ch, tbegin, calib, datatype, foff) "
                         "values (?, ?, ?, ?, ?, ?)"))
            << stmt.ErrorText();
    }
    CSqlStatement stmt(hDBC);
    stmt.BindText("ABC");
    ASSERT_TRUE(stmt.Execute("select tbegin, calib, datatype, foff from filelist where sta = ?"));
    double dBegin = 0, dCalib = 0;
    SQLINTEGER nType = 0, nFoff = 0;
    SQLLEN nCalibInd = 0;
    stmt.BindDouble(1, &dBegin, nullptr);
    stmt.BindDouble(2, &dCalib, &nCalibInd);
    stmt.BindLong(3, &nType, nullptr);
    stmt.BindLong(4, &nFoff, nullptr);
    ASSERT_TRUE(stmt.FetchOk());
    EXPECT_EQ(dBegin, 1234.56789012);
    EXPECT_EQ(nCalibInd, SQL_NULL_DATA);
    EXPECT_EQ(nType, -7);
    EXPECT_EQ(nFoff, 2147483647);
    CSqlStatement del(hDBC);
    del.BindText("NONE");
    EXPECT_TRUE(del.Execute("delete from filelist where cpath = ?")) << del.ErrorText();
    EXPECT_EQ(SqlFailureCount(), n0);
    EXPECT_STREQ(del.ErrorText(), "");
}

// FetchEach is true only at the end of the rows. A fetch the driver refuses
// ends it with false and the driver's message, counted as a failure; an
// error while the rows are produced (both drivers produce them when the
// statement runs) fails Execute with the message. The indexer reads every
// row through FetchEach.
TEST_P(SqlTest, FetchEachTellsAFailedFetchFromTheEndOfTheRows)
{
    db->Exec("insert into site (sta) values ('A'), ('B')");
    const unsigned n0 = SqlFailureCount();
    {
        CSqlStatement stmt(hDBC);
        int nRows = 0;
        ASSERT_TRUE(stmt.Execute("select sta from site"));
        EXPECT_TRUE(stmt.FetchEach([&]() { nRows++; }));
        EXPECT_EQ(nRows, 2);
    }
    EXPECT_EQ(SqlFailureCount(), n0);
    {
        CSqlStatement stmt(hDBC);  // nothing run: the fetch is refused
        int nRows = 0;
        EXPECT_FALSE(stmt.FetchEach([&]() { nRows++; }));
        EXPECT_EQ(nRows, 0);
        EXPECT_EQ(std::string(stmt.ErrorText()).rfind("SQLSTATE HY010: ", 0), 0u) << stmt.ErrorText();
    }
    EXPECT_EQ(SqlFailureCount(), n0 + 1);
    CSqlStatement stmt(hDBC);  // the fourth row overflows a 64-bit integer
    EXPECT_FALSE(
        stmt.Execute("with recursive c(x) as (select 1 union all select x + 1 from c where x < 5) "
                     "select abs(case when x = 4 then -9223372036854775807 - 1 else x end) from c"));
    EXPECT_EQ(std::string(stmt.ErrorText()).rfind("SQLSTATE ", 0), 0u) << stmt.ErrorText();
    EXPECT_EQ(SqlFailureCount(), n0 + 2);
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
    // The shared connection frees the links it is given.
    void* hKey = SqlShareConnection(db.ConnectOwnedByCaller(), [&db]() { return db.ConnectOwnedByCaller(); });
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
