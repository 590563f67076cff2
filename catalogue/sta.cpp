#include "catalogue/sta.h"

#include "db/Sql.h"

CSta::CSta() : dLat(0.0), dLon(0.0), dElev(0.0) {}

CSta::CSta(CString strName) : strSta(strName), dLat(0.0), dLon(0.0), dElev(0.0) {}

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

int CSta::LoadStaParamFromDB(void* hDBC)
{
    CSqlStatement stmt(hDBC);
    if (!stmt.BindText(strSta) || !stmt.Execute("select lat, lon, elev from site where  sta=?")) return -1;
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
