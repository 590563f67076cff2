/*
 * Lists the filelist rows of a channel that touch a time window, as begin, duration and rate,
 * through the store's shared window condition.
 */
#include "store/FileRuns.h"

#include "store/FileIndexQuery.h"

namespace {

#define RR_RUNS_SELECT "select " RR_SQL_MICROS("tbegin") ", tqty, sps from filelist "
const char* const kRunsQuery = RR_RUNS_SELECT RR_FILE_WINDOW_SQL;
const char* const kRunsSeedQuery = RR_RUNS_SELECT RR_FILE_WINDOW_SEED_SQL;

}  // namespace

bool ListFileRuns(void* hDBC, const SeedId& id, double t1, double t2, std::vector<FileRun>* pOut)
{
    CSqlStatement stmt(hDBC);
    // Binding and text both follow DatabaseHasSeedColumns, so the parameters match the chosen
    // text.
    if (!BindFileWindow(stmt, id, t1, t2) || !stmt.Execute(FileWindowSql(kRunsQuery, kRunsSeedQuery)))
        return false;
    FileRun run = {0, 0, 0};
    SQLLEN arInd[3] = {0, 0, 0};
    stmt.BindTimeColumn(1, &run.dBegin, &arInd[0]);
    stmt.BindDouble(2, &run.dSeconds, &arInd[1]);
    stmt.BindDouble(3, &run.dSpS, &arInd[2]);
    SQLRETURN rc;
    while (SqlSucceeded(rc = stmt.Fetch()))
        if (arInd[0] != SQL_NULL_DATA && arInd[1] != SQL_NULL_DATA && arInd[2] != SQL_NULL_DATA)
            pOut->push_back(run);
    // A failed fetch ends the loop with rc other than SQL_NO_DATA, so false is returned and rows
    // already appended stay.
    return rc == SQL_NO_DATA;
}
