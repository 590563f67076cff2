#include "catalogue/SpanCache.h"

#include <map>
#include <mutex>

#include "catalogue/sta.h"
#include "db/Sql.h"

namespace {

const SQLSMALLINT kDbmsNameSize = 64;
const SQLLEN kStampSize = 256;

// NULL (no stamp) on a standby, where the log position is not this
// server's; the insert position, not the write position, so that a commit
// not yet written out still moves it.
const char* const kStampQuery =
    "select current_database() || ' ' || coalesce(inet_server_port(), 0) || ' ' ||"
    " pg_postmaster_start_time() || ' ' ||"
    " (case when pg_is_in_recovery() then null else pg_current_wal_insert_lsn() end)";

struct SpanFields {
    double dTBeg, dTEnd, dCalib, dCalper;
    bool bCalib;
};

struct Store {
    std::mutex mutex;
    void* hDBC = nullptr;
    std::string strStamp;
    std::map<std::string, SpanFields> spans;  // by KeyOf
};

Store& TheStore()
{
    static Store store;
    return store;
}

// The wire names and the codes: the same wire name may stand for another
// channel after a reload (a second network taking a station code).
std::string KeyOf(const CSta& sta, const CChanInfo& chan)
{
    return std::string(sta.strSta) + '\n' + static_cast<const char*>(chan.strChan) + '\n' +
           SeedIdText(sta.SeedIdOf(chan));
}

}  // namespace

bool ReadChangeStamp(void* hDBC, std::string* pStamp)
{
    CSqlStatement stmt(hDBC);
    char szDbms[kDbmsNameSize];
    if (!stmt.DbmsName(szDbms, sizeof szDbms) || std::string(szDbms) != "PostgreSQL") return false;
    if (!stmt.Execute(kStampQuery)) return false;
    char szStamp[kStampSize];
    SQLLEN nInd = 0;
    stmt.BindChar(1, szStamp, sizeof szStamp, &nInd);
    if (!stmt.FetchOk() || nInd == SQL_NULL_DATA || nInd >= kStampSize) return false;
    *pStamp = szStamp;
    return true;
}

bool SpanCacheFill(void* hDBC, const std::string& strStamp, CStaInfo& cat, int nStations)
{
    nStations = cat.FirstStations(nStations);
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.hDBC != hDBC || s.strStamp != strStamp) return false;
    for (int i = 0; i < nStations; i++) {
        CSta* pSta = cat.arStas[i];
        for (int j = 0; j < pSta->arChans.GetSize(); j++) {
            CChanInfo* pChan = pSta->arChans[j];
            auto it = s.spans.find(KeyOf(*pSta, *pChan));
            if (it == s.spans.end()) return false;
            const SpanFields& f = it->second;
            pChan->dTBeg = f.dTBeg;
            pChan->dTEnd = f.dTEnd;
            pChan->dCalib = f.dCalib;
            pChan->dCalper = f.dCalper;
            pChan->bCalib = f.bCalib;
        }
    }
    return true;
}

void SpanCacheStore(void* hDBC, const std::string& strStamp, const CStaInfo& cat, int nStations)
{
    nStations = cat.FirstStations(nStations);
    std::map<std::string, SpanFields> spans;
    for (int i = 0; i < nStations; i++) {
        const CSta* pSta = cat.arStas[i];
        for (int j = 0; j < pSta->arChans.GetSize(); j++) {
            const CChanInfo* pChan = pSta->arChans[j];
            spans[KeyOf(*pSta, *pChan)] = {pChan->dTBeg, pChan->dTEnd, pChan->dCalib, pChan->dCalper,
                                           pChan->bCalib};
        }
    }
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hDBC = hDBC;
    s.strStamp = strStamp;
    s.spans.swap(spans);
}
