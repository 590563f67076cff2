#include "catalogue/StaInfo.h"

#include "base/Settings.h"
#include "catalogue/Sql.h"

CStaInfo Stations;

namespace {

// A channel name holds at most 14 characters; a longer one arrives cut.
const int kChanNameSize = 15;
// The STATIONS value: one settings line, read into a buffer of this size.
const int kStationsListSize = 512;

bool IsListSeparator(char c)
{
    return c == '\0' || c == ';' || c == ',' || c == ' ';
}

}  // namespace

CStaInfo::CStaInfo() : hDBC(nullptr) {}

CStaInfo::~CStaInfo()
{
    Clear();
}

void CStaInfo::Clear()
{
    while (arStas.GetSize() > 0) {
        CSta* p = arStas[0];
        arStas.RemoveAt(0, 1);
        delete p;
    }
}

CSta* CStaInfo::FindSta(const char* pszName) const
{
    for (int i = 0; i < arStas.GetSize(); i++)
        if (arStas[i]->strSta.CompareNoCase(pszName) == 0) return arStas[i];
    return nullptr;
}

int CStaInfo::AddSta(CString strName)
{
    for (int i = 0; i < arStas.GetSize(); i++)
        if (arStas[i]->strSta.CompareNoCase(strName) == 0) return i;
    return arStas.Add(new CSta(strName));
}

int CStaInfo::AddChan(int nSta, CString strName, double dRate)
{
    CSta* pSta = arStas[nSta];
    pSta->AddChan(strName, dRate);
    return pSta->FindChan(strName);
}

int CStaInfo::FindStaChan(const char* pszSta, const char* pszChan, int& nSta, int& nChan) const
{
    for (int i = 0; i < arStas.GetSize(); i++) {
        if (arStas[i]->strSta.CompareNoCase(pszSta) != 0) continue;
        int j = arStas[i]->FindChan(pszChan);
        if (j < 0) return 0;  // station names are unique: no later match
        nSta = i;
        nChan = j;
        return 1;
    }
    return 0;
}

CStaInfo& CStaInfo::operator=(CStaInfo const& src)
{
    if (this == &src) return *this;
    strDataDir = src.strDataDir;
    for (int i = 0; i < src.arStas.GetSize(); i++) {
        const CSta* pSrc = src.arStas[i];
        int nSta = AddSta(pSrc->strSta);
        CSta* pSta = arStas[nSta];
        pSta->dLat = pSrc->dLat;
        pSta->dLon = pSrc->dLon;
        pSta->dElev = pSrc->dElev;
        for (int j = 0; j < pSrc->arChans.GetSize(); j++)
            AddChan(nSta, pSrc->arChans[j]->strChan, pSrc->arChans[j]->dSpS);
    }
    return *this;
}

int CStaInfo::LoadChannelsFromDB(CString strName)
{
    int nSta = AddSta(strName);
    arStas[nSta]->LoadStaParamFromDB(hDBC);
    CSqlStatement stmt(hDBC);
    if (!stmt.BindText(strName) || !stmt.Execute("select chan, sps from sitechan where  sta=?")) return 0;
    char szChan[kChanNameSize];
    double dRate = 0.0;
    SQLLEN nChanInd = 0, nRateInd = 0;
    stmt.BindChar(1, szChan, sizeof szChan, &nChanInd);
    stmt.BindDouble(2, &dRate, &nRateInd);
    while (stmt.FetchOk()) {
        if (nChanInd == SQL_NULL_DATA || nRateInd == SQL_NULL_DATA) continue;
        AddChan(nSta, szChan, dRate);
    }
    return 0;
}

int CStaInfo::LoadTimeFromDB(const char* pszSta, const char* pszChan, double& dBeg, double& dEnd)
{
    dBeg = dEnd = 0.0;
    CSqlStatement stmt(hDBC);
    if (!stmt.IsAllocated()) return 0;
    if (!stmt.BindText(pszSta) || !stmt.BindText(pszChan) ||
        !stmt.Execute(
            "select min(tbegin) as tbeg, max(tbegin+tqty) as tend from filelist where  sta=? and ch=?"))
        return 1;
    double dB = 0.0, dE = 0.0;
    SQLLEN nBInd = 0, nEInd = 0;
    stmt.BindDouble(1, &dB, &nBInd);
    stmt.BindDouble(2, &dE, &nEInd);
    while (stmt.FetchOk()) {
        if (nBInd == SQL_NULL_DATA || nEInd == SQL_NULL_DATA) continue;
        dBeg = dB;
        dEnd = dE;
    }
    return 1;
}

void CStaInfo::LoadTimeFromDB()
{
    for (int i = 0; i < arStas.GetSize(); i++) {
        CSta* pSta = arStas[i];
        for (int j = 0; j < pSta->arChans.GetSize(); j++) {
            CChanInfo* pChan = pSta->arChans[j];
            double dBeg = 0.0, dEnd = 0.0;
            if (LoadTimeFromDB(pSta->strSta, pChan->strChan, dBeg, dEnd) == 0) continue;
            pChan->dTBeg = dBeg;
            pChan->dTEnd = dEnd;
        }
    }
}

double CStaInfo::GetSpS(const char* pszSta, const char* pszChan)
{
    CSqlStatement stmt(hDBC);
    if (!stmt.BindText(pszSta) || !stmt.BindText(pszChan) ||
        !stmt.Execute("select sps from sitechan where  sta=? and chan=?"))
        return 0.0;
    double dRate = 0.0;
    SQLLEN nInd = 0;
    stmt.BindDouble(1, &dRate, &nInd);
    if (stmt.Fetch() != SQL_SUCCESS || nInd == SQL_NULL_DATA) return 0.0;
    return dRate;
}

void LoadStationsFromList(CStaInfo& cat, const char* pszList)
{
    char szToken[kStationsListSize];
    int nLen = 0;
    for (const char* p = pszList;; p++) {
        if (!IsListSeparator(*p)) {
            if (nLen < kStationsListSize - 1) szToken[nLen++] = *p;
        } else if (nLen > 0) {
            szToken[nLen] = '\0';
            cat.LoadChannelsFromDB(szToken);
            nLen = 0;
        }
        if (*p == '\0') break;
    }
}

void LoadStationsList()
{
    char szList[kStationsListSize] = {0};
    ReadSetting(kSetStations, szList, sizeof szList);
    LoadStationsFromList(Stations, szList);
}
