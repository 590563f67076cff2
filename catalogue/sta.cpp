#include "catalogue/sta.h"

#include "db/Sql.h"
#include "db/db.h"

CSta::CSta() : dLat(0.0), dLon(0.0), dElev(0.0) {}

CSta::CSta(CString strName)
    : strSta(strName), strCode(strName.pszBuffer ? strName.pszBuffer : ""), dLat(0.0), dLon(0.0), dElev(0.0)
{
}

CSta::~CSta()
{
    while (arChans.GetSize() > 0) {
        CChanInfo* p = arChans[0];
        arChans.RemoveAt(0, 1);
        delete p;
    }
}

int CSta::FindChan(const char* pszName) const
{
    for (int i = 0; i < arChans.GetSize(); i++)
        if (arChans[i]->strChan.CompareNoCase(pszName) == 0) return i;
    return -1;
}

void CSta::AddChan(CString strName, double dRate)
{
    if (FindChan(strName) < 0) arChans.Add(new CChanInfo(strName, dRate));
}

void CSta::AddChan(CString strName, double dRate, const std::string& strLoc, const std::string& strCode)
{
    if (FindChan(strName) >= 0) return;
    CChanInfo* pChan = new CChanInfo(strName, dRate);
    pChan->strLoc = strLoc;
    pChan->strCode = strCode;
    arChans.Add(pChan);
}

SeedId CSta::SeedIdOf(const CChanInfo& chan) const
{
    return SeedId{strNet, strCode, chan.strLoc, chan.strCode};
}

namespace {

// A station without a network code takes the first row of its code, as an
// older database is read; one with a code takes its network's row, or else
// a row that names no network.
const char* const kSiteQuery = "select lat, lon, elev from site where  sta=?";
const char* const kSiteOfNetQuery =
    "select lat, lon, elev from site where sta=? and (net=? or net='')"
    " order by case when net='' then 1 else 0 end";

}  // namespace

int CSta::LoadStaParamFromDB(void* hDBC)
{
    CSqlStatement stmt(hDBC);
    const bool bNet = DatabaseHasSeedColumns() && !strNet.empty();
    if (!stmt.BindText(strCode.c_str()) || (bNet && !stmt.BindText(strNet.c_str())) ||
        !stmt.Execute(bNet ? kSiteOfNetQuery : kSiteQuery))
        return -1;
    // Fetched into locals so that a NULL column leaves its field as it was.
    double ar[3] = {0.0, 0.0, 0.0};
    SQLLEN arInd[3];
    for (int i = 0; i < 3; i++) stmt.BindDouble(i + 1, &ar[i], &arInd[i]);
    if (!stmt.FetchOk()) return -1;
    double* arFields[3] = {&dLat, &dLon, &dElev};
    for (int i = 0; i < 3; i++)
        if (arInd[i] != SQL_NULL_DATA) *arFields[i] = ar[i];
    return 0;
}
