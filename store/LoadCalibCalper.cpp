#include "store/LoadCalibCalper.h"

#include "store/FileIndexQuery.h"

namespace {

// Only the earliest run counts. Without the limit a driver may fetch every
// run of the window before handing over the first: the configuration reply
// asks over a channel's whole span, which is its whole history.
const char* const kCalibQuery = "select calib, calper from filelist " RR_FILE_WINDOW_SQL " limit 1";
const char* const kCalibSeedQuery = "select calib, calper from filelist " RR_FILE_WINDOW_SEED_SQL " limit 1";

}  // namespace

void LoadCalibCalper(void* hDBC, const SeedId& id, double t1, double t2, double& calib, double& calper)
{
    calib = calper = 1.0;
    CSqlStatement stmt(hDBC);
    if (!BindFileWindow(stmt, id, t1, t2) || !stmt.Execute(FileWindowSql(kCalibQuery, kCalibSeedQuery)))
        return;
    double dCalib = 0.0, dCalper = 0.0;
    SQLLEN nCalibInd = 0, nCalperInd = 0;
    stmt.BindDouble(1, &dCalib, &nCalibInd);
    stmt.BindDouble(2, &dCalper, &nCalperInd);
    if (!stmt.FetchOk() || nCalibInd == SQL_NULL_DATA || nCalperInd == SQL_NULL_DATA) return;
    calib = dCalib;
    calper = dCalper;
}
