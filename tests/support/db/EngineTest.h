// GoogleTest base for tests that run once per database engine:
//
//   class LoaderTest : public EngineTest {};
//   TEST_P(LoaderTest, ...) { db->AddFile(...); ... hDBC ... }
//   RR_INSTANTIATE_ENGINES(LoaderTest);
//
// Each test gets a fresh database in its own temporary folder and a
// connection to it; PostgreSQL cases skip when the test cluster is not set.
#ifndef RR_TESTS_SUPPORT_DB_ENGINETEST_H
#define RR_TESTS_SUPPORT_DB_ENGINETEST_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/db/TempDir.h"
#include "tests/support/db/TestDb.h"

class EngineTest : public ::testing::TestWithParam<DbEngine> {
   protected:
    void SetUp() override
    {
        if (!CTestDb::Available(GetParam())) {
            GTEST_SKIP() << "no PostgreSQL test cluster (RR_PG_* unset)";
        }
        db = std::make_unique<CTestDb>(GetParam(), dir.Path());
        hDBC = db->Connect();
    }
    void TearDown() override { db.reset(); }

    CTempDir dir;
    std::unique_ptr<CTestDb> db;
    void* hDBC = nullptr;
};

#define RR_INSTANTIATE_ENGINES(Suite)                                              \
    INSTANTIATE_TEST_SUITE_P(                                                      \
        Engines, Suite, ::testing::Values(DbEngine::kSqlite, DbEngine::kPostgres), \
        [](const ::testing::TestParamInfo<DbEngine>& i) { return std::string(EngineName(i.param)); })

#endif
