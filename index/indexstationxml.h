// rurerorov-index --stationxml FILE|DIR: a network's StationXML into the
// database, so that both faces serve what the network keeps. Per file, in
// one transaction:
//   staepoch, chanepoch  the rows of every (network, station) the file
//                        holds, and every row loaded from this file before,
//                        are replaced by the file's epochs: reloading a
//                        changed file changes what is served, and a station
//                        taken out of the file goes with it
//   site                 network, station, coordinates and site name of the
//                        station epoch in force now, else of the latest one
//   sitechan             a row for each channel the archive does not list
//                        yet, at the latest epoch's rate; an existing row
//                        keeps the rate its data were indexed at
//   filelist             calib and calper of the channel's runs whose first
//                        sample lies in an epoch with a calibration
//                        (formats/calibration.h: inputs m, m/s, m/s**2)
// Runs indexed later take the calibration of the epoch they begin in
// (IndexCalibrateRuns, called by CIndexDb as it writes a file's rows).
//
// Thread-safety: one thread, on the indexer's one connection (auto-commit
// off); prints its own lines.
#ifndef RR_INDEX_INDEXSTATIONXML_H
#define RR_INDEX_INDEXSTATIONXML_H

#include <string>

#include "index/indexsource.h"

// Loads strPath: one file, or every *.xml of a folder (in name order; one
// that is not a regular file is reported and skipped, never opened). One
// line per file on standard output, "PATH: N station(s), M channel(s), K
// channel epoch(s) loaded", or on standard error why it was refused (not
// StationXML, unreadable, a date that does not read; named by its path).
// Returns kIndexExitOk, kIndexExitBadFiles when some file was refused (the
// others are loaded), or kIndexExitDatabase when a transaction failed (it
// stops there; that file's changes are rolled back).
int IndexStationXml(const std::string& strPath, void* hDBC);

// Inside the caller's transaction, after the plan's rows are written: sets
// calib and calper of those rows whose tbegin lies in a chanepoch row of
// their channel that has a calibration; other rows keep theirs. False with
// the driver's message in *pstrWhy.
bool IndexCalibrateRuns(void* hDBC, const IndexPlan& plan, std::string* pstrWhy);

#endif
