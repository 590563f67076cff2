// The indexer's command line and the paths it derives: a fault here indexes
// the wrong folder, names rows with paths the server cannot find, or takes
// the indexer's own outputs for sources.
#include "index/indexoptions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fixtures/db/TempDir.h"
#include "index/indexwalk.h"

namespace {

TEST(IndexOptionsTest, CPathIsThePathBelowTheDataFolderAndEmptyOutsideIt)
{
    struct Case {
        const char *pszDir, *pszAbs, *pszCPath;
    } arCases[] = {
        {"/d", "/d/a/b.mseed", "a/b.mseed"},
        {"/d", "/d", ""},
        {"/d", "/d/", ""},
        {"/d", "/dx/a", ""},  // a sibling that shares the prefix
        {"/d", "/e/a", ""},
        {"/", "/a/b", "a/b"},  // a data folder at the root
    };
    for (const Case& c : arCases) EXPECT_EQ(IndexCPathOf(c.pszDir, c.pszAbs), c.pszCPath) << c.pszAbs;
}

TEST(IndexOptionsTest, TheIndexersOwnOutputsAreNeverSources)
{
    struct Case {
        const char* pszCPath;
        bool bOwn;
    } arCases[] = {
        {"a/X.mseed.run1.i32", true}, {"X.sac.run12.i32", true}, {"X.mseed.run1.i32.part", true},
        {"X.mseed.part", true},       {"X.mseed", false},        {"X.run.i32", false},
        {"X.runA.i32", false},        {"X.i32", false},          {"run1.i32", false},
        {"X.run1.i32.sac", false},
    };
    for (const Case& c : arCases) EXPECT_EQ(IndexIsOwnOutput(c.pszCPath), c.bOwn) << c.pszCPath;
}

class IndexOptionsParseTest : public ::testing::Test {
   protected:
    void SetUp() override
    {
        strData = dir.Path() + "/data";
        ASSERT_EQ(mkdir(strData.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((strData + "/sds").c_str(), 0700), 0);
        std::ofstream(strData + "/KW1.f32") << "abcd";
    }

    // Parses "--data DATA" and then arArgs; DATA in an argument stands for the data folder.
    int Parse(std::vector<std::string> arArgs, IndexOptions* pOpt)
    {
        arArgs.insert(arArgs.begin(), {"rurerorov-index", "--data", strData});
        for (std::string& str : arArgs)
            if (str.compare(0, 4, "DATA") == 0) str = strData + str.substr(4);
        std::vector<char*> arArgv;
        for (std::string& str : arArgs) arArgv.push_back(&str[0]);
        return IndexParseOptions(static_cast<int>(arArgv.size()), arArgv.data(), pOpt);
    }

    CTempDir dir;
    std::string strData;
};

TEST_F(IndexOptionsParseTest, BadCommandLinesAreRefusedWithTheUsageStatus)
{
    std::vector<std::vector<std::string>> arCases = {
        {"--scale", "0"},
        {"--scale", "x"},
        {"--location", "ABC"},
        {"--watch", "--convert"},
        {"--watch", "--plain", "DATA/KW1.f32"},
        {"--plain", "DATA/KW1.f32", "--sta", "KW1"},  // no --chan, --rate, --start, --datatype
        {"--datatype", "4"},                          // "not decoded" is no plain file
        {"--rate", "0"},
        {"--start", "yesterday"},
        {"--offset", "-1"},
        {"--rate"},  // a value missing
        {"--frobnicate", "1"},
        {"DATA/sds", "DATA"},  // two folders
        {"/"},                 // outside the data folder
        {"DATA/no-such-folder"},
    };
    for (const std::vector<std::string>& ar : arCases) {
        IndexOptions opt;
        EXPECT_EQ(Parse(ar, &opt), kIndexExitUsage) << ar[0];
    }
    IndexOptions opt;
    EXPECT_EQ(Parse({"--help"}, &opt), kIndexAskedHelp);
}

TEST_F(IndexOptionsParseTest, FoldersResolveInsideTheDataFolderAndLocationsFoldAsCodesDo)
{
    IndexOptions opt;
    ASSERT_EQ(Parse({"--location", "--"}, &opt), kIndexExitOk);
    std::string strReal;
    ASSERT_TRUE(IndexAbsolute(strData, &strReal));
    EXPECT_EQ(opt.strDataDir, strReal);
    EXPECT_EQ(opt.strFolder, strReal) << "the data folder by default";
    EXPECT_TRUE(opt.bLocation && opt.strLocation.empty()) << "-- is the empty location";

    IndexOptions sub;
    ASSERT_EQ(Parse({"DATA/sds/", "--location", "1a"}, &sub), kIndexExitOk);
    EXPECT_EQ(sub.strFolder, strReal + "/sds");
    EXPECT_EQ(sub.strLocation, "1A");

    IndexOptions plain;
    ASSERT_EQ(Parse({"--plain", "DATA/KW1.f32", "--sta", "KW1", "--chan", "EHZ", "--rate", "100", "--start",
                     "2011-03-31T00:00:00.18", "--datatype", "3", "--offset", "0"},
                    &plain),
              kIndexExitOk);
    EXPECT_EQ(IndexCPathOf(plain.strDataDir, plain.strFolder), "KW1.f32");
    EXPECT_EQ(plain.plain.nDataType, 3);
    EXPECT_DOUBLE_EQ(plain.plain.dTBegin, 1301529600.18);
}

}  // namespace
