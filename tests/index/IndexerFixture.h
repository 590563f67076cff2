// The pieces every test of the rurerorov-index program shares: a working
// folder with the settings that point it at the test database and a data
// folder, the program run there, and counts read back from the database.
#ifndef RR_TESTS_INDEX_INDEXERFIXTURE_H
#define RR_TESTS_INDEX_INDEXERFIXTURE_H

#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "fixtures/db/EngineTest.h"
#include "tests/support/ToolRun.h"

// Writes strBytes to strPath, making its folders.
inline void WriteFile(const std::string& strPath, const std::string& strBytes)
{
    std::system(("mkdir -p $(dirname " + strPath + ")").c_str());
    std::ofstream(strPath, std::ios::binary) << strBytes;
}

// The one whole number a query gives; -1 when it gives none.
inline int Count(void* hDBC, const std::string& strSql)
{
    SQLHSTMT h;
    SQLAllocHandle(SQL_HANDLE_STMT, hDBC, &h);
    SQLExecDirect(h, (SQLCHAR*)strSql.c_str(), SQL_NTS);
    SQLINTEGER n = -1;
    SQLLEN nInd = 0;
    if (SQL_SUCCEEDED(SQLFetch(h))) SQLGetData(h, 1, SQL_C_LONG, &n, 0, &nInd);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    return n;
}

// The indexer's working folder on either engine: ./rurerorov.ini names the
// database, kvx.ini the data folder strData.
class CIndexerFixture : public EngineTest {
   protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (IsSkipped()) return;
        strData = dir.Path() + "/data";
        WriteFile(dir.Path() + "/rurerorov.ini", "[RUREROROV]\n" + db->IniSection());
        WriteFile(dir.Path() + "/kvx.ini", "[DATA]\nDIR=data\n");
    }
    // rurerorov-index run in the working folder with strArgs.
    ToolRun Index(const std::string& strArgs)
    {
        return RunTool(dir.Path(),
                       "cd " + dir.Path() + " && " + RR_BINARY_DIR + "/rurerorov-index " + strArgs);
    }

    std::string strData;
};

#endif
