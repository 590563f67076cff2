// The runs of the file index as the availability services read them.
// Rows: sta, ch, tbegin, sps, tqty, datatype, foff, cpath, calib, calper.
#include "store/FileRuns.h"

#include "fixtures/db/EngineTest.h"

namespace {

class FileRunsTest : public EngineTest {};

// Runs that touch the window, earliest first, of that channel only; a row
// the index cannot place in time is left out.
TEST_P(FileRunsTest, ListsTheRunsThatTouchTheWindowEarliestFirst)
{
    db->AddFile({"ABC", "BHZ", 200.0, 100.0, 20.0, 1, 0, "a", 1.0, 1.0});
    db->AddFile({"ABC", "BHZ", 100.0, 100.0, 50.0, 1, 0, "a", 1.0, 1.0});
    db->AddFile({"ABC", "BHZ", 300.0, 100.0, 10.0, 1, 0, "a", 1.0, 1.0});  // after the window
    db->AddFile({"ABC", "BHZ", 10.0, 100.0, 5.0, 1, 0, "a", 1.0, 1.0});    // before it
    db->AddFile({"ABC", "BHN", 120.0, 100.0, 10.0, 1, 0, "a", 1.0, 1.0});  // another channel
    db->AddFile({"ABC", "BHZ", 150.0, 100.0, std::nullopt, 1, 0, "a", 1.0, 1.0});
    std::vector<FileRun> ar;
    ASSERT_TRUE(ListFileRuns(hDBC, SeedId{"", "ABC", "", "BHZ"}, 140.0, 250.0, &ar));
    ASSERT_EQ(ar.size(), 2u);
    EXPECT_DOUBLE_EQ(ar[0].dBegin, 100.0);
    EXPECT_DOUBLE_EQ(ar[0].dSeconds, 50.0);
    EXPECT_DOUBLE_EQ(ar[1].dBegin, 200.0);
    EXPECT_DOUBLE_EQ(ar[1].dSpS, 100.0);
    ar.clear();
    ASSERT_TRUE(ListFileRuns(hDBC, SeedId{"", "ABC", "", "BHZ"}, 160.0, 190.0, &ar));  // inside a gap
    EXPECT_TRUE(ar.empty());
}

RR_INSTANTIATE_ENGINES(FileRunsTest);

}  // namespace
