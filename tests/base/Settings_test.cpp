#include "base/Settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/db/TempDir.h"

namespace {

std::string WriteIni(const CTempDir& dir, const std::string& sBody)
{
    std::string sPath = dir.Path() + "/rurerorov.ini";
    std::ofstream(sPath, std::ios::binary) << sBody;
    return sPath;
}

}  // namespace

// Keys added since the first version stay inside their own section; the
// first version's keys keep its search past later sections.
TEST(SettingsTable, NewKeysAreReadOnlyInTheirOwnSection)
{
    CTempDir dir;
    std::string sIni = WriteIni(dir,
                                "[RUREROROV]\n[OTHER]\nPORT=15000\nACCEPTWAIT=7\nLOG=far\n"
                                "[DB]\n[MORE]\nDSN=elsewhere\n");
    int nPort = -1, nWait = -1;
    EXPECT_EQ(ReadNumberSetting(kSetPort, &nPort, sIni.c_str()), 1);
    EXPECT_EQ(nPort, 14002);
    EXPECT_EQ(ReadNumberSetting(kSetAcceptWait, &nWait, sIni.c_str()), 1);
    EXPECT_EQ(nWait, 1000);
    char szValue[64];
    EXPECT_EQ(ReadSetting(kSetDbDsn, szValue, sizeof szValue, sIni.c_str()), 0);
    EXPECT_STREQ(szValue, "fvklztig");
    EXPECT_EQ(ReadSetting(kSetLog, szValue, sizeof szValue, sIni.c_str()), 1);
    EXPECT_STREQ(szValue, "far");
}

TEST(SettingsTable, NumbersOutsideTheirRangeAreRefused)
{
    struct Case {
        const char* pszBody;
        int nResult;
        int nPort;
    } cases[] = {
        {"", 1, 14002},      {"PORT=\n", 1, 14002},   {"PORT= 80 \n", 1, 80},
        {"PORT=0\n", 0, -1}, {"PORT=65536\n", 0, -1}, {"PORT=8x\n", 0, -1},
    };
    CTempDir dir;
    for (const Case& c : cases) {
        std::string sIni = WriteIni(dir, std::string("[RUREROROV]\n") + c.pszBody);
        int nPort = -1;
        EXPECT_EQ(ReadNumberSetting(kSetPort, &nPort, sIni.c_str()), c.nResult) << c.pszBody;
        EXPECT_EQ(nPort, c.nPort) << c.pszBody;
    }
    int nPort = -1;
    EXPECT_EQ(ReadNumberSetting(kSetPort, &nPort, (dir.Path() + "/none.ini").c_str()), 0);
}

// The operators' table in docs/settings.md lists the same rows, in order.
TEST(SettingsTable, MatchesTheOperatorsDocument)
{
    std::ifstream in(std::string(RR_SOURCE_DIR) + "/docs/settings.md");
    ASSERT_TRUE(in) << "docs/settings.md";
    std::string sLine;
    int nRow = 0;
    while (std::getline(in, sLine) && nRow < kSettingCount) {
        const SettingDef& def = kSettings[nRow];
        std::string sFile = std::string(def.pszFile);
        std::ostringstream want;
        want << "| `" << sFile << "` | `" << def.pszSection << "` | `" << def.pszKey << "` |";
        if (sLine.rfind(want.str(), 0) == 0) nRow++;
    }
    EXPECT_EQ(nRow, kSettingCount) << "first row not found in order: " << kSettings[nRow].pszKey;
}
