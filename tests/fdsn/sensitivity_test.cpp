// The start-up check of the operator's StationXML against the servers'
// calib: one line for each epoch whose sensitivity disagrees by more than
// 1 %, compared in counts per metre of displacement at calib's frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fdsn/FdsnOperatorMetadata.h"
#include "fixtures/db/TempDir.h"

namespace {

const double kTwoPi = 2 * 3.14159265358979323846;

struct Case {
    const char* pszChan;
    double dCalib;   // nm per count
    double dCalper;  // seconds; 0 for none (1 Hz)
    const char* pszUnits;
    double dValue;  // the operator's sensitivity in its units
    bool bReported;
};

// 1e9 / calib counts per metre, given as displacement, velocity or
// acceleration sensitivity at the calib's frequency, off by a share.
const Case kCases[] = {
    {"HHZ", 1.0, 1.0, "m", 1e9, false},
    {"HHN", 1.0, 1.0, "m", 1.02e9, true},
    {"HHE", 1.0, 1.0, "m/s", 1e9 / kTwoPi, false},
    {"BHZ", 2.0, 0.0, "m/s**2", 1.005 * 5e8 / (kTwoPi * kTwoPi), false},  // no calper: 1 Hz
    {"BHN", 2.0, 0.5, "m/s", 5e8 / kTwoPi, true},                         // right only at 1 Hz, not 2
    {"BHE", 1.0, 1.0, "count", 5.0, false},                               // units not compared
    {"LHZ", 0.0, 1.0, "m", 5.0, false},                                   // no calib to compare with
};

std::string ChannelXml(const Case& c)
{
    return std::string("<Channel code=\"") + c.pszChan +
           "\" locationCode=\"\" startDate=\"2020-01-01T00:00:00\"><Response><InstrumentSensitivity><Value>" +
           std::to_string(c.dValue) + "</Value><Frequency>1</Frequency><InputUnits><Name>" + c.pszUnits +
           "</Name></InputUnits></InstrumentSensitivity></Response></Channel>";
}

TEST(FdsnSensitivityCheck, NamesEachEpochThatDisagreesWithCalibByMoreThanOnePercent)
{
    std::string strXml =
        "<?xml version=\"1.0\"?><FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" "
        "schemaVersion=\"1.2\"><Network code=\"XX\"><Station code=\"RRA\">";
    XferConfig cnf{};
    cnf.arStas.resize(1);
    cnf.arStas[0].strName = "RRA";
    for (const Case& c : kCases) {
        strXml += ChannelXml(c);
        XferChannel chn{};
        chn.strName = c.pszChan;
        chn.dCalib = c.dCalib;
        chn.dCalper = c.dCalper;
        cnf.arStas[0].arChans.push_back(chn);
    }
    strXml += "</Station></Network></FDSNStationXML>\n";
    CTempDir dir;
    dir.WriteFile("operator.xml", std::vector<unsigned char>(strXml.begin(), strXml.end()));
    CFdsnOperatorMetadata meta;
    ASSERT_EQ(meta.Load(dir.Path()), "");
    std::vector<std::string> arLines = FdsnCheckSensitivities(meta, cnf, "XX");
    std::string strAll;
    for (const std::string& str : arLines) strAll += str + "\n";
    std::size_t nReported = 0;
    for (const Case& c : kCases) {
        bool bNamed = strAll.find(std::string("XX.RRA..") + c.pszChan + " ") != std::string::npos;
        EXPECT_EQ(bNamed, c.bReported) << c.pszChan << "\n" << strAll;
        nReported += c.bReported;
    }
    EXPECT_EQ(arLines.size(), nReported) << strAll;
    // The network of the files must be the gateway's: another one matches nothing.
    EXPECT_TRUE(FdsnCheckSensitivities(meta, cnf, "YY").empty());
}

}  // namespace
