// The start-up settings: listening port, accept pause, data directory.
#include "server/ServerSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/db/TempDir.h"

namespace {

std::string Trimmed(std::string s)
{
    char sz[kDataDirSize];
    snprintf(sz, sizeof sz, "%s", s.c_str());
    TrimDataDir(sz);
    return sz;
}

TEST(ServerSettings, DataDirLosesOneBackslashThenOneSlash)
{
    struct Case {
        const char* pszIn;
        const char* pszOut;
    } cases[] = {
        {"/data\\", "/data"},
        {"/data/", "/data"},
        {"/data/\\", "/data"},
        {"/data\\/", "/data\\"},
        {"\\", ""},
        {"/", ""},
        {"", ""},
        {"/data//", "/data/"},
        {"/data\\\\", "/data\\"},
        {"/data", "/data"},
    };
    for (const Case& c : cases) EXPECT_EQ(Trimmed(c.pszIn), c.pszOut) << "value " << c.pszIn;
}

std::vector<unsigned char> Bytes(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

TEST(ServerSettings, DataDirDefaultsToEmptyAndFailsWithoutFile)
{
    CTempDir dir;
    char sz[kDataDirSize];
    std::string sIni = dir.WriteFile("kvx.ini", Bytes("[DATA]\nOTHER=1\n"));
    EXPECT_EQ(ReadDataDir(sIni.c_str(), sz), 0);
    EXPECT_STREQ(sz, "");  // the default backslash, trimmed away
    sIni = dir.WriteFile("kvx.ini", Bytes("[DATA]\nDIR=/srv/wave/\\\n"));
    EXPECT_EQ(ReadDataDir(sIni.c_str(), sz), 1);
    EXPECT_STREQ(sz, "/srv/wave");
    EXPECT_EQ(ReadDataDir((dir.Path() + "/missing.ini").c_str(), sz), -1);
}

TEST(ServerSettings, ListenSettingsTakeDefaultsAndRefuseBadValues)
{
    struct Case {
        const char* pszBody;
        int nResult;
        int nPort;
        int nWait;
        int nBacklog;
    } cases[] = {
        {"", 1, 14002, 1000, 1},
        {"PORT=\nACCEPTWAIT=\n", 1, 14002, 1000, 1},
        {"PORT=15001\nACCEPTWAIT=10\n", 1, 15001, 10, 1},
        {"PORT= 15002 \nACCEPTWAIT=\t60000\n", 1, 15002, 60000, 1},
        {"PORT=65535\nACCEPTWAIT=1\n", 1, 65535, 1, 1},
        {"ACCEPTWAIT=0\n", 1, 14002, 0, 1},
        {"BACKLOG=128\n", 1, 14002, 1000, 128},
        {"BACKLOG=4096\nACCEPTWAIT=0\n", 1, 14002, 0, 4096},
        {"PORT=0\n", 0, 0, 0, 0},
        {"PORT=65536\n", 0, 0, 0, 0},
        {"PORT=-5\n", 0, 0, 0, 0},
        {"PORT=14002x\n", 0, 0, 0, 0},
        {"PORT=abc\n", 0, 0, 0, 0},
        {"ACCEPTWAIT=-1\n", 0, 0, 0, 0},
        {"ACCEPTWAIT=60001\n", 0, 0, 0, 0},
        {"ACCEPTWAIT=99999999999999999999\n", 0, 0, 0, 0},
        {"BACKLOG=0\n", 0, 0, 0, 0},
        {"BACKLOG=4097\n", 0, 0, 0, 0},
    };
    CTempDir dir;
    for (const Case& c : cases) {
        std::string sIni = dir.WriteFile("rurerorov.ini", Bytes(std::string("[RUREROROV]\n") + c.pszBody));
        ListenSettings s;
        testing::internal::CaptureStdout();
        int rc = ReadListenSettings(sIni.c_str(), &s);
        std::string sOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.nResult) << c.pszBody;
        if (rc == 1) {
            EXPECT_EQ(s.nPort, c.nPort) << c.pszBody;
            EXPECT_EQ(s.nAcceptWaitMs, c.nWait) << c.pszBody;
            EXPECT_EQ(s.nBacklog, c.nBacklog) << c.pszBody;
            EXPECT_EQ(sOut, "");
        } else {
            EXPECT_NE(sOut.find("Error: bad value of "), std::string::npos) << c.pszBody;
        }
    }
}

}  // namespace
