#include "store/LoadKVXDataBlocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/db.h"
#include "fixtures/db/EngineTest.h"
#include "store/LoadCalibCalper.h"

namespace {

using Bytes = std::vector<unsigned char>;

// n int16 LE samples whose values are their indices, after nHeader zero bytes.
Bytes Int16Ramp(int n, int nHeader = 0)
{
    Bytes b(nHeader, 0);
    for (int i = 0; i < n; i++) {
        b.push_back(static_cast<unsigned char>(i & 0xFF));
        b.push_back(static_cast<unsigned char>(i >> 8));
    }
    return b;
}

class LoaderTest : public EngineTest {
   protected:
    // The run of the worked example: 1,200 int16 samples at 20 sps from time
    // 100, at byte 512 of its file.
    void AddExampleRun()
    {
        dir.WriteFile("data/ABC/bhz.i16", Int16Ramp(1200, 512));
        db->AddFile({"ABC", "BHZ", 100.0, 20.0, 60.0, 1, 512, "ABC/bhz.i16", 2.5, 1.0});
    }
    void Load(const char* pszSta, const char* pszChan, double t1, double t2)
    {
        report.clear();
        LoadKVXDataBlocks(hDBC, SeedId{"", pszSta, "", pszChan}, t1, t2, out, DataDir().c_str(), &report);
    }
    // The report lines joined, one per line.
    std::string ReportText() const
    {
        std::string s;
        for (const LoadNote& note : report) s += note.strLine + "\n";
        return s;
    }
    std::string DataDir() const { return dir.Path() + "/data"; }

