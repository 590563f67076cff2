// rurerorov-index on both engines: every kind of archive file, bad files
// reported and skipped, re-runs that change only what changed.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "catalogue/StaInfo.h"
#include "fixtures/db/EngineTest.h"
#include "formats/mseedout.h"
#include "formats/sacheader.h"
#include "store/FileRuns.h"
#include "store/LoadKVXDataBlocks.h"
#include "tests/index/IndexerFixture.h"
#include "tests/support/SacPack.h"
#include "tests/support/ToolRun.h"

namespace {

// The expected filelist rows below spell this start out as 1704067200.000000, and the plain-file
// start 2024-001T00:01 as 1704067260; moving kT0 means rewriting those strings too.
const double kT0 = 1704067200.0;  // 2024-01-01T00:00:00Z

// A SAC file of the given values, in the host's order or swapped; location
// and network undefined unless given.
std::string Sac(const std::string& strSta, const std::string& strChan, double dTStart, double dSpS,
                const std::vector<float>& arValues, bool bSwap, const std::string& strLoc = "",
                const std::string& strNet = "")
{
    // Every SAC file built here carries the same station coordinates, 46.5, 7.25 and 560, which
    // the converting test then finds in the site table for AAA.
    SacHeader hdr = SacNewHeader();
    SacSetStart(&hdr, dTStart);
    // The header holds the sample interval, not the rate: 40 samples per second gives a delta of
    // 0.025. The absurd-rate files pass 1e9 and 1e-7, giving 1e-9 and 1e7.
    hdr.arF[kSacFDelta] = static_cast<float>(1.0 / dSpS);
    hdr.arF[kSacFStla] = 46.5f;
    hdr.arF[kSacFStlo] = 7.25f;
    hdr.arF[kSacFStel] = 560.0f;
    // The count comes from the values themselves, so a header that lies about it has to be made by
    // cutting the packed string afterwards, as the truncated EEE file is.
    hdr.arI[kSacINpts] = static_cast<int32_t>(arValues.size());
    SacSetString(&hdr, kSacKStnm, strSta);
    SacSetString(&hdr, kSacKCmpnm, strChan);
    // Location and network are written only when given, so by default the header keeps
    // SacNewHeader's value. The indexer then reports such a file with empty codes, as in
    // ".AAA..BHZ".
    if (!strLoc.empty()) SacSetString(&hdr, kSacKHole, strLoc);
    if (!strNet.empty()) SacSetString(&hdr, kSacKNetwk, strNet);
    // The tests expect bSwap false to be reported as "SAC little-endian" and bSwap true as "SAC
    // big-endian".
    return PackSac(hdr, arValues, bSwap);
}

// Every run goes into one stream of 512-byte records for network XX, station CCC, channel HHZ and
// an empty location; each pair gives a run's start time and its samples.
std::string MiniSeed(const std::vector<std::pair<double, std::vector<int32_t>>>& arRuns, double dSpS)
{
    std::string str;
    // The sink appends each block that CMseedOut hands it to str and returns true, so the finished
    // string is the whole file in the order it was written.
    CMseedOut out("XX", "", 512, [&](const char* p, int n) {
        str.append(p, n);
        return true;
    });
    // EXPECT_TRUE in a helper still fails whichever test called it, so a writer that rejects
    // samples shows up in that test.
    for (const auto& run : arRuns)
        EXPECT_TRUE(out.AddSamples("CCC", "HHZ", run.first, dSpS, run.second.data(),
                                   static_cast<int>(run.second.size()), true));
    // EndRun is called once, after the last run and before str is returned; a false from it fails
    // the calling test the same way.
    EXPECT_TRUE(out.EndRun());
    return str;
}

// Values cycle through -1000 to 999 as long as i * nStep stays within int. For Ramp(500, 7), i = 0
// gives -1000, i = 1 gives -993, and i = 286 gives 2002 % 2000 - 1000 = -998. Every value is
// whole, so the SAC floats made from them convert to counts exactly.
std::vector<int32_t> Ramp(int n, int nStep)
{
    std::vector<int32_t> ar(n);
    for (int i = 0; i < n; ++i) ar[i] = (i * nStep) % 2000 - 1000;
    return ar;
}

// One filelist row as text, the same on both engines.
std::vector<std::string> FileList(void* hDBC)
{
    // The result of SQLExecDirect is not checked; a failed query simply fetches no rows and yields
    // an empty vector. ORDER BY cpath, tbegin puts "mseed/..." rows before "sac/..." rows, and a
    // file's runs in time order.
    SQLHSTMT h;
    SQLAllocHandle(SQL_HANDLE_STMT, hDBC, &h);
    SQLExecDirect(h,
                  (SQLCHAR*)"SELECT sta, ch, tbegin, tqty, sps, datatype, foff, cpath, calib, calper FROM filelist "
                            "ORDER BY cpath, tbegin",
                  SQL_NTS);
    std::vector<std::string> ar;
    while (SQL_SUCCEEDED(SQLFetch(h))) {
        std::string strRow;
        // The 10 must match the column count of the SELECT above; adding a column means changing
        // both.
        for (SQLUSMALLINT c = 1; c <= 10; ++c) {
            char sz[512];
            double d = 0;
            SQLLEN nInd = 0;
            // Only sta, ch and cpath are read as text. Every other column is read as a double and
            // printed the same way, so rows compare equal on both engines whatever numeric type
            // each engine stores.
            bool bText = c == 1 || c == 2 || c == 8;
            if (bText)
                SQLGetData(h, c, SQL_C_CHAR, sz, sizeof(sz), &nInd);
            else
                SQLGetData(h, c, SQL_C_DOUBLE, &d, 0, &nInd);
            // calib and calper are NULL in every expected row, so the NULL test has to come before
            // either branch reads the buffer.
            if (nInd == SQL_NULL_DATA)
                strRow += "NULL";
            else if (bText)
                strRow += sz;
            else {
                // Six decimals keep microseconds: a start of kT0 + 0.0195 prints as
                // 1704067200.019500.
                std::snprintf(sz, sizeof(sz), "%.6f", d);
                strRow += sz;
            }
            // Columns are separated by single spaces, with none after the tenth.
            strRow += c < 10 ? " " : "";
        }
        ar.push_back(strRow);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    return ar;
}

// The fixture adds nothing of its own; RR_INSTANTIATE_ENGINES at the end runs every test of it
// once per engine.
class IndexerTest : public CIndexerFixture {};

// Under --convert, AAA stays in place while swapped SAC and miniSEED are written out as .i32 run
// files. The three broken SAC files are refused with their paths, and the text file is left alone.
TEST_P(IndexerTest, ConvertingIndexesEveryKindAndReportsBadFilesWithTheirPath)
{
    // AAA and BBB hold 500 samples each. CCC holds 300 + 200 = 500 samples in two runs, which the
    // report gives as "2 runs, 500 samples".
    std::vector<int32_t> arA = Ramp(500, 7), arC1 = Ramp(300, 3), arC2 = Ramp(200, 5);
    // The start is off a whole second by 0.0195 s, so the row must show the fraction,
    // 1704067200.019500. tqty is the run's length in seconds: 500 samples at 40 per second give
    // 12.5.
    WriteFile(strData + "/sac/AAA.BHZ.sac",
              Sac("AAA", "BHZ", kT0 + 0.0195, 40.0, {arA.begin(), arA.end()}, false));
    // At 1 sample per second, BBB's 500 samples span 500 s, its tqty in the rows below.
    WriteFile(strData + "/sac/BBB.LHZ.sac", Sac("BBB", "LHZ", kT0, 1.0, {arA.begin(), arA.end()}, true));
    // The first run covers 0.5 to 3.5 s and the second starts at 100.5 s. The gap between them
    // makes two rows and two run files.
    WriteFile(strData + "/mseed/CCC.HHZ.mseed", MiniSeed({{kT0 + 0.5, arC1}, {kT0 + 100.5, arC2}}, 100.0));
    // Cutting 6 bytes from 500 floats leaves 1994 data bytes, which hold 498 whole samples and 2
    // spare bytes. That is why the message reads "the file holds 498".
    std::string strTrunc = Sac("EEE", "BHZ", kT0, 40.0, {arA.begin(), arA.end()}, false);
    WriteFile(strData + "/bad/EEE.sac", strTrunc.substr(0, strTrunc.size() - 6));
    std::string strWrong = Sac("FFF", "BHZ", kT0, 40.0, {1, 2, 3}, false);
    // The offset assumes kSacFloats four-byte float fields come before the integer fields. It
    // writes 3 into the first byte of the iftype field.
    strWrong[4 * (kSacFloats + kSacIIfType)] = 3;  // not a time series
    WriteFile(strData + "/bad/FFF.sac", strWrong);
    // Without --scale, samples must already be whole counts to be converted, so 1e-6 refuses GGG;
    // the message names sample 0.
    WriteFile(strData + "/bad/GGG.sac", Sac("GGG", "BHZ", kT0, 40.0, {1e-6f, 2.5e-6f}, false));
    // A file that is not a recording counts as "left alone", not as refused.
    WriteFile(strData + "/notes.txt", "not a recording\n");

    // Exit code 1 reflects the three refused files, even though the good ones are indexed.
    ToolRun r = Index("--convert");
    EXPECT_EQ(r.nExit, 1) << r.strErr;
    for (const char* psz : {"bad/EEE.sac: truncated: the header says 500 samples, the file holds 498",
                            "bad/FFF.sac: wrong header: not an evenly sampled time series",
                            "bad/GGG.sac: samples are not whole counts (sample 0 is 1e-06)"})
        EXPECT_NE(r.strErr.find(psz), std::string::npos) << psz << "\n" << r.strErr;
    EXPECT_NE(
        r.strOut.find("sac/AAA.BHZ.sac: SAC little-endian, served in place: .AAA..BHZ, 1 run, 500 samples"),
        std::string::npos)
        << r.strOut;
    EXPECT_NE(r.strOut.find("mseed/CCC.HHZ.mseed: miniSEED, decoded once: XX.CCC..HHZ, 2 runs, 500 samples"),
              std::string::npos)
        << r.strOut;
    // 3 indexed means AAA, BBB and CCC; 3 refused means EEE, FFF and GGG; 1 left alone means
    // notes.txt.
    EXPECT_NE(r.strOut.find("3 indexed, 0 unchanged, 3 refused, 1 left alone\nSTATIONS=AAA,BBB,CCC\n"),
              std::string::npos)
        << r.strOut;

    // Even under --convert, AAA stays in place: datatype 3 with data at byte 632, the length of a
    // SAC header. BBB and both CCC runs point to .i32 files with datatype 2 and offset 0. CCC's
    // tqty values of 3 and 2 are 300 and 200 samples at 100 per second.
    EXPECT_EQ(FileList(hDBC), (std::vector<std::string>{
                                  "CCC HHZ 1704067200.500000 3.000000 100.000000 2.000000 0.000000 "
                                  "mseed/CCC.HHZ.mseed.run1.i32 NULL NULL",
                                  "CCC HHZ 1704067300.500000 2.000000 100.000000 2.000000 0.000000 "
                                  "mseed/CCC.HHZ.mseed.run2.i32 NULL NULL",
                                  "AAA BHZ 1704067200.019500 12.500000 40.000000 3.000000 632.000000 "
                                  "sac/AAA.BHZ.sac NULL NULL",
                                  "BBB LHZ 1704067200.000000 500.000000 1.000000 2.000000 0.000000 "
                                  "sac/BBB.LHZ.sac.run1.i32 NULL NULL",
                              }));
    // A converted run file holds the run's samples as little-endian int32 and nothing else.
    EXPECT_EQ(ReadFile(strData + "/mseed/CCC.HHZ.mseed.run2.i32"), Int32LE(arC2));
    EXPECT_EQ(ReadFile(strData + "/sac/BBB.LHZ.sac.run1.i32"), Int32LE(arA));
    // Coordinates come from the SAC header. The miniSEED station CCC has none, so its site row
    // keeps lat NULL.
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM site WHERE sta = 'AAA' AND lat = 46.5 AND lon = 7.25"), 1);
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM site WHERE sta = 'CCC' AND lat IS NULL"), 1);
    // There is one sitechan row per series, AAA.BHZ, BBB.LHZ and CCC.HHZ, not one per run.
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM sitechan"), 3);
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE sta IN ('EEE', 'FFF', 'GGG')"), 0);
}

// A second --convert run over unchanged sources leaves the rows as they were. Sources replaced by
// rename are indexed again, and run files no longer produced are deleted.
TEST_P(IndexerTest, ConvertingRerunLeavesAnUnchangedArchiveAloneAndTakesUpReplacedFiles)
{
    std::vector<int32_t> ar = Ramp(400, 11);
    WriteFile(strData + "/AAA.sac", Sac("AAA", "BHZ", kT0, 40.0, {ar.begin(), ar.end()}, false));
    // Each run is 400 samples at 20 per second, which is 20 s, and the runs start 60 s apart. The
    // gaps give three runs, so the first pass makes four rows: one for AAA and three for CCC.
    WriteFile(strData + "/CCC.mseed", MiniSeed({{kT0, ar}, {kT0 + 60, ar}, {kT0 + 120, ar}}, 20.0));
    ASSERT_EQ(Index("--convert").nExit, 0);
    std::vector<std::string> arBefore = FileList(hDBC);
    // run1's bytes are kept so that, after CCC is replaced by a file with the same first run, the
    // test can check run1 comes out identical.
    std::string strRun1 = ReadFile(strData + "/CCC.mseed.run1.i32");

    ToolRun again = Index("--convert");
    EXPECT_EQ(again.nExit, 0) << again.strErr;
    // The counts are per source file: 2 unchanged here covers all four rows.
    EXPECT_NE(again.strOut.find("0 indexed, 2 unchanged"), std::string::npos) << again.strOut;
    EXPECT_EQ(FileList(hDBC), arBefore);

    // A new version of each file arrives by rename; the miniSEED one has
    // fewer runs now, so its third run file must go.
    std::string strTmp = strData + "/incoming";
    WriteFile(strTmp, Sac("AAA", "BHZ", kT0 + 3600, 40.0, {ar.begin(), ar.end()}, false));
    ASSERT_EQ(std::rename(strTmp.c_str(), (strData + "/AAA.sac").c_str()), 0);
    WriteFile(strTmp, MiniSeed({{kT0, ar}, {kT0 + 60, ar}}, 20.0));
    ASSERT_EQ(std::rename(strTmp.c_str(), (strData + "/CCC.mseed").c_str()), 0);
    ToolRun changed = Index("--convert");
    EXPECT_EQ(changed.nExit, 0) << changed.strErr;
    EXPECT_NE(changed.strOut.find("2 indexed, 0 unchanged"), std::string::npos) << changed.strOut;
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE sta = 'AAA' AND tbegin = 1704070800"), 1);
    // AAA's one row plus CCC's two runs make 3 rows; the row of the vanished third run is gone.
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist"), 3);
    EXPECT_FALSE(std::ifstream(strData + "/CCC.mseed.run3.i32").good());
    EXPECT_EQ(ReadFile(strData + "/CCC.mseed.run1.i32"), strRun1);
}

// --scale multiplies physical values into counts and keeps the factor's inverse as calib. A plain
// file is indexed from command-line options alone, and an offset that leaves a broken last sample
// refuses it.
TEST_P(IndexerTest, ScaleTurnsPhysicalValuesIntoCountsAndPlainFilesComeFromOptions)
{
    // Scaled by 1e6, the values become 1.5, -2 and 3.25. The expected counts are 2, -2 and 3, and
    // calib should be 1/1e6, checked within a window to allow for rounding.
    WriteFile(strData + "/vel.sac", Sac("VEL", "HHZ", kT0, 100.0, {1.5e-6f, -2e-6f, 3.25e-6f}, false));
    ToolRun r = Index("--scale 1e6");
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_EQ(ReadFile(strData + "/vel.sac.run1.i32"), Int32LE({2, -2, 3}));  // rounded to the nearest count
    EXPECT_EQ(Count(hDBC,
                    "SELECT COUNT(*) FROM filelist WHERE sta = 'VEL' AND calib > 0.00000099 AND calib < "
                    "0.00000101 AND datatype = 2"),
              1);

    // The file has 512 zero bytes, which --offset 512 skips, then four 16-bit samples in host
    // order. Four samples at 20 per second give tqty 0.2. The start 2024-001T00:01 is kT0 + 60 =
    // 1704067260.
    std::string strPlain(512, '\0');
    for (int16_t v : {100, -200, 300, -400}) strPlain.append(reinterpret_cast<const char*>(&v), 2);
    WriteFile(strData + "/raw/PPP.i16", strPlain);
    std::string strArgs =
        "--plain data/raw/PPP.i16 --sta PPP --chan BHZ --rate 20 --start 2024-001T00:01 "
        "--datatype 1 --offset 512";
    ToolRun p = Index(strArgs);
    EXPECT_EQ(p.nExit, 0) << p.strErr;
    EXPECT_NE(p.strOut.find("STATIONS=PPP,VEL"), std::string::npos) << p.strOut;
    // "raw/PPP.i16" sorts before "vel.sac.run1.i32", so the plain row comes first.
    EXPECT_EQ(FileList(hDBC).at(0),
              "PPP BHZ 1704067260.000000 0.200000 20.000000 1.000000 512.000000 raw/PPP.i16 NULL NULL");
    EXPECT_NE(Index(strArgs).strOut.find("0 indexed, 1 unchanged"), std::string::npos);
    // With --datatype 2 the samples are taken as 4 bytes here. The file is 512 + 8 = 520 bytes,
    // and 520 - 510 = 10 bytes is not a multiple of 4, hence "10 bytes after the offset".
    ToolRun odd =
        Index("--plain data/raw/PPP.i16 --sta PPP --chan BHZ --rate 20 --start 0 --datatype 2 --offset 510");
    EXPECT_EQ(odd.nExit, 1);
    EXPECT_NE(odd.strErr.find("raw/PPP.i16: truncated: 10 bytes after the offset are not a whole number"),
              std::string::npos)
        << odd.strErr;
}

// By default SAC of both byte orders and miniSEED are indexed where they
// lie: no file is written, a miniSEED file gives one row per run of
// records, split runs and a last record still being written are reported.
// A later --convert run replaces the rows; a later in-place run removes the
// converted files again.
TEST_P(IndexerTest, InPlaceByDefaultWritesNoFileAndSplitsRunsHonestly)
{
    // In-place mode on the same kinds of files: nothing is written beside them, and a trailing
    // partial record is reported but not refused.
    std::vector<int32_t> arA = Ramp(500, 7), arC1 = Ramp(300, 3), arC2 = Ramp(200, 5);
    WriteFile(strData + "/sac/AAA.BHZ.sac", Sac("AAA", "BHZ", kT0, 40.0, {arA.begin(), arA.end()}, false));
    WriteFile(strData + "/sac/BBB.LHZ.sac", Sac("BBB", "LHZ", kT0, 1.0, {arA.begin(), arA.end()}, true));
    std::string strMs = MiniSeed({{kT0 + 0.5, arC1}, {kT0 + 100.5, arC2}}, 100.0);
    // Adding the first 300 bytes of the stream again gives a last record shorter than the 512-byte
    // record length. The indexer leaves it for a later run, and the exit code stays 0.
    WriteFile(strData + "/mseed/CCC.HHZ.mseed", strMs + strMs.substr(0, 300));  // a record being written

    ToolRun r = Index("");
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_NE(
        r.strOut.find("sac/BBB.LHZ.sac: SAC big-endian, served in place: .BBB..LHZ, 1 run, 500 samples"),
        std::string::npos)
        << r.strOut;
    EXPECT_NE(
        r.strOut.find("mseed/CCC.HHZ.mseed: runs split: 1 gap(s), 300 bytes of a record not yet whole "
                      "left for later\n"
                      "mseed/CCC.HHZ.mseed: miniSEED, served in place: XX.CCC..HHZ, 2 runs, 500 samples"),
        std::string::npos)
        << r.strOut;
    // Four rows: CCC's two runs, then AAA and BBB in cpath order. In place, miniSEED rows have
    // datatype 9 and an offset at the run's first record (0, then 512). Swapped SAC gets datatype
    // 7 at byte 632.
    std::vector<std::string> arRows = FileList(hDBC);
    ASSERT_EQ(arRows.size(), 4u);
    EXPECT_EQ(
        arRows[0],
        "CCC HHZ 1704067200.500000 3.000000 100.000000 9.000000 0.000000 mseed/CCC.HHZ.mseed NULL NULL");
    EXPECT_EQ(
        arRows[1],
        "CCC HHZ 1704067300.500000 2.000000 100.000000 9.000000 512.000000 mseed/CCC.HHZ.mseed NULL NULL");
    EXPECT_EQ(arRows[3],
              "BBB LHZ 1704067200.000000 500.000000 1.000000 7.000000 632.000000 sac/BBB.LHZ.sac NULL NULL");
    EXPECT_FALSE(std::ifstream(strData + "/sac/BBB.LHZ.sac.run1.i32").good());
    EXPECT_FALSE(std::ifstream(strData + "/mseed/CCC.HHZ.mseed.run1.i32").good());
    // 3 unchanged counts the three source files, not the four rows.
    EXPECT_NE(Index("").strOut.find("0 indexed, 3 unchanged"), std::string::npos);

    // After --convert, no datatype 9 row is left, and CCC's second run exists as a file holding
    // arC2.
    ASSERT_EQ(Index("--convert").nExit, 0);
    EXPECT_EQ(ReadFile(strData + "/mseed/CCC.HHZ.mseed.run2.i32"), Int32LE(arC2));
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE datatype = 9"), 0);
    // Going back in place re-indexes BBB and CCC but not AAA, which is in place in both modes. The
    // rows match the first in-place pass exactly, and the run files are deleted.
    ToolRun back = Index("");
    EXPECT_NE(back.strOut.find("2 indexed, 1 unchanged"), std::string::npos) << back.strOut;
    EXPECT_EQ(FileList(hDBC), arRows);
    EXPECT_FALSE(std::ifstream(strData + "/mseed/CCC.HHZ.mseed.run2.i32").good());
}

// Records out of order and a change of rate split a file into runs, each
// reported, each run a row at its first record.
// A time to the microsecond, for the messages of exact comparisons.
std::string Micros(double d)
{
    // Six decimals show any difference in the microsecond digit that an exact == comparison of
    // doubles would flag.
    char sz[64];
    std::snprintf(sz, sizeof sz, "%.6f", d);
    return sz;
}

// A start of 16 significant digits (KW1's first run in the real recordings):
// one more than a driver that hands doubles over as text keeps.
TEST_P(IndexerTest, MicrosecondStartIsReadBackExactAndItsFileIsUnchangedOnTheNextRun)
{
    // 300 samples at 100 per second span 3 s, so the catalogue's end is the start plus 3.
    const double dStart = 1301529600.180037, dEnd = 1301529603.180037;
    WriteFile(strData + "/CCC.HHZ.mseed", MiniSeed({{dStart, Ramp(300, 3)}}, 100.0));
    ToolRun first = Index("");
    // A second run that finds the file unchanged means the start read back from the database
    // compares equal to the start read from the file.
    EXPECT_NE(first.strOut.find("1 indexed, 0 unchanged"), std::string::npos) << first.strOut;
    ToolRun again = Index("");
    EXPECT_NE(again.strOut.find("0 indexed, 1 unchanged"), std::string::npos) << again.strOut;

    // The window of one second either side holds only this run. Each of the three readers below
    // must give the start bit for bit.
    std::vector<FileRun> arRuns;
    ASSERT_TRUE(ListFileRuns(hDBC, SeedId{"XX", "CCC", "", "HHZ"}, dStart - 1, dStart + 1, &arRuns));
    ASSERT_EQ(arRuns.size(), 1u);
    EXPECT_EQ(arRuns[0].dBegin, dStart) << Micros(arRuns[0].dBegin);
    KVXRunPlans arPlans;
    // The window begins before the run, so both the run's start and the first block's start should
    // equal dStart.
    PlanKVXDataBlocks(hDBC, SeedId{"XX", "CCC", "", "HHZ"}, dStart - 1, dStart + 1, strData.c_str(), arPlans);
    ASSERT_EQ(arPlans.size(), 1u);
    EXPECT_EQ(arPlans[0].dRunBegin, dStart) << Micros(arPlans[0].dRunBegin);
    EXPECT_EQ(arPlans[0].dTBegin, dStart) << Micros(arPlans[0].dTBegin);

    // Both forms of the catalogue's span: per channel, and all channels at once.
    CStaInfo cat;
    cat.SetHDBC(hDBC);
    double dBeg = 0, dLast = 0;
    // The span is returned through dBeg and dLast. Its end is the run's start plus samples over
    // rate: 1301529600.180037 + 300 / 100.
    ASSERT_EQ(cat.LoadTimeFromDB(SeedId{"XX", "CCC", "", "HHZ"}, dBeg, dLast), 1);
    EXPECT_EQ(dBeg, dStart) << Micros(dBeg);
    EXPECT_EQ(dLast, dEnd) << Micros(dLast);
    // LoadChannelsFromDB fills arStas; done is shaped like it, one station with one channel, for
    // LoadCatalogueTimesFromDB.
    cat.LoadChannelsFromDB("CCC");
    ASSERT_EQ(cat.arStas.GetSize(), 1);
    ASSERT_EQ(cat.arStas[0]->arChans.GetSize(), 1);
    std::vector<std::vector<char>> done = {{0}};
    ASSERT_EQ(cat.LoadCatalogueTimesFromDB(done), 1);
    const CChanInfo& chan = *cat.arStas[0]->arChans[0];
    EXPECT_EQ(chan.dTBeg, dStart) << Micros(chan.dTBeg);
    EXPECT_EQ(chan.dTEnd, dEnd) << Micros(chan.dTEnd);
}

TEST_P(IndexerTest, OutOfOrderRecordsAndRateChangesSplitRunsAndAreReported)
{
    // Three separately written streams are joined. The second goes back 100 s, which counts as out
    // of order, and the third doubles the rate. Each holds 400 samples: 20 s at 20 per second, or
    // 10 s at 40.
    std::vector<int32_t> ar = Ramp(400, 11);
    std::string strFile = MiniSeed({{kT0, ar}}, 20.0) + MiniSeed({{kT0 - 100.0, ar}}, 20.0) +
                          MiniSeed({{kT0 + 1000.0, ar}}, 40.0);
    WriteFile(strData + "/CCC.mseed", strFile);
    ToolRun r = Index("");
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_NE(
        r.strOut.find("CCC.mseed: runs split: 1 overlap(s) or records out of order, 1 change(s) of rate "
                      "or record length\n"),
        std::string::npos)
        << r.strOut;
    // Rows come sorted by tbegin, so the out-of-order run, at a third of the file, comes first.
    // Its offset is size/3 only because the first two streams are the same length.
    EXPECT_EQ(FileList(hDBC),
              (std::vector<std::string>{
                  "CCC HHZ 1704067100.000000 20.000000 20.000000 9.000000 " +
                      std::to_string(strFile.size() / 3) + ".000000 CCC.mseed NULL NULL",
                  "CCC HHZ 1704067200.000000 20.000000 20.000000 9.000000 0.000000 CCC.mseed NULL NULL",
                  "CCC HHZ 1704068200.000000 10.000000 40.000000 9.000000 " +
                      std::to_string(2 * strFile.size() / 3) + ".000000 CCC.mseed NULL NULL"}));
}

// An SDS tree with two locations of one channel: the empty location is
// indexed and the other reported; --location picks the other instead.
int Occurrences(const std::string& str, const std::string& strNeedle)
{
    // Advancing by one counts overlapping matches too; the tests use it for newlines and for
    // "STATIONS=".
    int n = 0;
    for (std::size_t at = str.find(strNeedle); at != std::string::npos; at = str.find(strNeedle, at + 1)) ++n;
    return n;
}

// Polls the database until the count query gives nWant; false after 10 s.
bool WaitForCount(void* hDBC, const char* pszSql, int nWant)
{
    // 100 tries, 100 ms apart, make up the 10 s limit.
    for (int i = 0; i < 100; ++i) {
        if (Count(hDBC, pszSql) == nWant) return true;
        usleep(100 * 1000);
    }
    return false;
}

// The watcher indexes a new file and the records appended to a growing one
// within seconds; killed and started again it adds no second row.
TEST_P(IndexerTest, WatcherTakesNewAndGrowingFilesAndResumesWithoutDuplicates)
{
    std::vector<int32_t> ar = Ramp(400, 11);
    WriteFile(strData + "/day/AAA.mseed", MiniSeed({{kT0, ar}}, 20.0));
    // The subshell puts the watcher in the background, appends its output to watch.out and writes
    // its pid to watch.pid. Shell therefore returns as soon as it is started, and the same string
    // starts it again after the kill.
    std::string strStart = "cd " + dir.Path() + " && (" + RR_BINARY_DIR +
                           "/rurerorov-index --watch >>watch.out 2>&1 & echo $! >watch.pid)";
    ASSERT_EQ(Shell(strStart), 0);
    ASSERT_TRUE(WaitForCount(hDBC, "SELECT COUNT(*) FROM filelist", 1))
        << ReadFile(dir.Path() + "/watch.out");

    WriteFile(strData + "/day/BBB.mseed", MiniSeed({{kT0, ar}}, 20.0));
    EXPECT_TRUE(WaitForCount(hDBC, "SELECT COUNT(*) FROM filelist WHERE cpath = 'day/BBB.mseed'", 1))
        << ReadFile(dir.Path() + "/watch.out");
    // The appended records start where the first ones end (kT0 + 20 s), so they extend the same
    // run, and its tqty grows from 20 to 40 rather than adding a row.
    std::ofstream(strData + "/day/AAA.mseed", std::ios::binary | std::ios::app)
        << MiniSeed({{kT0 + 20.0, ar}}, 20.0);  // the records that follow
    EXPECT_TRUE(
        WaitForCount(hDBC, "SELECT COUNT(*) FROM filelist WHERE cpath = 'day/AAA.mseed' AND tqty = 40", 1))
        << ReadFile(dir.Path() + "/watch.out");

    std::string strPid = ReadFile(dir.Path() + "/watch.pid");
    // SIGKILL gives the watcher no chance to finish. Whatever it left in the database must not
    // cause a second row once it restarts.
    ASSERT_EQ(kill(std::stoi(strPid), SIGKILL), 0);
    ASSERT_EQ(Shell(strStart), 0);
    // The killed watcher printed one "STATIONS=" line. A second one shows the restarted watcher
    // has finished its first pass, so the counts below are final.
    for (int i = 0; i < 100 && Occurrences(ReadFile(dir.Path() + "/watch.out"), "STATIONS=") < 2; ++i)
        usleep(100 * 1000);
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist"), 2) << ReadFile(dir.Path() + "/watch.out");
    EXPECT_NE(ReadFile(dir.Path() + "/watch.out").find("0 indexed, 2 unchanged"), std::string::npos)
        << ReadFile(dir.Path() + "/watch.out");
    // The test stops the watcher it started, so the process does not outlive the test.
    kill(std::stoi(ReadFile(dir.Path() + "/watch.pid")), SIGTERM);
}

// The walk must survive a link to "." and a link back up, index a file reached by a symlink and a
// hard link only once, and report links leading out of the folder without indexing them.
TEST_P(IndexerTest, LinksAreResolvedInsideTheDataFolderAndEachFileIndexedOnce)
{
    std::vector<int32_t> ar = Ramp(100, 3);
    WriteFile(strData + "/sac/AAA.sac", Sac("AAA", "BHZ", kT0, 40.0, {ar.begin(), ar.end()}, false));
    WriteFile(dir.Path() + "/outside/OUT.sac", Sac("OUT", "BHZ", kT0, 40.0, {ar.begin(), ar.end()}, false));
    ASSERT_EQ(symlink(".", (strData + "/loop").c_str()), 0);
    ASSERT_EQ(symlink("..", (strData + "/sac/up").c_str()), 0);
    ASSERT_EQ(symlink("sac/AAA.sac", (strData + "/again.sac").c_str()), 0);
    ASSERT_EQ(link((strData + "/sac/AAA.sac").c_str(), (strData + "/hard.sac").c_str()), 0);
    ASSERT_EQ(symlink("../outside/OUT.sac", (strData + "/out.sac").c_str()), 0);
    ASSERT_EQ(symlink("../outside", (strData + "/outdir").c_str()), 0);

    ToolRun r = Index("");
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist"), 1) << r.strOut;
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE sta = 'OUT'"), 0);
    EXPECT_NE(r.strOut.find("out.sac: links outside the data folder"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("outdir: links outside the data folder"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("STATIONS=AAA\n"), std::string::npos) << r.strOut;
}

// The SAC file with header float nField set to f (host order).
std::string PatchSacFloat(std::string str, int nField, float f)
{
    // Header floats come first, 4 bytes each, so field nField starts at byte 4 * nField. The value
    // is copied in host order, matching files made with bSwap false.
    std::memcpy(&str[4 * nField], &f, 4);
    return str;
}

// Each file below is refused whole for a different reason in its header, samples or name. Only
// good.sac and corrupt.mseed are indexed by a run that does not decode.
TEST_P(IndexerTest, AbsurdHeadersCorruptRecordsAndUnservableNamesRefuseTheWholeFile)
{
    std::vector<int32_t> ar = Ramp(2000, 7);
    std::vector<float> arF(ar.begin(), ar.end());
    std::string strGood = Sac("AAA", "BHZ", kT0, 40.0, arF, false);
    WriteFile(strData + "/good.sac", strGood);
    // NaN, infinity and 1e30 in the kSacFB field all give the same "wrong header: start time"
    // refusal.
    WriteFile(strData + "/nan.sac", PatchSacFloat(strGood, kSacFB, std::nanf("")));
    WriteFile(strData + "/inf.sac", PatchSacFloat(strGood, kSacFB, INFINITY));
    WriteFile(strData + "/far.sac", PatchSacFloat(strGood, kSacFB, 1e30f));
    // A start of 2.2e9 s is refused as a wrong start time. -60 s gives its own message, naming
    // 1969-12-31T23:59:00.
    WriteFile(strData + "/y2039.sac", Sac("AAA", "BHZ", 2.2e9, 40.0, arF, false));
    WriteFile(strData + "/y1969.sac", Sac("AAA", "BHZ", -60.0, 40.0, arF, false));
    WriteFile(strData + "/nansample.sac", Sac("AAA", "BHZ", kT0, 40.0, {1, std::nanf(""), 3}, false));
    WriteFile(strData + "/fast.sac", Sac("AAA", "BHZ", kT0, 1e9, arF, false));
    WriteFile(strData + "/slow.sac", Sac("AAA", "BHZ", kT0, 1e-7, arF, false));
    // Names with a comma, a blank or a backslash are refused as not SEED codes. The backslash is
    // printed escaped as \x5C. A backslash in the file's own path is refused as a name the server
    // cannot serve.
    WriteFile(strData + "/comma.sac", Sac("A,B", "BHZ", kT0, 40.0, arF, false));
    WriteFile(strData + "/blank.sac", Sac("A B", "BHZ", kT0, 40.0, arF, false));
    WriteFile(strData + "/slash.sac", Sac("A\\B", "BHZ", kT0, 40.0, arF, false));
    WriteFile(strData + "/back\\slash.sac", Sac("BBB", "BHZ", kT0, 40.0, arF, false));
    // Steim-2 records with the data of the second one overwritten: it
    // no longer decodes to its header's count, which only a reading that
    // decodes finds (--verify, --convert); its header still holds.
    std::string strSeed = MiniSeed({{kT0, ar}}, 100.0);
    // At least three 512-byte records are needed, so that the second one, bytes 512 to 1023, can
    // be damaged while records stay on either side.
    ASSERT_GE(strSeed.size(), 3 * 512u);
    // Bytes 640 to 1023 are overwritten, leaving the second record's first 128 bytes and the
    // header they hold intact. Byte 512, its start, is where --verify reports the error.
    for (std::size_t i = 512 + 128; i < 1024; ++i) strSeed[i] = static_cast<char>(0x5a);
    WriteFile(strData + "/corrupt.mseed", strSeed);

    // Without decoding, the damaged record still looks whole. The 12 stderr lines are the 12
    // refused files: nan, inf, far, y2039, y1969, nansample, fast, slow, comma, blank, slash and
    // back\slash.
    ToolRun r = Index("");
    EXPECT_EQ(r.nExit, 1) << r.strErr;
    for (const char* psz :
         {"nan.sac: wrong header: start time", "inf.sac: wrong header: start time",
          "far.sac: wrong header: start time", "y2039.sac: wrong header: start time",
          "y1969.sac: before 1970: a run starts at 1969-12-31T23:59:00.000Z, and the wire carries no time "
          "before 1970-01-01",
          "nansample.sac: sample 1 is not a number", "fast.sac: wrong header: rate",
          "slow.sac: wrong header: rate", "comma.sac: name refused: station code \"A,B\" is not a SEED code",
          "blank.sac: name refused: station code \"A B\"",
          "slash.sac: name refused: station code \"A\\x5CB\"",
          "back\\slash.sac: name the server cannot serve"})
        EXPECT_NE(r.strErr.find(psz), std::string::npos) << psz << "\n" << r.strErr;
    EXPECT_EQ(Occurrences(r.strErr, "\n"), 12) << r.strErr;  // one line per refused file
    EXPECT_EQ(FileList(hDBC).size(), 2u);
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE cpath = 'good.sac'"), 1);
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE cpath = 'corrupt.mseed'"), 1);
    EXPECT_NE(r.strOut.find("STATIONS=AAA,CCC\n"), std::string::npos) << r.strOut;

    // The row is deleted so that --verify reads corrupt.mseed again instead of finding it
    // unchanged. That adds a 13th refusal line.
    db->Exec("DELETE FROM filelist WHERE cpath = 'corrupt.mseed'");
    ToolRun verified = Index("--verify");
    EXPECT_NE(verified.strErr.find("corrupt.mseed: bad record: cannot decode the record at byte 512"),
              std::string::npos)
        << verified.strErr;
    EXPECT_EQ(Occurrences(verified.strErr, "\n"), 13) << verified.strErr;
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE cpath = 'corrupt.mseed'"), 0);

    // Converting also decodes, so CCC is refused and no run file is left behind.
    ToolRun converting = Index("--convert");
    EXPECT_NE(converting.strErr.find("corrupt.mseed: bad record: a record does not decode"),
              std::string::npos)
        << converting.strErr;
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE sta = 'CCC'"), 0);
    EXPECT_FALSE(std::ifstream(strData + "/corrupt.mseed.run1.i32").good());
}

TEST_P(IndexerTest, ConvertingRepairsRowsOfAKilledRunAndRefusesAFailedRename)
{
    std::vector<int32_t> ar = Ramp(400, 11);
    // Two runs of 20 s each, 60 s apart, give two rows and two run files.
    WriteFile(strData + "/CCC.mseed", MiniSeed({{kT0, ar}, {kT0 + 60, ar}}, 20.0));
    ASSERT_EQ(Index("--convert").nExit, 0);
    std::vector<std::string> arRows = FileList(hDBC);
    ASSERT_EQ(arRows.size(), 2u);

    // Killed after the commit, before the renames: the rows name files
    // that are not there yet, their parts lie beside them.
    for (const char* psz : {"/CCC.mseed.run1.i32", "/CCC.mseed.run2.i32"})
        ASSERT_EQ(std::rename((strData + psz).c_str(), (strData + psz + ".part").c_str()), 0);
    // The repair finishes the renames: rows and file contents match, and the next run finds the
    // one source unchanged.
    ToolRun repair = Index("--convert");
    EXPECT_EQ(repair.nExit, 0) << repair.strErr;
    EXPECT_EQ(FileList(hDBC), arRows);
    EXPECT_EQ(ReadFile(strData + "/CCC.mseed.run2.i32"), Int32LE(ar));
    ToolRun again = Index("--convert");
    EXPECT_NE(again.strOut.find("0 indexed, 1 unchanged"), std::string::npos) << again.strOut;
    EXPECT_EQ(FileList(hDBC), arRows);

    // Outputs lost altogether: their rows go, and the source is converted again.
    for (const char* psz : {"/CCC.mseed.run1.i32", "/CCC.mseed.run2.i32"})
        std::remove((strData + psz).c_str());
    ToolRun lost = Index("--convert");
    EXPECT_EQ(lost.nExit, 0) << lost.strErr;
    EXPECT_NE(lost.strOut.find("CCC.mseed.run2.i32: file missing, its rows removed"), std::string::npos)
        << lost.strOut;
    EXPECT_EQ(FileList(hDBC), arRows);
    // A source removed: its rows go.
    std::remove((strData + "/CCC.mseed").c_str());
    std::remove((strData + "/CCC.mseed.run1.i32").c_str());
    std::remove((strData + "/CCC.mseed.run2.i32").c_str());
    EXPECT_EQ(Index("--convert").nExit, 0);
    EXPECT_EQ(FileList(hDBC).size(), 0u);

    // A folder where an output must go: the rename fails, nothing is indexed.
    WriteFile(strData + "/DDD.sac.run1.i32/keep", "x");
    WriteFile(strData + "/DDD.sac", Sac("DDD", "BHZ", kT0, 40.0, {ar.begin(), ar.end()}, true));
    ToolRun bad = Index("--convert");
    EXPECT_EQ(bad.nExit, 1) << bad.strErr;
    EXPECT_NE(bad.strErr.find("DDD.sac: cannot rename"), std::string::npos) << bad.strErr;
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE sta = 'DDD'"), 0);
    EXPECT_FALSE(std::ifstream(strData + "/DDD.sac.run1.i32.part").good());
}

// Codes that do not fit SEED break the faces that write them (JSON, XML,
// text, URLs, the STATIONS line, miniSEED): the file is refused whole, the
// line naming the file and the code. Lower case is taken as upper case.
TEST_P(IndexerTest, CodesSeedCannotHoldRefuseTheFileAndLowerCaseIsTakenAsUpperCase)
{
    // pszRefused only needs to appear in the refusal line, so the shorter entries match the start
    // of the message.
    struct Case {
        const char *pszFile, *pszSta, *pszChan, *pszLoc, *pszNet;
        const char* pszRefused;  // the reason after "FILE: name refused: "; null when indexed
    } arCases[] = {
        {"quote.sac", "A\"B", "BHZ", "", "", "station code \"A\\x22B\" is not a SEED code"},
        {"apos.sac", "A'B", "BHZ", "", "", "station code \"A'B\""},
        {"lt.sac", "A<B", "BHZ", "", "", "station code \"A<B\""},
        {"semi.sac", "A;B", "BHZ", "", "", "station code \"A;B\""},
        {"brace.sac", "A{B", "BHZ", "", "", "station code \"A{B\""},
        {"dash.sac", "A-B", "BHZ", "", "", "station code \"A-B\""},
        {"six.sac", "ABCDEF", "BHZ", "", "", "station code \"ABCDEF\" is not a SEED code (1 to 5 letters"},
        {"eight.sac", "ABCDEFGH", "BHZ", "", "", "station code \"ABCDEFGH\""},
        {"chan.sac", "AAA", "BHZE", "", "", "channel code \"BHZE\" is not a SEED code (1 to 3 letters"},
        {"loc.sac", "AAA", "BHZ", "L_1", "", "location code \"L_1\" is not a SEED code (0 to 2 letters"},
        {"net.sac", "AAA", "BHZ", "", "XYZ", "network code \"XYZ\" is not a SEED code (1 to 2 letters"},
        {"five.sac", "ABCDE", "BHZ", "00", "XX", nullptr},
        {"lower.sac", "low", "bhz", "", "xx", nullptr},
    };
    int nRefused = 0;
    for (const Case& c : arCases) {
        WriteFile(strData + "/" + c.pszFile,
                  Sac(c.pszSta, c.pszChan, kT0, 20.0, {1, 2, 3}, false, c.pszLoc, c.pszNet));
        // The count of expected refusals includes the one miniSEED file refused below, through the
        // + 1 in the line count.
        nRefused += c.pszRefused != nullptr;
    }
    std::vector<int32_t> ar = Ramp(100, 3);
    // One miniSEED station with ";" is refused; one in lower case is indexed under its upper-case
    // name, MSLOW.
    for (const char* pszSta : {"A;C", "mslow"}) {
        std::string str;
        CMseedOut out("XX", "", 512, [&](const char* p, int n) {
            str.append(p, n);
            return true;
        });
        EXPECT_TRUE(out.AddSamples(pszSta, "HHZ", kT0, 20.0, ar.data(), static_cast<int>(ar.size()), true));
        EXPECT_TRUE(out.EndRun());
        WriteFile(strData + "/" + pszSta + ".mseed", str);
    }

    ToolRun r = Index("");
    EXPECT_EQ(r.nExit, 1) << r.strErr;
    for (const Case& c : arCases) {
        if (c.pszRefused == nullptr) continue;
        EXPECT_NE(r.strErr.find(std::string(c.pszFile) + ": name refused: " + c.pszRefused),
                  std::string::npos)
            << c.pszFile << "\n"
            << r.strErr;
    }
    EXPECT_NE(r.strErr.find("A;C.mseed: name refused: station code \"A;C\""), std::string::npos) << r.strErr;
    // 11 refused SAC files plus A;C.mseed make 12 lines.
    EXPECT_EQ(Occurrences(r.strErr, "\n"), nRefused + 1) << r.strErr;  // one line per refused file
    // Three samples at 20 per second give tqty 0.15; MSLOW's 100 samples at 20 per second give 5.
    // Stored codes are upper case.
    EXPECT_EQ(FileList(hDBC), (std::vector<std::string>{
                                  "ABCDE BHZ 1704067200.000000 0.150000 20.000000 3.000000 632.000000 "
                                  "five.sac NULL NULL",
                                  "LOW BHZ 1704067200.000000 0.150000 20.000000 3.000000 632.000000 "
                                  "lower.sac NULL NULL",
                                  "MSLOW HHZ 1704067200.000000 5.000000 20.000000 9.000000 0.000000 "
                                  "mslow.mseed NULL NULL",
                              }));
    EXPECT_NE(r.strOut.find("STATIONS=ABCDE,LOW,MSLOW\n"), std::string::npos) << r.strOut;
    // The upper-cased codes reach sitechan too, not only filelist.
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM sitechan WHERE sta = 'LOW' AND chan = 'BHZ'"), 1);
}

// Polls the file until it holds strNeedle; false after 10 s.
bool WaitForText(const std::string& strPath, const std::string& strNeedle)
{
    // 100 tries, 100 ms apart, make up the 10 s limit.
    for (int i = 0; i < 100; ++i) {
        if (ReadFile(strPath).find(strNeedle) != std::string::npos) return true;
        usleep(100 * 1000);
    }
    return false;
}

// Reading a FIFO waits for a writer: a FIFO in the archive, met by the walk
// or made while the watcher runs, is reported and never opened for reading,
// and the files after it are indexed.
TEST_P(IndexerTest, FifosAreReportedAndLeftAloneByTheWalkAndTheWatcher)
{
    std::vector<int32_t> ar = Ramp(400, 11);
    WriteFile(strData + "/AAA.mseed", MiniSeed({{kT0, ar}}, 20.0));
    ASSERT_EQ(mkfifo((strData + "/pipe.sac").c_str(), 0600), 0);
    // A hung run fails here, rather than holding the suite until its limit.
    ToolRun r =
        RunTool(dir.Path(), "cd " + dir.Path() + " && timeout 120 " + RR_BINARY_DIR + "/rurerorov-index");
    // A FIFO counts as "left alone", not refused, so the exit code stays 0.
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_NE(r.strOut.find("pipe.sac: a FIFO, not a regular file; left alone\n"), std::string::npos)
        << r.strOut;
    EXPECT_NE(r.strOut.find("1 indexed, 0 unchanged, 0 refused, 1 left alone\n"), std::string::npos)
        << r.strOut;

    std::string strOut = dir.Path() + "/watch.out";
    ASSERT_EQ(Shell("cd " + dir.Path() + " && (" + RR_BINARY_DIR +
                    "/rurerorov-index --watch >>watch.out 2>&1 & echo $! >watch.pid)"),
              0);
    // Waiting for the first "STATIONS=" line means the initial walk is over, so later.mseed is met
    // by the watcher rather than by the walk.
    EXPECT_TRUE(WaitForText(strOut, "STATIONS=")) << ReadFile(strOut);
    EXPECT_EQ(mkfifo((strData + "/later.mseed").c_str(), 0600), 0);
    EXPECT_TRUE(WaitForText(strOut, "later.mseed: a FIFO, not a regular file; left alone\n"))
        << ReadFile(strOut);
    WriteFile(strData + "/BBB.mseed", MiniSeed({{kT0, ar}}, 20.0));
    EXPECT_TRUE(WaitForCount(hDBC, "SELECT COUNT(*) FROM filelist WHERE cpath = 'BBB.mseed'", 1))
        << ReadFile(strOut);
    kill(std::stoi(ReadFile(dir.Path() + "/watch.pid")), SIGTERM);
}

// The shell command after "made by: " in a refusal line, run with the
// indexer of this build and the test database's password.
// Makes every new session of the PostgreSQL database read-only, as a login
// without the rights to change the tables finds it.
void SetReadOnly(CTestDb& db, bool bOn)
{
    // ALTER DATABASE needs the name written literally, so it is built with format('%I') inside a
    // DO block. The setting takes effect only for sessions opened afterwards, such as the
    // indexer's own connection.
    db.Exec("DO $$ BEGIN EXECUTE format('ALTER DATABASE %I SET default_transaction_read_only = " +
            std::string(bOn ? "on" : "off") + "', current_database()); END $$");
}

// Returns -1 when no "by: rurerorov-index" is found. Otherwise it returns Shell's status for the
// rest of that line appended to this build's binary, with PGPASSWORD exported and output
// discarded.
int RunCreateCommand(const std::string& strErr, const CTestDb& db)
{
    const std::string strMark = "by: rurerorov-index";  // "made by" or "added by"
    std::size_t nAt = strErr.find(strMark);
    if (nAt == std::string::npos) return -1;
    std::string strCmd = strErr.substr(nAt + strMark.size());
    strCmd = strCmd.substr(0, strCmd.find('\n'));
    return Shell("export PGPASSWORD=" + db.Password() + "; " + RR_BINARY_DIR + "/rurerorov-index" + strCmd +
                 " >/dev/null");
}

// A new database gets the tables; one with only some of them is left as it
// is, and the one command printed makes the rest.
TEST_P(IndexerTest, EmptyDatabaseGetsItsTablesAndAPartialOneIsLeftWithTheCommand)
{
    std::vector<float> arF{1, 2, 3};
    WriteFile(strData + "/AAA.sac", Sac("AAA", "BHZ", kT0, 20.0, arF, false));
    // With all three tables dropped, the indexer makes them itself. stderr stays empty, and stdout
    // starts with the message (rfind at 0).
    for (const char* psz : {"site", "sitechan", "filelist"}) db->Exec(std::string("DROP TABLE ") + psz);
    ToolRun r = Index("");
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_EQ(r.strErr, "");
    EXPECT_EQ(r.strOut.rfind("the database had none of the tables site, sitechan, filelist: made them", 0),
              0u)
        << r.strOut;
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE cpath = 'AAA.sac'"), 1);
    // Once the tables exist, a second run says nothing about making them.
    EXPECT_EQ(Index("").strOut.find("made them"), std::string::npos);

    db->Exec("DROP TABLE filelist");
    ToolRun partial = Index("");
    // With one table missing, nothing is made or changed. The run exits 3 with a single line, and
    // Count gives -1 because the query on the missing table fails.
    EXPECT_EQ(partial.nExit, 3);
    EXPECT_EQ(Occurrences(partial.strErr, "\n"), 1) << partial.strErr;
    EXPECT_NE(partial.strErr.find("the database has the table(s) site, sitechan but not filelist"),
              std::string::npos)
        << partial.strErr;
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM site"), 1);  // left as it was
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist"), -1);
    // Running the printed command makes filelist, after which a normal run indexes AAA.sac.
    EXPECT_EQ(RunCreateCommand(partial.strErr, *db), 0) << partial.strErr;
    ToolRun after = Index("");
    EXPECT_EQ(after.nExit, 0) << after.strErr;
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE cpath = 'AAA.sac'"), 1);
}

// On PostgreSQL a login may lack the right to make tables: the line says
// why, and its command, run by the database's owner, makes them.
TEST_P(IndexerTest, TablesThatCannotBeMadeAreNamedWithTheOwnersCommand)
{
    // Read-only sessions are set through a PostgreSQL database setting, so the other engine skips
    // this case.
    if (db->Engine() != DbEngine::kPostgres) GTEST_SKIP() << "a PostgreSQL case";
    WriteFile(strData + "/AAA.sac", Sac("AAA", "BHZ", kT0, 20.0, {1, 2, 3}, false));
    for (const char* psz : {"site", "sitechan", "filelist"}) db->Exec(std::string("DROP TABLE ") + psz);
    // Read-only mode is switched off again right after the run, so the command and checks that
    // follow can write.
    SetReadOnly(*db, true);
    ToolRun r = Index("");
    SetReadOnly(*db, false);
    // 25006 is PostgreSQL's SQLSTATE for a write in a read-only transaction.
    EXPECT_EQ(r.nExit, 3);
    EXPECT_EQ(Occurrences(r.strErr, "\n"), 1) << r.strErr;
    EXPECT_NE(r.strErr.find("the database has none of the tables site, sitechan, filelist and they cannot be "
                            "made (SQLSTATE 25006"),
              std::string::npos)
        << r.strErr;
    // The printed command feeds --print-schema into psql with this database's host, port, user and
    // name. RunCreateCommand then runs it as given.
    EXPECT_NE(r.strErr.find("--print-schema postgresql | psql -h 127.0.0.1 -p "), std::string::npos)
        << r.strErr;
    EXPECT_NE(r.strErr.find(" -U " + db->User() + " -d "), std::string::npos) << r.strErr;
    EXPECT_EQ(RunCreateCommand(r.strErr, *db), 0) << r.strErr;
    ToolRun after = Index("");
    EXPECT_EQ(after.nExit, 0) << after.strErr;
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE cpath = 'AAA.sac'"), 1);
}

// An older database whose login may not add the columns is left as it was,
// with one line naming what it lacks and the owner's command, which
// brings it up to date by hand.
TEST_P(IndexerTest, AnUpgradeTheLoginMayNotMakeIsNamedWithTheOwnersCommand)
{
    if (db->Engine() != DbEngine::kPostgres) GTEST_SKIP() << "a PostgreSQL case";
    // The file has network XX, so after the upgrade its row must carry that code.
    WriteFile(strData + "/AAA.sac", Sac("AAA", "BHZ", kT0, 20.0, {1, 2, 3}, false, "", "XX"));
    db->MakeLegacy();
    SetReadOnly(*db, true);
    ToolRun r = Index("");
    SetReadOnly(*db, false);
    EXPECT_EQ(r.nExit, 3);
    EXPECT_EQ(Occurrences(r.strErr, "\n"), 1) << r.strErr;
    EXPECT_NE(r.strErr.find("the database lacks the column(s) site.net, site.sitename, sitechan.net, "
                            "sitechan.loc, filelist.net, filelist.loc and the table(s) staepoch, chanepoch "
                            "and they cannot be added (SQLSTATE 25006"),
              std::string::npos)
        << r.strErr;
    EXPECT_NE(r.strErr.find("--print-upgrade postgresql | psql -h 127.0.0.1 -p "), std::string::npos)
        << r.strErr;
    // On the legacy database, net does not exist, so the query fails and Count gives -1: the
    // refused run added nothing.
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM site WHERE net = ''"), -1) << "nothing added";
    EXPECT_EQ(RunCreateCommand(r.strErr, *db), 0) << r.strErr;
    // A chanepoch count of 0 rather than -1 shows the table now exists.
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM chanepoch"), 0) << "the command brings it up to date";
    ToolRun after = Index("");
    EXPECT_EQ(after.nExit, 0) << after.strErr;
    EXPECT_EQ(after.strOut.find("lacked"), std::string::npos) << after.strOut;
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE cpath = 'AAA.sac' AND net = 'XX'"), 1);
}

// Instantiates every IndexerTest case once per engine; the PostgreSQL-only cases skip themselves
// on the other.
RR_INSTANTIATE_ENGINES(IndexerTest);

}  // namespace
