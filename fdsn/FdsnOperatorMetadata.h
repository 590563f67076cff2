// Operator metadata: the StationXML files an observatory keeps (full
// responses, orientations, site names, real epochs), read once at start
// from the folder the STATIONXML setting names. For a channel the servers
// offer, each operator epoch of the same network, station, location and
// channel that meets the request's window is served in place of the
// derived one: its epoch, Azimuth, Dip and Response, and its station's site
// name. What the servers offer stays the list of what exists: a channel
// found only in the files is never listed.
//
// The files are read by the one StationXML reader (formats/stationxml.h),
// which the indexer loads them with too. A Response is served as written,
// with the namespace declarations it needs. Thread-safety: loaded on the
// main thread before the HTTP daemon starts, read-only afterwards.
#ifndef RR_FDSN_FDSNOPERATORMETADATA_H
#define RR_FDSN_FDSNOPERATORMETADATA_H

#include <string>
#include <vector>

#include "client/xferclient.h"

// One Channel element of an operator file.
struct FdsnOperatorEpoch {
    std::string strNet, strSta, strLoc, strCha;
    double dBeg, dEnd;               // epoch seconds UTC; dEnd is +infinity when open
    std::string strAzimuth, strDip;  // element text; empty when absent
    std::string strResponseXml;      // the <Response> element, or empty
    std::string strSiteName;         // its station's Site/Name
    // InstrumentSensitivity, when given.
    bool bSensitivity = false;
    double dSensValue = 0, dSensFrequencyHz = 0;
    std::string strSensUnits;  // InputUnits/Name as written, e.g. "M/S"
};

class CFdsnOperatorMetadata {
   public:
    // Reads every *.xml file of strDir; one that is not a regular file (a
    // FIFO, a folder, a device) is skipped with a warning line. Entities the
    // files declare are replaced by their text. Returns an empty string,
    // else what failed: the folder, or the file that cannot be read, is not
    // StationXML or has a date that does not read.
    std::string Load(const std::string& strDir);

    // The epochs of the channel that meet [dBeg, dEnd], earliest first.
    std::vector<const FdsnOperatorEpoch*> Find(const std::string& strNet, const std::string& strSta,
                                               const std::string& strLoc, const std::string& strCha,
                                               double dBeg, double dEnd) const;
    // The site name of the station, or empty.
    std::string SiteName(const std::string& strNet, const std::string& strSta) const;

    const std::vector<FdsnOperatorEpoch>& Epochs() const { return arEpochs; }

   private:
    std::vector<FdsnOperatorEpoch> arEpochs;
};

// One line for each operator epoch whose sensitivity disagrees with the
// calib of the servers' channel by more than 1 % (compared in counts per
// metre of displacement at the calib frequency, a velocity or acceleration
// sensitivity taken as flat there; units as formats/calibration.h reads
// them, in either case; other units are not compared). A configuration
// channel stands for the operator's channel its xfer names give
// (catalogue/XferNames.h, a station without a network taken as strNet's);
// of a channel with data only the epoch in force at its first sample is
// compared, as calib is its first run's. Each epoch is named at most once.
std::vector<std::string> FdsnCheckSensitivities(const CFdsnOperatorMetadata& meta, const XferConfig& cnf,
                                                const std::string& strNet);

#endif
