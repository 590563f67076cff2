/*
 * Reads the operator's StationXML epochs into one flat list, answers lookups over it, and checks
 * its sensitivities against the servers' calib. Load appends one epoch for each channel of each
 * file it reads. Find and SiteName scan that list in full, matching codes exactly.
 * FdsnCheckSensitivities instead matches each configuration channel to operator epochs through the
 * xfer naming rule, case-insensitively, and compares sensitivities in counts per metre.
 */
#include "fdsn/FdsnOperatorMetadata.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "base/Log.h"
#include "catalogue/XferNames.h"
#include "fdsn/FdsnQuery.h"
#include "formats/calibration.h"
#include "formats/stationxml.h"

namespace {

// For example, with a calib sensitivity of 1000 counts/m, a StationXML value more than 10 away
// counts as a disagreement.
const double kMaxDisagreement = 0.01;    // share of the calib's sensitivity
const char* const kIndent = "        ";  // a Response's place in the station reply

FdsnOperatorEpoch EpochOf(const StationXmlStation& sta, const StationXmlChannel& c)
{
    FdsnOperatorEpoch e;
    e.strNet = c.id.strNet;
    e.strSta = c.id.strSta;
    e.strLoc = c.id.strLoc;
    e.strCha = c.id.strCha;
    e.dBeg = c.dBegin;
    // An open end becomes kFdsnTimeMax, so Find's overlap test e.dEnd >= dBeg holds for an open
    // epoch at any later window.
    e.dEnd = c.dEnd == kStationXmlOpenEnd ? kFdsnTimeMax : c.dEnd;
    e.strAzimuth = c.strAzimuth;
    e.strDip = c.strDip;
    // The indent goes once, before the element's text, and a newline is appended; nothing is
    // stored when the channel has no Response.
    if (!c.strResponseXml.empty()) e.strResponseXml = kIndent + c.strResponseXml + "\n";
    e.strSiteName = sta.strSiteName;
    e.bSensitivity = c.bSensitivity;
    e.dSensValue = c.dSensValue;
    e.dSensFrequencyHz = c.dSensFrequencyHz;
    e.strSensUnits = c.strSensUnits;
    return e;
}

// Used only for xfer names, which may differ in case; Find and SiteName compare codes exactly.
bool SameCode(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The operator's epochs of the channel an xfer station and channel name
// stand for, named by the rule the servers name channels by
// (catalogue/XferNames.h) over the operator's channels of that station.
std::vector<const FdsnOperatorEpoch*> EpochsNamed(const CFdsnOperatorMetadata& meta,
                                                  const std::string& strNet, const std::string& strSta,
                                                  const std::string& strXferChan)
{
    // arNamed and arAll are filled in step; the loop below relies on index i of arNamed still
    // matching arAll[i] after XferNameChannels has filled in the names.
    std::vector<XferNamedChannel> arNamed;
    std::vector<const FdsnOperatorEpoch*> arAll;
    for (const FdsnOperatorEpoch& e : meta.Epochs())
        if (SameCode(e.strNet, strNet) && SameCode(e.strSta, strSta)) {
            arNamed.push_back({{e.strNet, e.strSta, e.strLoc, e.strCha}, "", ""});
            arAll.push_back(&e);
        }
    XferNameChannels(arNamed);
    std::vector<const FdsnOperatorEpoch*> ar;
    for (std::size_t i = 0; i < arNamed.size(); ++i)
        if (!arNamed[i].strXferChan.empty() && SameCode(arNamed[i].strXferChan, strXferChan))
            ar.push_back(arAll[i]);
    return ar;
}

std::string Disagreement(const FdsnOperatorEpoch& e, double dSens, double dHz, double dCalibSens)
{
    return "[fdsnws] - " + e.strNet + "." + e.strSta + "." + e.strLoc + "." + e.strCha + " from " +
           FdsnFormatTime(e.dBeg) + ": the StationXML sensitivity is " + std::to_string(dSens) +
           " counts/m at " + std::to_string(dHz) + " Hz, calib gives " + std::to_string(dCalibSens);
}

}  // namespace

std::string CFdsnOperatorMetadata::Load(const std::string& strDir)
{
    std::vector<std::string> arFiles;
    std::string strWhy;
    // A folder that cannot be listed fails the whole load before any epoch is added.
    if (!StationXmlFilesIn(strDir, &arFiles, &strWhy)) return "Error: " + strWhy + ".";
    for (const std::string& strFile : arFiles) {
        std::vector<StationXmlStation> arStations;
        StationXmlRead e = StationXmlReadFile(strFile, &arStations, &strWhy);
        if (e == StationXmlRead::kSkipped) ReportLinef("[fdsnws] - Warning: %s", strWhy.c_str());
        if (e == StationXmlRead::kSkipped) continue;
        // Any read failure other than a skip stops here, but epochs of files read earlier stay in
        // arEpochs.
        if (e != StationXmlRead::kRead) return "Error: " + strWhy + ".";
        for (const StationXmlStation& sta : arStations)
            for (const StationXmlChannel& c : sta.arChans) arEpochs.push_back(EpochOf(sta, c));
    }
    return "";
}

std::vector<const FdsnOperatorEpoch*> CFdsnOperatorMetadata::Find(const std::string& strNet,
                                                                  const std::string& strSta,
                                                                  const std::string& strLoc,
                                                                  const std::string& strCha, double dBeg,
                                                                  double dEnd) const
{
    std::vector<const FdsnOperatorEpoch*> ar;
    for (const FdsnOperatorEpoch& e : arEpochs)
        if (e.strNet == strNet && e.strSta == strSta && e.strLoc == strLoc && e.strCha == strCha &&
            e.dBeg <= dEnd && e.dEnd >= dBeg)
            ar.push_back(&e);
    // std::sort is not stable, so epochs with the same begin come back in no fixed order.
    std::sort(ar.begin(), ar.end(),
              [](const FdsnOperatorEpoch* a, const FdsnOperatorEpoch* b) { return a->dBeg < b->dBeg; });
    return ar;
}

std::string CFdsnOperatorMetadata::SiteName(const std::string& strNet, const std::string& strSta) const
{
    // The first epoch in load order that has a non-empty site name wins.
    for (const FdsnOperatorEpoch& e : arEpochs)
        if (e.strNet == strNet && e.strSta == strSta && !e.strSiteName.empty()) return e.strSiteName;
    return "";
}

// The servers' calib is that of the channel's first run, so only the epoch
// in force at its first sample can truly disagree with it; a later epoch
// with another gain is no fault (every epoch is compared where the channel
// has no data yet). An epoch that stands for several configuration channels
// (two servers offering the same one) is named once.
std::vector<std::string> FdsnCheckSensitivities(const CFdsnOperatorMetadata& meta, const XferConfig& cnf,
                                                const std::string& strNet)
{
    std::vector<std::string> ar;
    std::set<const FdsnOperatorEpoch*> setNamed;
    for (const XferStation& sta : cnf.arStas) {
        std::string strStaNet, strSta;
        XferSplitStationName(sta.strName, &strStaNet, &strSta);
        // A station name without a network part takes the network passed in.
        if (strStaNet.empty()) strStaNet = strNet;
        for (const XferChannel& chn : sta.arChans) {
            double dCalibSens = 0, dHz = 0, dSens = 0;
            // A channel whose calib cannot be turned into a sensitivity is not compared.
            if (!CalibToSensitivity(chn.dCalib, chn.dCalper, &dCalibSens, &dHz)) continue;
            for (const FdsnOperatorEpoch* e : EpochsNamed(meta, strStaNet, strSta, chn.strName)) {
                // A dBeg that is not above zero means the channel has no data, so every epoch
                // counts as in force. Otherwise the end is exclusive: with dBeg 100, an epoch
                // covering [50, 100) is not in force.
                const bool bInForce = !(chn.dBeg > 0.0) || (e->dBeg <= chn.dBeg && chn.dBeg < e->dEnd);
                if (!bInForce || !e->bSensitivity ||
                    !CalibDisplacementSensitivity(e->dSensValue, dHz, e->strSensUnits, &dSens))
                    continue;
                // The set is consulted only once a disagreement is found, so an epoch reached
                // through two configuration channels yields one line. For example, calib 1000 and
                // StationXML 1012 differ by 12, which is above 10.
                if (std::fabs(dSens - dCalibSens) > kMaxDisagreement * dCalibSens &&
                    setNamed.insert(e).second)
                    ar.push_back(Disagreement(*e, dSens, dHz, dCalibSens));
            }
        }
    }
    return ar;
}
