/*
 * Keeps the catalogue in use behind a mutex-guarded shared pointer and swaps in a freshly loaded
 * one on reload. A reload builds the new catalogue on the old one's database handle and data
 * directory, gives up without installing it when the station list or the database cannot be read,
 * and otherwise installs it and describes which stations and channels were added or removed.
 * CatalogueStartRefresh must run first: it installs the process-wide Stations, hooks SIGHUP to a
 * flag, and starts a detached thread that polls that flag and the refresh timer.
 */
#include "catalogue/Reload.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Metrics.h"
#include "base/Settings.h"
#include "db/Sql.h"

namespace {

// The reload thread looks at the signal flag this often.
const long kSignalPollMs = 200;

std::mutex mtxInUse;
// Readers take a copy of this pointer, so a catalogue replaced by a reload lives on until its last
// holder drops it.
std::shared_ptr<const CStaInfo> pInUse;  // under mtxInUse
// Held across a whole reload, so two reloads cannot both start from the same old catalogue and
// have one install overwrite the other's.
std::mutex mtxReload;                    // one reload at a time
// Set only by the signal handler and cleared only by the refresh thread; a handler may write a
// sig_atomic_t and nothing heavier.
volatile sig_atomic_t bHangUp = 0;

// Compared by content in ReloadAndReport, which tells a changed reload from an unchanged one this
// way.
const char* const kNoChange = "no change";  // CatalogueDifference's answer for equal catalogues

void CountReload(const char* pszOutcome)
{
    util_MetricCounter("rurerorov_catalogue_reloads_total",
                       "Catalogue reloads, by outcome (changed, unchanged, failed).",
                       {{"outcome", pszOutcome}})
        .Increment();
}

void OnHangUp(int)
{
    bHangUp = 1;
}

// Station names, or "STA.CHAN" pairs when bChannels; in the channel form, a station without
// channels adds nothing.
std::set<std::string> Names(const CStaInfo& cat, bool bChannels)
{
    std::set<std::string> names;
    for (int i = 0; i < cat.arStas.GetSize(); i++) {
        const CSta* pSta = cat.arStas[i];
        std::string strSta = static_cast<const char*>(pSta->strSta);
        if (!bChannels) names.insert(strSta);
        for (int j = 0; bChannels && j < pSta->arChans.GetSize(); j++)
            names.insert(strSta + "." + static_cast<const char*>(pSta->arChans[j]->strChan));
    }
    return names;
}

// "what: a, b" for the names of a that b lacks, or "".
std::string Missing(const char* pszWhat, const std::set<std::string>& a, const std::set<std::string>& b)
{
    std::string str;
    for (const std::string& s : a)
        if (b.count(s) == 0) str += (str.empty() ? std::string(pszWhat) + ": " : ", ") + s;
    return str;
}

// One reload, counted by its outcome. A timed reload that changed nothing
// leaves no line: once a minute for the life of the server, it would bury
// the lines an operator looks for. One asked for by SIGHUP always answers.
void ReloadAndReport(const char* pszWhy, bool bQuietWhenUnchanged)
{
    std::string strWhat;
    if (!CatalogueReload(nullptr, &strWhat)) {
        CountReload("failed");
        ReportLinef("Catalogue reload (%s) failed, the old one kept: %s", pszWhy, strWhat.c_str());
        return;
    }
    const bool bChanged = strWhat != kNoChange;
    CountReload(bChanged ? "changed" : "unchanged");
    if (bChanged || !bQuietWhenUnchanged) ReportLinef("Catalogue reloaded (%s): %s", pszWhy, strWhat.c_str());
}

void Refresh(long nEveryMs)
{
    long nNextMs = util_MonotonicMs() + nEveryMs;
    for (;;) {
        usleep(kSignalPollMs * 1000);
        // An interval of 0 or less turns the timer off; SIGHUP still triggers reloads.
        bool bTimer = nEveryMs > 0 && util_MonotonicMs() >= nNextMs;
        if (!bHangUp && !bTimer) continue;
        // When SIGHUP and the timer fall together, the reload counts as SIGHUP and so always
        // reports.
        const bool bHangUpSeen = bHangUp;
        const char* pszWhy = bHangUpSeen ? "SIGHUP" : "CATALOGUEREFRESH";
        bHangUp = 0;
        // The timer restarts after every reload, so a SIGHUP also postpones the next timed one by
        // a full interval.
        nNextMs = util_MonotonicMs() + nEveryMs;
        ReloadAndReport(pszWhy, bTimer && !bHangUpSeen);
    }
}

}  // namespace