    KVXDataBlockArray out;
    LoadReport report;
};

TEST_P(LoaderTest, ClipsTheRunToTheWindow)
{
    AddExampleRun();
    struct Case {
        double t1, t2;
        int nCount;
        double dBegin;
        float fFirst;
    } cases[] = {
        {130.03, 140.0, 200, 130.0, 600},  // window begins inside the run: from the sample before t1
        {90.0, 110.0, 200, 100.0, 0},      // run begins inside the window
        {100.0, 160.0, 1200, 100.0, 0},    // the whole run, last sample included
        {90.0, 200.0, 1200, 100.0, 0},    {160.0, 170.0, 0, 0.0, 0},  // run ends exactly at t1
        {80.0, 100.0, 0, 100.0, 0},                                   // run begins exactly at t2
    };
    for (const Case& c : cases) {
        Load("ABC", "BHZ", c.t1, c.t2);
        ASSERT_EQ(out.GetSize(), 1) << c.t1;
        const KVXDataBlock& b = *out[0];
        EXPECT_EQ(b.nCounts, c.nCount) << c.t1;
        EXPECT_DOUBLE_EQ(b.dTBegin, c.dBegin) << c.t1;
        EXPECT_EQ(b.dSpS, 20.0);
        EXPECT_EQ(b.dCalib, 2.5);
        if (c.nCount > 0) {
            EXPECT_EQ(b.pData[0], c.fFirst) << c.t1;
            EXPECT_EQ(b.pData[c.nCount - 1], c.fFirst + c.nCount - 1) << c.t1;
        }
    }
    EXPECT_STREQ(out.strSta, "ABC");
    EXPECT_STREQ(out.strChan, "BHZ");
}

// At 1 sps, a window that starts half a millisecond before a sample starts
// after the sample before it: that one comes first, and the one after t1
// is the second.
TEST_P(LoaderTest, WindowJustBeforeASampleStartsAtTheSampleBefore)
{
    dir.WriteFile("data/lhz.i16", Int16Ramp(60));
    db->AddFile({"ABC", "LHZ", 100.0, 1.0, 60.0, 1, 0, "lhz.i16", 1.0, 1.0});
    Load("ABC", "LHZ", 109.9995, 120.0);
    ASSERT_EQ(out.GetSize(), 1);
    EXPECT_EQ(out[0]->dTBegin, 109.0);
    EXPECT_EQ(out[0]->pData[0], 9.0f);
    EXPECT_EQ(out[0]->nCounts, 11);
}

TEST_P(LoaderTest, OverlappingRunsComeInStartOrderWithTheirCalibration)
{
    db->AddFile({"ABC", "BHZ", 50.0, 1.0, 100.0, 1, 0, "a.i16", std::nullopt, 4.0});
    db->AddFile({"ABC", "BHZ", 20.0, 1.0, 100.0, 1, std::nullopt, "a.i16", 3.0, 4.0});
    dir.WriteFile("data/a.i16", Int16Ramp(100, 512));
    Load("ABC", "BHZ", 60.0, 80.0);
    ASSERT_EQ(out.GetSize(), 2);
    EXPECT_EQ(out[0]->dTBegin, 60.0);  // tbegin 20, no foff: samples from byte 512
    EXPECT_EQ(out[0]->pData[0], 40.0f);
    EXPECT_EQ(out[0]->dCalib, 3.0);
    EXPECT_EQ(out[1]->dTBegin, 60.0);  // tbegin 50, foff 0: the header's zeros, then the ramp
    EXPECT_EQ(out[1]->pData[0], 0.0f);
    EXPECT_EQ(out[1]->dCalib, -1.0);  // NULL calib
    EXPECT_EQ(out[1]->dCalper, -1.0);
}

// The calibration of a window is the earliest selected run's; 1 and 1 when
// that run has a NULL in either column or nothing is selected.
TEST_P(LoaderTest, CalibrationIsTheEarliestRunOfTheWindow)
{
    db->AddFile({"ABC", "BHZ", 20.0, 1.0, 100.0, 1, 0, "a.i16", 3.0, 4.0});
    db->AddFile({"ABC", "BHZ", 50.0, 1.0, 100.0, 1, 0, "a.i16", std::nullopt, 5.0});
    db->AddFile({"ABC", "BHZ", 300.0, 1.0, 10.0, 1, 0, "a.i16", 6.0, std::nullopt});
    db->AddFile({"ABC", "BHZ", 400.0, 1.0, 10.0, 1, 0, "a.i16", 7.0, 8.0});
    struct Case {
        const char* pszChan;
        double t1, t2;
        double dCalib, dCalper;
    } cases[] = {
        {"BHZ", 60.0, 80.0, 3.0, 4.0},    // both runs hold t1: the earlier one
        {"BHZ", 10.0, 500.0, 3.0, 4.0},   // every run begins inside
        {"BHZ", 130.0, 140.0, 1.0, 1.0},  // only the run with NULL calib
        {"BHZ", 290.0, 310.0, 1.0, 1.0},  // NULL calper
        {"BHZ", 390.0, 420.0, 7.0, 8.0},  // a run that begins inside the window
        {"BHZ", 200.0, 250.0, 1.0, 1.0},  // a gap
        {"LHZ", 0.0, 1e10, 1.0, 1.0},     // no runs at all
    };
    for (const Case& c : cases) {
        double calib = 0, calper = 0;
        LoadCalibCalper(hDBC, SeedId{"", "ABC", "", c.pszChan}, c.t1, c.t2, calib, calper);
        EXPECT_EQ(calib, c.dCalib) << c.pszChan << " " << c.t1;
        EXPECT_EQ(calper, c.dCalper) << c.pszChan << " " << c.t1;
    }
}

// The same station and channel codes in two networks and at two locations:
// each full name gets its own runs, samples and calibration only, and a
// database without the columns gets them all, as it always has.
TEST_P(LoaderTest, ChannelsOfOneCodeInTwoNetworksOrLocationsAreLoadedApart)
{
    struct Run {
        const char *pszNet, *pszLoc, *pszFile;
        int nFirst;  // the file's first sample
        double dCalib;
    } runs[] = {
        {"XX", "", "xx.i16", 0, 2.0}, {"YY", "", "yy.i16", 100, 3.0}, {"XX", "10", "xx10.i16", 200, 4.0}};
    for (const Run& r : runs) {
        Bytes b = Int16Ramp(r.nFirst + 20);
        dir.WriteFile(std::string("data/") + r.pszFile, Bytes(b.begin() + 2 * r.nFirst, b.end()));
        FileRow row{"RRA", "HHZ", 100.0, 1.0, 20.0, 1, 0, r.pszFile, r.dCalib, 1.0};
        row.net = r.pszNet;
        row.loc = r.pszLoc;
        db->AddFile(row);
    }
    ASSERT_EQ(DatabaseSeedColumns(hDBC), 1);
    for (const Run& r : runs) {
        const SeedId id = {r.pszNet, "rra", r.pszLoc, "hhz"};
        LoadKVXDataBlocks(hDBC, id, 105.0, 110.0, out, DataDir().c_str());
        ASSERT_EQ(out.GetSize(), 1) << SeedIdText(id);
        EXPECT_EQ(out[0]->pData[0], r.nFirst + 5) << SeedIdText(id);
        double calib = 0, calper = 0;
        LoadCalibCalper(hDBC, id, 105.0, 110.0, calib, calper);
        EXPECT_EQ(calib, r.dCalib) << SeedIdText(id);
    }
    db->MakeLegacy();
    ASSERT_EQ(DatabaseSeedColumns(hDBC), 0);
    LoadKVXDataBlocks(hDBC, SeedId{"XX", "RRA", "10", "HHZ"}, 105.0, 110.0, out, DataDir().c_str());
    EXPECT_EQ(out.GetSize(), 3);
}

TEST_P(LoaderTest, DecodesEveryEncoding)
{
    struct Case {
        int datatype;
        Bytes bytes;
        float fValue;
    } cases[] = {{0, {0xFF}, -1},
                 {1, {0xFF, 0xFF}, -1},
                 {5, {0xFF, 0xFF}, 65535},
                 {2, {0xFE, 0xFF, 0xFF, 0xFF}, -2},
                 {3, {0x00, 0x00, 0xC0, 0x3F}, 1.5},
                 {6, {0x00, 0x00, 0x01, 0x00}, 256},
                 {7, {0x3F, 0xC0, 0x00, 0x00}, 1.5},
                 {8, {0xFF, 0xFE}, -2},
                 {8, {0x01, 0x00}, 256},
                 {2, {0x01, 0x00, 0x00, 0x01}, 16777216}};
    for (const Case& c : cases) {
        std::string sChan = "E" + std::to_string(&c - cases);
        dir.WriteFile("data/" + sChan, c.bytes);
        db->AddFile({"ENC", sChan, 10.0, 1.0, 1.0, c.datatype, 0, sChan, 1.0, 1.0});
        Load("ENC", sChan.c_str(), 10.0, 11.0);
        ASSERT_EQ(out.GetSize(), 1) << sChan;
        ASSERT_EQ(out[0]->nCounts, 1) << sChan;
        EXPECT_EQ(out[0]->pData[0], c.fValue) << sChan;
    }
}

TEST_P(LoaderTest, BackslashSeparatorsBecomeSlashes)
{
    dir.WriteFile("data/sub/x.i16", Int16Ramp(10));
    db->AddFile({"ABC", "BHZ", 0.0, 1.0, 10.0, 1, 0, "sub\\x.i16", 1.0, 1.0});
    LoadKVXDataBlocks(hDBC, SeedId{"", "ABC", "", "BHZ"}, 0.0, 10.0, out, (dir.Path() + "\\data\\").c_str());
    ASSERT_EQ(out.GetSize(), 1);
    EXPECT_EQ(out[0]->nCounts, 10);
    EXPECT_STREQ(MakeDataPath("", "a\\b"), "/a/b");
    EXPECT_STREQ(MakeDataPath("d/", "b"), "d/b");
}

// Rows that cannot be read yield no block, are reported with the file path,
// and do not stop the rows after them.
TEST_P(LoaderTest, UnreadableRowsYieldNoBlockAndAreReported)
{
    dir.WriteFile("data/ok.i16", Int16Ramp(10));
    FileRow good{"ABC", "BHZ", 0.0, 1.0, 10.0, 1, 0, "ok.i16", 1.0, 1.0};
    std::vector<FileRow> bad(10, good);
    bad[0].cpath = "missing.i16";
    bad[1].datatype = 4;
    bad[2].datatype = 10;
    bad[3].sps = std::nullopt;
    bad[4].tqty = std::nullopt;
    bad[5].datatype = std::nullopt;
    bad[6].tqty = -5.0;
    bad[7].sps = 0.0;
    bad[8].foff = -2;
    bad[9].cpath = std::nullopt;
    for (FileRow& r : bad) db->AddFile(r);
    FileRow noStart = good;
    noStart.tbegin = std::nullopt;
    db->AddFile(noStart);
    good.tbegin = 5.0;
    db->AddFile(good);
    Load("ABC", "BHZ", 0.0, 20.0);
    std::string sOutput = ReportText();
    ASSERT_EQ(out.GetSize(), 1);
    EXPECT_EQ(out[0]->dTBegin, 5.0);
    EXPECT_EQ(out[0]->nCounts, 10);
    EXPECT_NE(sOutput.find(DataDir() + "/missing.i16"), std::string::npos) << sOutput;
    EXPECT_NE(sOutput.find("Datatype 4 not decoded, skipped " + DataDir() + "/ok.i16\n"), std::string::npos)
        << sOutput;
    EXPECT_NE(sOutput.find("Unknown datatype 10, skipped "), std::string::npos) << sOutput;
    EXPECT_EQ(report.size(), bad.size()) << sOutput;  // a row without a start is never selected
}

TEST_P(LoaderTest, ShortFileYieldsOnlyTheSamplesRead)
{
    Bytes b = Int16Ramp(10);
    b.push_back(0x7F);  // half a sample
    dir.WriteFile("data/short.i16", b);
    db->AddFile({"ABC", "BHZ", 0.0, 1.0, 20.0, 1, 0, "short.i16", 1.0, 1.0});
    Load("ABC", "BHZ", 4.0, 100.0);
    std::string sOutput = ReportText();
    ASSERT_EQ(out.GetSize(), 1);
    EXPECT_EQ(out[0]->nCounts, 6);
    EXPECT_EQ(out[0]->pData[5], 9.0f);
    EXPECT_NE(sOutput.find("short.i16"), std::string::npos);
}

TEST_P(LoaderTest, NamesAreParametersAndMatchInAnyLetterCase)
{
    AddExampleRun();
    dir.WriteFile("data/q.i16", Int16Ramp(10));
    db->AddFile({"O'K", "B;Z", 0.0, 1.0, 10.0, 1, 0, "q.i16", 1.0, 1.0});
    Load("abc", "bhz", 100.0, 101.0);
    EXPECT_EQ(out.GetSize(), 1);
    Load("o'k", "b;z", 0.0, 10.0);
    ASSERT_EQ(out.GetSize(), 1);
    EXPECT_EQ(out[0]->nCounts, 10);
    const char* injections[] = {"x' or '1'='1", "ABC' --", "ABC'; drop table filelist; --"};
    for (const char* psz : injections) {
        Load(psz, "BHZ", 0.0, 1e10);
        EXPECT_EQ(out.GetSize(), 0) << psz;
    }
    std::string sLong(5000, 'A');
    Load(sLong.c_str(), sLong.c_str(), 0.0, 1e10);
    EXPECT_EQ(out.GetSize(), 0);
    Load("ABC", "BHZ", 100.0, 101.0);  // the table is still there
    EXPECT_EQ(out.GetSize(), 1);
}

TEST_P(LoaderTest, TimesSelectWithThreeDecimals)
{
    AddExampleRun();
    // 160.0004 rounds to 160.000, where the run ends: selected, 0 samples.
    Load("ABC", "BHZ", 160.0004, 170.0);
    EXPECT_EQ(out.GetSize(), 1);
    Load("ABC", "BHZ", 160.0006, 170.0);
    EXPECT_EQ(out.GetSize(), 0);
}

RR_INSTANTIATE_ENGINES(LoaderTest);

// One run read straight from its file, without the index: clipped as the
// loader clips; a row that yields nothing leaves the block as it was.
TEST(ReadDataBlockTest, ReadsTheWindowOfOneRunOrSaysWhyNot)
{
    CTempDir dir;
    dir.WriteFile("ABC/bhz.i16", Int16Ramp(1200, 512));
    KVXDataBlock block;
    LoadReport report;
    ASSERT_EQ(ReadDataBlock(dir.Path().c_str(), "ABC/bhz.i16", 512, 100.0, 60.0, 20.0, kInt16, 130.03, 140.0,
                            &block, &report),
              0);
    EXPECT_EQ(block.nCounts, 200);
    EXPECT_DOUBLE_EQ(block.dTBegin, 130.0);
    EXPECT_EQ(block.dSpS, 20.0);
    EXPECT_EQ(block.pData[0], 600.0f);
    EXPECT_EQ(block.pData[199], 799.0f);
    EXPECT_TRUE(report.empty());

    struct Case {
        const char* pszPath;
        int datatype;
        const char* pszLine;
    } cases[] = {{"ABC/missing.i16", kInt16, "Cannot open data file "},
                 {"ABC/bhz.i16", 4, "Datatype 4 not decoded, skipped "},
                 {"ABC/bhz.i16", 10, "Unknown datatype 10, skipped "}};
    for (const Case& c : cases) {
        report.clear();
        EXPECT_EQ(ReadDataBlock(dir.Path().c_str(), c.pszPath, 512, 100.0, 60.0, 20.0, c.datatype, 130.0,
                                140.0, &block, &report),
                  -1)
            << c.pszLine;
        ASSERT_EQ(report.size(), 1u) << c.pszLine;
        EXPECT_EQ(report[0].strLine.rfind(c.pszLine, 0), 0u) << report[0].strLine;
        EXPECT_EQ(block.nCounts, 200) << c.pszLine;
    }
}

}  // namespace
