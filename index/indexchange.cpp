/*
 * Decides whether a source must be indexed again by comparing a fresh plan, or its converted
 * outputs, with the rows the database already holds. IndexMTime supplies the modification times
 * for that comparison.
 */
#include "index/indexchange.h"

#include <sys/stat.h>

#include <cmath>
#include <set>

bool IndexSameRows(const std::vector<IndexRow>& arOld, const std::vector<IndexRow>& arNew)
{
    if (arOld.size() != arNew.size()) return false;
    for (std::size_t i = 0; i < arOld.size(); ++i) {
        const IndexRow &a = arOld[i], &b = arNew[i];
        // Codes, datatype, foff and cpath must match exactly, and only the three doubles get the
        // tolerance. Order counts, so the same rows in another order are a change.
        if (a.strNet != b.strNet || a.strSta != b.strSta || a.strLoc != b.strLoc || a.strChan != b.strChan ||
            a.nDataType != b.nDataType || a.nFoff != b.nFoff || a.strCPath != b.strCPath ||
            std::fabs(a.dTBegin - b.dTBegin) > kIndexSameTimeS ||
            std::fabs(a.dTQty - b.dTQty) > kIndexSameTimeS || std::fabs(a.dSpS - b.dSpS) > kIndexSameTimeS)
            return false;
    }
    return true;
}

// Old outputs mean the file was converted before and is now indexed in
// place: their rows and files must go, so the plan is a change.
bool IndexPlanUnchanged(const IndexPlan& plan, const std::vector<std::string>& arOldOutputs,
                        const std::vector<IndexRow>& arOldRows)
{
    return plan.arFiles.empty() && arOldOutputs.empty() && IndexSameRows(arOldRows, plan.arRows);
}

bool IndexOutputsCurrent(const std::string& strCPath, double dSourceMTime,
                         const std::vector<IndexOutputFile>& arOutputs, const std::vector<IndexRow>& arRows)
{
    if (arOutputs.empty()) return false;
    std::set<std::string> indexed;
    for (const IndexRow& r : arRows) indexed.insert(r.strCPath);
    // A row naming the source itself means it is indexed in place, so its converted outputs do not
    // count as current.
    if (indexed.count(strCPath) != 0) return false;
    for (const IndexOutputFile& f : arOutputs)
        if (f.dMTime < dSourceMTime || indexed.count(f.strCPath) == 0) return false;
    return true;
}

double IndexMTime(const std::string& strPath)
{
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0) return -1.0;
    return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9;
}