void CatalogueInstall(std::shared_ptr<const CStaInfo> cat)
{
    std::lock_guard<std::mutex> lock(mtxInUse);
    pInUse = std::move(cat);
}

std::shared_ptr<const CStaInfo> CatalogueInUse()
{
    std::lock_guard<std::mutex> lock(mtxInUse);
    return pInUse;
}

std::string CatalogueDifference(const CStaInfo& before, const CStaInfo& after)
{
    std::set<std::string> stasA = Names(before, false), stasB = Names(after, false);
    std::set<std::string> chansA = Names(before, true), chansB = Names(after, true);
    std::string str;
    for (const std::string& s :
         {Missing("stations added", stasB, stasA), Missing("stations removed", stasA, stasB),
          Missing("channels added", chansB, chansA), Missing("channels removed", chansA, chansB)})
        if (!s.empty()) str += (str.empty() ? "" : "; ") + s;
    // Parts come in the order stations added, removed, channels added, removed, joined by "; ".
    return str.empty() ? kNoChange : str;
}

bool CatalogueReload(const char* pszList, std::string* pstrWhat)
{
    std::lock_guard<std::mutex> lock(mtxReload);
    std::shared_ptr<const CStaInfo> pOld = CatalogueInUse();
    std::string strList;
    // A null list means STATIONS is read from the settings; a given list is used as it is.
    if (pszList == nullptr && !ReadStationsSetting(&strList)) {
        *pstrWhat = "cannot read STATIONS of ./rurerorov.ini";
        return false;
    }
    std::shared_ptr<CStaInfo> pNew(new CStaInfo);
    pNew->SetHDBC(pOld->GetDatabaseHDBC());
    pNew->SetDataDir(pOld->strDataDir);
    // The load returns only lines, so a change in the SQL failure count across it marks a failed
    // read, and the old catalogue stays.
    const unsigned nFailures = SqlFailureCount();
    std::vector<std::string> arLines = LoadStationsFromList(*pNew, pszList ? pszList : strList.c_str());
    for (const std::string& s : UnmatchedStationLines(*pNew)) arLines.push_back(s);
    if (SqlFailureCount() != nFailures) {
        *pstrWhat = "the database could not be read";
        return false;
    }
    // Changed-station lines are reported only once the read has succeeded.
    ReportChangedStationLines(arLines);
    *pstrWhat = CatalogueDifference(*pOld, *pNew);
    CatalogueInstall(pNew);
    return true;
}

bool CatalogueStartRefresh()
{
    // Stations lives as long as the process; the pointer must not free it.
    CatalogueInstall(std::shared_ptr<const CStaInfo>(&Stations, [](const CStaInfo*) {}));
    int nSeconds = 0;
    if (!ReadNumberSetting(kSetCatalogueRefresh, &nSeconds)) {
        // Stations is already installed, but no handler or thread exists, so no reload ever runs.
        ReportLinef("Error: bad value of %s in %s.", kSettings[kSetCatalogueRefresh].pszKey, kServerIni);
        return false;
    }
    struct sigaction sa;
    sa = {};
    sa.sa_handler = OnHangUp;
    sigemptyset(&sa.sa_mask);
    // With SA_RESTART, system calls interrupted by SIGHUP in other threads resume instead of
    // failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &sa, nullptr);
    // Seconds become milliseconds; the thread loops for the life of the process.
    std::thread(Refresh, nSeconds * 1000L).detach();
    return true;
}
