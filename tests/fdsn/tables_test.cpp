// The gateway's two tables, of request parameters and of settings, against
// the operators' document and the WADL the services publish.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fdsn/FdsnParams.h"
#include "fdsn/FdsnSettings.h"
#include "fdsn/FdsnWadl.h"
#include "fixtures/db/TempDir.h"

namespace {

const FdsnService kServices[] = {FdsnService::kDataselect, FdsnService::kStation, FdsnService::kAvailability};

std::vector<std::string> DocLines()
{
    std::ifstream in(std::string(RR_SOURCE_DIR) + "/docs/operations.md");
    EXPECT_TRUE(in) << "docs/operations.md";
    std::vector<std::string> ar;
    for (std::string str; std::getline(in, str);) ar.push_back(str);
    return ar;
}

std::string Code(const char* psz)
{
    return *psz ? std::string("`") + psz + "`" : "";
}

// "dataselect station" for the services of a row.
std::string ServicesText(int nServices)
{
    std::string str;
    for (FdsnService svc : kServices)
        if (nServices & FdsnServiceBit(svc))
            str += std::string(str.empty() ? "" : " ") + FdsnServiceName(svc);
    return str;
}

// "`a`, `b`" for "a|b".
std::string OptionsText(const std::string& strOptions)
{
    std::string str = "`";
    for (char c : strOptions) str += c == '|' ? std::string("`, `") : std::string(1, c);
    return str + "`";
}

std::vector<std::string> Options(const std::string& strOptions)
{
    std::vector<std::string> ar;
    std::istringstream in(strOptions);
    for (std::string str; std::getline(in, str, '|');) ar.push_back(str);
    return ar;
}

// The docs' parameter table lists the same rows, in order, with the same
// short names, services and fixed values.
TEST(FdsnTables, ParameterTableMatchesTheOperatorsDocument)
{
    std::size_t nRow = 0;
    for (const std::string& strLine : DocLines()) {
        if (nRow == kFdsnParamCount) break;
        const FdsnParamDef& def = kFdsnParams[nRow];
        std::string strWant = "| " + Code(def.pszName) + " |" +
                              (*def.pszAlias ? " " + Code(def.pszAlias) + " |" : " |") + " " +
                              ServicesText(def.nServices) + " |";
        if (*def.pszOptions) strWant += " " + OptionsText(def.pszOptions) + " |";
        if (strLine.rfind(strWant, 0) == 0) nRow++;
    }
    EXPECT_EQ(nRow, kFdsnParamCount) << "row not found in order: " << kFdsnParams[nRow].pszName;
}

TEST(FdsnTables, SettingsTableMatchesTheOperatorsDocument)
{
    int nRow = 0;
    for (const std::string& strLine : DocLines()) {
        if (nRow == kFdsnSettingCount) break;
        const FdsnSettingDef& def = kFdsnSettings[nRow];
        std::string strWant = "| " + Code(def.pszSection) + " | " + Code(def.pszKey) + " | " +
                              (*def.pszDefault ? Code(def.pszDefault) : "empty") + " |";
        if (strLine.rfind(strWant, 0) == 0) nRow++;
    }
    EXPECT_EQ(nRow, kFdsnSettingCount) << "row not found in order: " << kFdsnSettings[nRow].pszKey;
}

// Every parameter and every value the WADL offers is one the parser takes,
// and the WADL names every parameter the parser takes.
TEST(FdsnTables, WadlOffersExactlyWhatTheParserAccepts)
{
    for (FdsnService svc : kServices) {
        // Every resource takes the same parameters: the first one's are counted.
        std::string strAll = FdsnWadl(svc, "http://h");
        std::string strWadl = strAll.substr(0, strAll.find("</resource>"));
        std::size_t nParams = 0;
        for (std::size_t nPos = 0; (nPos = strWadl.find("<param name=\"", nPos)) != std::string::npos;) {
            nPos += 13;
            std::string strName = strWadl.substr(nPos, strWadl.find('"', nPos) - nPos);
            ++nParams;
            const FdsnParamDef* pDef = FdsnFindParam(svc, strName);
            ASSERT_NE(pDef, nullptr) << FdsnServiceName(svc) << " " << strName;
            for (const std::string& strValue : Options(pDef->pszOptions)) {
                FdsnArgs args = {{strName, strValue}};
                if (svc == FdsnService::kDataselect) {
                    args.push_back({"start", "2024-01-01"});
                    args.push_back({"end", "2024-01-02"});
                }
                CFdsnQuery q;
                EXPECT_EQ(FdsnParseArgs(svc, args, &q), "") << FdsnServiceName(svc) << " " << strName;
                EXPECT_NE(strWadl.find("<option value=\"" + strValue + "\"/>"), std::string::npos)
                    << strValue;
            }
        }
        std::size_t nTaken = 0;
        for (std::size_t k = 0; k < kFdsnParamCount; ++k)
            nTaken += (kFdsnParams[k].nServices & FdsnServiceBit(svc)) != 0 && !*kFdsnParams[k].pszRefused;
        EXPECT_EQ(nParams, nTaken) << FdsnServiceName(svc);
    }
    // A parameter that cannot be honoured is refused whatever its value, saying why.
    for (std::size_t k = 0; k < kFdsnParamCount; ++k) {
        const FdsnParamDef& def = kFdsnParams[k];
        if (!*def.pszRefused) continue;
        FdsnService svc = (def.nServices & kFdsnSt) ? FdsnService::kStation : FdsnService::kAvailability;
        CFdsnQuery q;
        EXPECT_EQ(FdsnParseArgs(svc, {{def.pszName, "x"}}, &q), def.pszRefused);
        EXPECT_EQ(FdsnWadl(svc, "").find(std::string("name=\"") + def.pszName + "\""), std::string::npos);
    }
    // The value that once was taken by the parser and missing from the WADL.
    EXPECT_NE(FdsnWadl(FdsnService::kDataselect, "").find("<option value=\"*\"/>"), std::string::npos);
}

TEST(FdsnTables, SettingsTakeTheirDefaultsAndRefuseValuesOutsideTheirRange)
{
    CTempDir dir;
    std::string strIni = dir.Path() + "/gw.ini";
    std::ofstream(strIni) << "[FDSNWS]\nPORT=\n";
    CFdsnSettings set;
    ASSERT_EQ(FdsnReadSettings(strIni.c_str(), &set), "");
    EXPECT_EQ(set.nPort, 8080);
    EXPECT_EQ(set.strNetwork, "XX");
    ASSERT_EQ(set.arUpstreams.size(), 1u);
    EXPECT_EQ(set.arUpstreams[0].nPort, 14002);
    EXPECT_EQ(set.dMaxSamples, 1e8);
    EXPECT_EQ(set.nConfigCacheMs, 1000);
    const char* arBad[][2] = {
        {"PORT=0", "PORT"},
        {"PORT=80.5", "PORT"},
        {"NETWORK=ABC", "NETWORK"},
        {"UPSTREAM=h:0", "UPSTREAM"},
        {"MAXSAMPLES=0", "MAXSAMPLES"},
        {"CONFIGCACHE=-1", "CONFIGCACHE"},
        {"CONNECTIONS=70000", "CONNECTIONS"},
        {"PORT=0x1F90", "PORT"},
        {"MAXSAMPLES=inf", "MAXSAMPLES"},
        {"STREAMS=8 streams", "STREAMS"},
    };
    std::ofstream(strIni) << "[FDSNWS]\nPORT= 8081\t\n";
    ASSERT_EQ(FdsnReadSettings(strIni.c_str(), &set), "");
    EXPECT_EQ(set.nPort, 8081);  // blanks around a number, as the server takes them
    for (const auto& c : arBad) {
        std::ofstream(strIni) << "[FDSNWS]\n" << c[0] << "\n";
        EXPECT_EQ(FdsnReadSettings(strIni.c_str(), &set),
                  std::string("Error: bad value of ") + c[1] + " in " + strIni + ".")
            << c[0];
    }
}

// The gateway names the keys it does not read where they stand, its own
// table's and the server's alike; a file shared with the server passes.
TEST(FdsnTables, SettingsKeysNotReadAreNamedAndTheServersPass)
{
    CTempDir dir;
    std::string strIni = dir.Path() + "/gw.ini";
    std::ofstream(strIni) << "[FDSNWS]\nPROT=1\n[DB]\nSTREAMS=4\nDSN=\n[RUREROROV]\nPORT=14002\n";
    CFdsnSettings set;
    testing::internal::CaptureStdout();
    EXPECT_EQ(FdsnReadSettings(strIni.c_str(), &set), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "settings: " + strIni + " [FDSNWS] PROT is not a setting\n" + "settings: " + strIni +
                  " [DB] STREAMS is not read there (STREAMS is read in [FDSNWS])\n");
}

}  // namespace
