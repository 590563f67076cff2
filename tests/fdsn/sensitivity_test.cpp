// The start-up check of the operator's StationXML against the servers'
// calib: one line for each epoch whose sensitivity disagrees by more than
// 1 %, compared in counts per metre of displacement at calib's frequency,
// unit names in either case, channels named as the servers name them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fdsn/FdsnOperatorMetadata.h"
#include "fixtures/db/TempDir.h"
#include "formats/timetext.h"

namespace {

const double kTwoPi = 2 * 3.14159265358979323846;

struct Case {
    const char* pszChan;
    const char* pszLoc;
    double dCalib;   // nm per count
    double dCalper;  // seconds; 0 for none (1 Hz)
    const char* pszUnits;
    double dValue;  // the operator's sensitivity in its units
    bool bReported;
};

// 1e9 / calib counts per metre, given as displacement, velocity or
// acceleration sensitivity at the calib's frequency, off by a share.
const Case kCases[] = {
    {"HHZ", "", 1.0, 1.0, "m", 1e9, false},
    {"HHN", "", 1.0, 1.0, "M", 1.02e9, true},  // upper case is compared
    {"HHE", "", 1.0, 1.0, "M/S", 1e9 / kTwoPi, false},
    {"BHZ", "", 2.0, 0.0, "m/s**2", 1.005 * 5e8 / (kTwoPi * kTwoPi), false},  // no calper: 1 Hz
    {"BH1", "", 2.0, 0.0, "M/S**2", 2 * 5e8 / (kTwoPi * kTwoPi), true},
    {"BHN", "", 2.0, 0.5, "m/s", 5e8 / kTwoPi, true},  // right only at 1 Hz, not 2
    {"BHE", "", 1.0, 1.0, "count", 5.0, false},        // units not compared
    {"LHZ", "", 0.0, 1.0, "m", 5.0, false},            // no calib to compare with
    {"LH1", "00", 1.0, 1.0, "m", 2e9, true},           // at 00 only: named LH1 on the wire
};

std::string ChannelXml(const std::string& strChan, const std::string& strLoc, const std::string& strBeg,
                       const std::string& strEnd, const std::string& strUnits, double dValue)
{
    return "<Channel code=\"" + strChan + "\" locationCode=\"" + strLoc + "\" startDate=\"" + strBeg + "\"" +
           (strEnd.empty() ? "" : " endDate=\"" + strEnd + "\"") +
           "><Response><InstrumentSensitivity><Value>" + std::to_string(dValue) +
           "</Value><Frequency>1</Frequency><InputUnits><Name>" + strUnits +
           "</Name></InputUnits></InstrumentSensitivity></Response></Channel>";
}

std::string Document(const std::string& strChannels)
{
    return "<?xml version=\"1.0\"?><FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" "
           "schemaVersion=\"1.2\"><Network code=\"XX\"><Station code=\"RRA\">" +
           strChannels + "</Station></Network></FDSNStationXML>\n";
}

XferChannel Channel(const std::string& strName, double dCalib, double dCalper, double dBeg = 0)
{
    XferChannel chn{};
    chn.strName = strName;
    chn.dCalib = dCalib;
    chn.dCalper = dCalper;
    chn.dBeg = dBeg;
    chn.dEnd = dBeg > 0 ? dBeg + 3600 : 0;
    return chn;
}

std::vector<std::string> Check(const std::string& strXml, const XferConfig& cnf, const std::string& strNet)
{
    CTempDir dir;
    dir.WriteFile("operator.xml", std::vector<unsigned char>(strXml.begin(), strXml.end()));
    CFdsnOperatorMetadata meta;
    EXPECT_EQ(meta.Load(dir.Path()), "");
    return FdsnCheckSensitivities(meta, cnf, strNet);
}

std::string Joined(const std::vector<std::string>& ar)
{
    std::string str;
    for (const std::string& s : ar) str += s + "\n";
    return str;
}

TEST(FdsnSensitivityCheck, NamesEachEpochThatDisagreesWithCalibByMoreThanOnePercent)
{
    std::string strChannels;
    XferConfig cnf{};
    cnf.arStas.resize(1);
    cnf.arStas[0].strName = "RRA";
    for (const Case& c : kCases) {
        strChannels += ChannelXml(c.pszChan, c.pszLoc, "2020-01-01T00:00:00", "", c.pszUnits, c.dValue);
        cnf.arStas[0].arChans.push_back(Channel(c.pszChan, c.dCalib, c.dCalper));
    }
    std::vector<std::string> arLines = Check(Document(strChannels), cnf, "XX");
    const std::string strAll = Joined(arLines);
    std::size_t nReported = 0;
    for (const Case& c : kCases) {
        const std::string strId = std::string("XX.RRA.") + c.pszLoc + "." + c.pszChan + " ";
        EXPECT_EQ(strAll.find(strId) != std::string::npos, c.bReported) << c.pszChan << "\n" << strAll;
        nReported += c.bReported;
    }
    EXPECT_EQ(arLines.size(), nReported) << strAll;
    // The network of the files must be the gateway's: another one matches nothing.
    EXPECT_TRUE(Check(Document(strChannels), cnf, "YY").empty());
}

// A gain changed once: calib is the first run's, so only the epoch in force
// then is compared, and an epoch two configuration channels stand for (a
// station offered by two servers) is named once. A station code of two
// networks arrives as NET.STA.
TEST(FdsnSensitivityCheck, ComparesOnlyTheEpochInForceAtTheFirstRunAndNamesItOnce)
{
    const std::string strXml =
        Document(ChannelXml("EHZ", "", "2020-01-01T00:00:00", "2021-01-01T00:00:00", "m", 1e9) +
                 ChannelXml("EHZ", "", "2021-01-01T00:00:00", "", "m", 2e9));
    double dOld = 0, dNew = 0;
    ASSERT_TRUE(ParseTimeText("2020-06-01", &dOld) && ParseTimeText("2021-06-01", &dNew));
    struct Step {
        double dFirstRun;  // epoch seconds; 0: no data
        std::size_t nLines;
    };
    for (const Step& s : {Step{dOld, 0}, Step{dNew, 1}, Step{0, 1}}) {
        XferConfig cnf{};
        cnf.arStas.resize(2);
        cnf.arStas[0].strName = "RRA";
        cnf.arStas[1].strName = "XX.RRA";
        for (XferStation& sta : cnf.arStas) sta.arChans.push_back(Channel("EHZ", 1.0, 1.0, s.dFirstRun));
        std::vector<std::string> ar = Check(strXml, cnf, "XX");
        ASSERT_EQ(ar.size(), s.nLines) << s.dFirstRun << "\n" << Joined(ar);
        if (s.nLines == 1) {
            EXPECT_NE(ar[0].find("XX.RRA..EHZ from 2021-01-01T00:00:00:"), std::string::npos) << ar[0];
        }
    }
}

}  // namespace
