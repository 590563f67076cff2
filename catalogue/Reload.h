// The catalogue in use, replaced whole by a reload: on SIGHUP and every
// CATALOGUEREFRESH seconds the STATIONS setting and the database are read
// into a new catalogue, which replaces the one in use only when it was read
// without a failed statement. A reply copies the catalogue in use when it
// starts and keeps its copy to the end, so a reload never changes a reply
// in flight. Every reload logs what changed, or why it kept the old one (a
// timed reload that changed nothing logs nothing; one on SIGHUP always logs);
// a reload that succeeds logs the warnings of the list that have changed
// since the last load (ReportChangedStationLines).
//
// Thread-safety: CatalogueInUse and CatalogueReload may be called from any
// thread; CatalogueStartRefresh once, from the main thread, before other
// threads exist.
#ifndef RR_CATALOGUE_RELOAD_H
#define RR_CATALOGUE_RELOAD_H

#include <memory>
#include <string>

#include "catalogue/StaInfo.h"

// The catalogue in use (hDBC and data folder set); never null after
// CatalogueStartRefresh. Before it, the global Stations is not in use here.
std::shared_ptr<const CStaInfo> CatalogueInUse();

// Puts cat in use (start-up; tests). cat must have its hDBC set.
void CatalogueInstall(std::shared_ptr<const CStaInfo> cat);

// Reads a new catalogue into place of the one in use. pszList: the station
// list (null: the STATIONS setting). True with what changed in *pstrWhat
// ("no change", or "stations added: A, B; channels removed: C.HHZ; ...");
// false, the old catalogue kept, with why in *pstrWhat.
bool CatalogueReload(const char* pszList, std::string* pstrWhat);

// What differs between two catalogues, by station and "STA.CHN" names.
std::string CatalogueDifference(const CStaInfo& before, const CStaInfo& after);

// Puts Stations (filled by LoadStationsList) in use, reads the
// CATALOGUEREFRESH setting and starts the thread that reloads on SIGHUP and
// every that many seconds (0: on SIGHUP only). False, with a line logged,
// when the setting is not a whole number in its range.
bool CatalogueStartRefresh();

#endif
