// The data folder setting, as the server and the indexer read it.
#include "store/DataDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/db/TempDir.h"

namespace {

std::vector<unsigned char> Bytes(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

// snprintf cuts an input longer than kDataDirSize minus one to fit the buffer, and TrimDataDir
// then works on that copy in place.
std::string Trimmed(std::string s)
{
    char sz[kDataDirSize];
    snprintf(sz, sizeof sz, "%s", s.c_str());
    TrimDataDir(sz);
    return sz;
}

// At most one trailing backslash goes, and then at most one slash: "/data/\\" ends as "/data",
// while "/data\\/" loses only its slash.
TEST(DataDir, LosesOneBackslashThenOneSlash)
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

// ReadDataDir returns 0 when the section has no DIR key, 1 when it reads one and -1 when the
// settings file is missing.
TEST(DataDir, DefaultsToEmptyAndFailsWithoutFile)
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

}  // namespace
