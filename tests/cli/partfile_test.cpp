// The part file: a fetch's output, or an indexer's converted run, appears
// under its name only whole, and nothing of a failed one is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/PartOutput.h"
#include "cli/writers.h"
#include "fixtures/db/TempDir.h"

namespace {

bool Exists(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

std::string Read(const std::string& strPath)
{
    std::ostringstream out;
    out << std::ifstream(strPath, std::ios::binary).rdbuf();
    return out.str();
}

TEST(CliPartFileTest, TheFileAppearsUnderItsNameOnlyWhenCommitted)
{
    CTempDir dir;
    std::string strPath = dir.Path() + "/RRA.HHZ.csv";
    std::ofstream(strPath) << "old";
    {
        CPartFile file(strPath);
        std::fputs("new", file.File());
        EXPECT_EQ(Read(strPath), "old");  // a reader meanwhile sees the old file whole
        EXPECT_TRUE(Exists(strPath + ".part"));
        file.Commit();
    }
    EXPECT_EQ(Read(strPath), "new");
    EXPECT_FALSE(Exists(strPath + ".part"));
    {
        CPartFile file(strPath);
        std::fputs("half", file.File());
    }  // given up: the part goes, the committed file stays
    EXPECT_EQ(Read(strPath), "new");
    EXPECT_FALSE(Exists(strPath + ".part"));
}

TEST(CliPartFileTest, FailuresNameTheFileAndLeaveNoPart)
{
    CTempDir dir;
    std::string strMissing = dir.Path() + "/no/such/folder/A.csv";
    try {
        CPartFile file(strMissing);
        ADD_FAILURE() << "a part in a missing folder was created";
    } catch (const CliOutputError& e) {
        EXPECT_EQ(std::string(e.what()).find("cannot create " + strMissing + ".part: "), 0u) << e.what();
    }
    // A folder that is not empty cannot be renamed over.
    std::string strBlocked = dir.Path() + "/B.csv";
    ASSERT_EQ(mkdir(strBlocked.c_str(), 0700), 0);
    std::ofstream(strBlocked + "/inside") << "x";
    CPartFile file(strBlocked);
    std::fputs("samples", file.File());
    try {
        file.Commit();
        ADD_FAILURE() << "renamed over a folder";
    } catch (const CliOutputError& e) {
        EXPECT_EQ(std::string(e.what()).find("cannot write " + strBlocked + ": "), 0u) << e.what();
    }
    EXPECT_FALSE(Exists(strBlocked + ".part"));
}

// The indexer closes every output of a source before it renames the first,
// so a failed write leaves none of them under its name.
TEST(CliPartFileTest, ClosedPartsWaitForPlaceAndAFailedOneTakesOnlyItself)
{
    CTempDir dir;
    std::string strA = dir.Path() + "/S.run1.i32", strB = dir.Path() + "/S.run2.i32", strWhy;
    CPartOutput a, b;
    ASSERT_TRUE(a.Open(strA, &strWhy) && b.Open(strB, &strWhy)) << strWhy;
    std::fputs("aaaa", a.File());
    std::fputs("bbbb", b.File());
    ASSERT_TRUE(a.Close(&strWhy) && b.Close(&strWhy)) << strWhy;
    EXPECT_TRUE(a.File() == nullptr && Exists(strA + ".part") && !Exists(strA));
    ASSERT_EQ(mkdir(strB.c_str(), 0700), 0);
    std::ofstream(strB + "/inside") << "x";
    EXPECT_TRUE(a.Place(&strWhy)) << strWhy;
    EXPECT_FALSE(b.Place(&strWhy));
    EXPECT_FALSE(strWhy.empty());
    EXPECT_EQ(Read(strA), "aaaa");
    EXPECT_FALSE(Exists(strA + ".part") || Exists(strB + ".part"));
    a.Abort();  // a placed file is not the part's to remove
    EXPECT_EQ(Read(strA), "aaaa");
}

}  // namespace
