#include "base/Settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// Every key line the reader would pass over gets one warning naming the
// file, the section and the key; keys read there, comments and the sections
// of other programs get none.
TEST(SettingsCheck, WarnsOfEveryKeyTheReaderPassesOver)
{
    struct Case {
        const char* pszBody;
        const char* pszWarning;  // nullptr: no warning
    } cases[] = {
        {"[RUREROROV]\nPORT=1\nLOG=x\n[DB]\nDSN=d\nUID=u\nPWD=p\n", nullptr},
        {"; note\n\n[RUREROROV]\n  # PROT=1\nPORT=1\r\n", nullptr},
        {"[RUREROROV]\nPROT=1\n", "[RUREROROV] PROT is not a setting"},
        {"[RUREROROV]\nport=1\n",
         "[RUREROROV] port is not a setting (letter case counts: PORT in [RUREROROV])"},
        {"[RUREROROV]\nPORT =1\n", "[RUREROROV] \"PORT \" is not read: a key takes no blank before its '='"},
        {"[RUREROROV]\n PORT=1\n", "[RUREROROV] \" PORT\" is not read"},
        {"[DB]\nPORT=15000\n", "[DB] PORT is not read there (PORT is read in [RUREROROV])"},
        {"PORT=1\n[RUREROROV]\n",
         "(before any section) PORT is not read there (PORT is read in [RUREROROV])"},
        {"[rurerorov]\nPORT=1\n", "[rurerorov] PORT is not read there (PORT is read in [RUREROROV])"},
        {"[RUREROROV]\nPORT=1\nPORT=2\n", "[RUREROROV] PORT is set again; the first one is read"},
        {"[DB]\n[RUREROROV]\n[DB]\nDSN=d\n", "[DB] DSN is not read there (only the first [DB] is read)"},
        {"[RUREROROV]\nPORT\n", "[RUREROROV] line 2 is not a setting (no '=')"},
        // The first version's keys are searched past their section.
        {"[RUREROROV]\n[DB]\nLOG=x\n", nullptr},
        {"[DB]\nLOG=x\n[RUREROROV]\n", "[DB] LOG is not read there (LOG is read in [RUREROROV])"},
        // Sections of the other programs are theirs to check.
        {"[RUREROROV]\n[FDSNWS]\nUPSTREAM=a\nPROT=1\n", nullptr},
    };
    CTempDir dir;
    for (const Case& c : cases) {
        std::string sIni = WriteIni(dir, c.pszBody);
        std::vector<std::string> ar = CheckSettingKeys(sIni.c_str(), SettingNamesOf(kServerIni), {"FDSNWS"});
        if (c.pszWarning == nullptr) {
            EXPECT_TRUE(ar.empty()) << c.pszBody << ar.front();
            continue;
        }
        ASSERT_EQ(ar.size(), 1u) << c.pszBody;
        EXPECT_EQ(ar[0].rfind("settings: " + sIni + " " + c.pszWarning, 0), 0u) << ar[0];
    }
}

// A value never reaches a warning, not even the password of a key in the
// wrong section; an unreadable file gives none (its reader reports it).
TEST(SettingsCheck, NeverShowsAValue)
{
    CTempDir dir;
    std::string sIni = WriteIni(dir, "[RUREROROV]\nPWD=s3cret\nPWD =s3cret\n");
    std::vector<std::string> ar = CheckSettingKeys(sIni.c_str(), SettingNamesOf(kServerIni));
    ASSERT_EQ(ar.size(), 2u);
    for (const std::string& s : ar) EXPECT_EQ(s.find("s3cret"), std::string::npos) << s;
    EXPECT_TRUE(CheckSettingKeys((dir.Path() + "/none.ini").c_str(), SettingNamesOf(kServerIni)).empty());
}
