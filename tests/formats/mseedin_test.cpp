// The miniSEED record reader's rules, and the indexer's readers on hostile
// files: a record whose header claims more samples than it holds refuses
// the file with what lies and where, before libmseed decodes it; a FIFO is
// refused, not waited on.
#include "formats/mseedin.h"

#include <gtest/gtest.h>
#include <libmseed.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/db/TempDir.h"
#include "tests/support/MseedPack.h"

namespace {

const int kRecLen = 512;

std::vector<int32_t> Signal(int n)
{
    std::vector<int32_t> ar(n);
    for (int i = 0; i < n; i++) ar[i] = (i * 7919) % 60001 - 30000;
    return ar;
}

// The reason each reader gives for the file, "" when it reads it: the
// verifying scan, the decoding reader, and the scan of headers alone.
struct Verdicts {
    std::string strScan, strDecode, strHeaders;
};

Verdicts ReadBoth(const std::string& strPath)
{
    Verdicts v;
    std::vector<MseedRecordRun> arRuns;
    MseedScanNotes notes;
    bool bWhole = true;
    MseedScanHow verify;
    verify.bVerify = true;
    if (MseedScanRuns(strPath, &arRuns, &notes, &bWhole, &v.strScan, verify)) v.strScan.clear();
    if (MseedScanRuns(strPath, &arRuns, &notes, &bWhole, &v.strHeaders)) v.strHeaders.clear();
    std::vector<MseedTrace> arTraces;
    if (MseedReadTraces(strPath, &arTraces, &v.strDecode)) v.strDecode.clear();
    return v;
}

// Record 2 of each file lies; the readers name it by the byte it begins at.
// Steim-2 may claim up to 721 samples in a 512-byte record: a lie below
// that is found by decoding, which libmseed bounds by the record, and so
// only by the readers that decode: the scan of headers alone takes it.
TEST(MseedIn, ALyingRecordRefusesTheFileBeforeItIsDecoded)
{
    struct Case {
        const char* pszWhat;
        int nEncoding;
        int nLie;            // samples added to record 2's count; 0: the count set to 65,535
        const char* pszWhy;  // what both readers say, after "bad record: "
    } arCases[] = {
        {"int32 past the file", DE_INT32, 0,
         "the header counts 65535 samples of int32, its data area holds 114 (456 bytes from byte 56)"},
        {"int32 into the next record", DE_INT32, 300,
         "the header counts 414 samples of int32, its data area holds 114"},
        {"int16", DE_INT16, 300, "the header counts 528 samples of int16, its data area holds 228"},
        {"float64", DE_FLOAT64, 300, "the header counts 357 samples of float64, its data area holds 57"},
        {"Steim-1", DE_STEIM1, 300, "samples of Steim-1, its data area holds 412 (448 bytes from byte 64)"},
        {"Steim-2", DE_STEIM2, 300, "decode"},
    };
    CTempDir dir;
    for (const Case& c : arCases) {
        std::string str = PackMseed(Signal(3000), "HOS", "HHZ", 1000.0, 20.0, c.nEncoding, kRecLen);
        ASSERT_GE(str.size(), 4u * kRecLen) << c.pszWhat;
        SetMseedCount(&str, 2, kRecLen, c.nLie == 0 ? 65535 : MseedCount(str, 2, kRecLen) + c.nLie);
        Verdicts v = ReadBoth(dir.WriteFile("lie.mseed", std::vector<unsigned char>(str.begin(), str.end())));
        bool bFrames = std::string(c.pszWhy) == "decode";  // a lie only the frames tell
        EXPECT_EQ(v.strHeaders.empty(), bFrames) << c.pszWhat << ": " << v.strHeaders;
        for (const std::string& strWhy : {v.strScan, v.strDecode, bFrames ? v.strScan : v.strHeaders}) {
            EXPECT_EQ(strWhy.rfind("bad record: ", 0), 0u) << c.pszWhat << ": " << strWhy;
            EXPECT_NE(strWhy.find(c.pszWhy), std::string::npos) << c.pszWhat << ": " << strWhy;
            EXPECT_NE(strWhy.find(" at byte 1024"), std::string::npos) << c.pszWhat << ": " << strWhy;
        }
    }
}

// An encoding libmseed cannot decode is named as such, not taken for a lie.
TEST(MseedIn, AnEncodingWithoutDecoderIsUnknownNotALie)
{
    const std::size_t kB1000Encoding = 48 + 4;  // blockette 1000 right after the fixed header
    std::string str = PackMseed(Signal(300), "HOS", "HHZ", 1000.0, 20.0, DE_INT32, kRecLen);
    ASSERT_EQ(str[kRecLen + kB1000Encoding], DE_INT32);
    str[kRecLen + kB1000Encoding] = 2;  // 24-bit integers
    CTempDir dir;
    Verdicts v = ReadBoth(dir.WriteFile("int24.mseed", std::vector<unsigned char>(str.begin(), str.end())));
    for (const std::string& strWhy : {v.strScan, v.strDecode, v.strHeaders}) {
        EXPECT_EQ(strWhy.rfind("unknown encoding: ", 0), 0u) << strWhy;
        EXPECT_NE(strWhy.find(" at byte 512"), std::string::npos) << strWhy;
    }
}

TEST(MseedIn, AFifoIsRefusedWithoutWaitingForAWriter)
{
    CTempDir dir;
    const std::string strFifo = dir.Path() + "/fifo.mseed";
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    Verdicts v = ReadBoth(strFifo);
    EXPECT_EQ(v.strScan, "cannot read: not a regular file");
    EXPECT_EQ(v.strDecode, "cannot read: not a regular file");
}

// The data area of record nRecord of records packed by libmseed.
MseedDataArea AreaOf(std::string* pRecords, std::size_t nRecord, int nRecLen)
{
    MSRecord* pMsr = nullptr;
    EXPECT_EQ(msr_unpack(&(*pRecords)[nRecord * nRecLen], nRecLen, &pMsr, 0, 0), MS_NOERROR);
    MseedDataArea a{pMsr->reclen, nRecLen, pMsr->fsdh->data_offset, pMsr->encoding, pMsr->samplecnt};
    msr_free(&pMsr);
    return a;
}

// libmseed fills a record of a fixed-width encoding to the last sample:
// what it packs holds its count, and one sample more is a lie.
TEST(MseedDataArea, WhatLibmseedPacksHoldsItsCountAndOneMoreDoesNot)
{
    for (int nEncoding : {DE_STEIM1, DE_STEIM2, DE_INT16, DE_INT32, DE_FLOAT32, DE_FLOAT64}) {
        for (int nRecLen : {256, 512, 4096}) {
            std::string str = PackMseed(Signal(3000), "ABC", "HHZ", 1000.0, 20.0, nEncoding, nRecLen);
            ASSERT_FALSE(str.empty());
            MseedDataArea a = AreaOf(&str, 0, nRecLen);
            EXPECT_TRUE(MseedDataAreaHolds(a)) << nEncoding << " " << nRecLen;
            if (nEncoding == DE_STEIM1 || nEncoding == DE_STEIM2) continue;
            a.nSamples++;
            std::string strWhy;
            EXPECT_FALSE(MseedDataAreaHolds(a, &strWhy)) << nEncoding << " " << nRecLen;
            EXPECT_NE(strWhy.find("the header counts " + std::to_string(a.nSamples) + " samples of "),
                      std::string::npos)
                << strWhy;
        }
    }
}

TEST(MseedDataArea, HeadersThatCannotHoldTheirCountAreRefused)
{
    struct Case {
        const char* pszWhat;
        MseedDataArea area;
        const char* pszWhy;  // nullptr: holds
    } arCases[] = {
        // 448 bytes of Steim: 7 frames, 103 words of differences
        {"Steim-1 full", {512, 512, 64, DE_STEIM1, 412}, nullptr},
        {"Steim-1 over", {512, 512, 64, DE_STEIM1, 413}, "413 samples of Steim-1, its data area holds 412"},
        {"Steim-2 full", {512, 512, 64, DE_STEIM2, 721}, nullptr},
        {"Steim-2 over", {512, 512, 64, DE_STEIM2, 722}, "holds 721 (448 bytes from byte 64)"},
        {"int32 at most", {512, 512, 56, DE_INT32, 65535}, "65535 samples of int32, its data area holds 114"},
        {"text", {512, 512, 64, DE_ASCII, 449}, "449 samples of text"},
        {"data past the record", {512, 512, 600, DE_INT16, 1}, "holds 0"},
        {"data in the header", {512, 512, 8, DE_INT16, 1}, "data offset 8 lies in the fixed header"},
        {"longer than read", {4096, 512, 64, DE_INT16, 1}, "record length of 4096, 512 bytes were read"},
        {"no known width", {512, 512, 64, 19, 1}, "encoding 19 has no known sample width"},
        {"no samples", {512, 512, 600, 19, 0}, nullptr},
    };
    for (const Case& c : arCases) {
        std::string strWhy;
        EXPECT_EQ(MseedDataAreaHolds(c.area, &strWhy), c.pszWhy == nullptr) << c.pszWhat;
        if (c.pszWhy) {
            EXPECT_NE(strWhy.find(c.pszWhy), std::string::npos) << c.pszWhat << ": " << strWhy;
        }
    }
}

// The one rule for "continues the run", which the indexer's scan and the
// server's run reader both apply: a run of XX.STA..HHZ at 20 samples per
// second in 512-byte records whose next sample (number 412) falls 20.6 s
// after its first.
TEST(MseedJoin, ARecordContinuesTheRunOnlyOfItsChannelRateAndLengthWithinHalfASample)
{
    const int64_t kStartUs = 1000000000;
    const int64_t kSampleUs = 50000;
    const int64_t kNextUs = kStartUs + 412 * kSampleUs;
    MseedRecordHead first;
    first.strNet = "XX";
    first.strSta = "STA";
    first.strChan = "HHZ";
    first.nStartUs = kStartUs;
    first.dSpS = 20.0;
    first.nRecLen = 512;
    struct Case {
        const char* pszWhat;
        void (*pfnChange)(MseedRecordHead*);
        int64_t nOffUs;  // from where the next sample falls
        bool bChannel, bShape, bContinues;
    } arCases[] = {
        {"on time", [](MseedRecordHead*) {}, 0, true, true, true},
        {"0.4 late", [](MseedRecordHead*) {}, 20000, true, true, true},
        {"half late", [](MseedRecordHead*) {}, 25000, true, true, true},
        {"half early", [](MseedRecordHead*) {}, -25000, true, true, true},
        {"0.6 late: a gap", [](MseedRecordHead*) {}, 30000, true, true, false},
        {"0.6 early: an overlap", [](MseedRecordHead*) {}, -30000, true, true, false},
        {"a record early", [](MseedRecordHead*) {}, -100 * kSampleUs, true, true, false},
        {"other network", [](MseedRecordHead* p) { p->strNet = "XY"; }, 0, false, true, false},
        {"other station", [](MseedRecordHead* p) { p->strSta = "STB"; }, 0, false, true, false},
        {"other location", [](MseedRecordHead* p) { p->strLoc = "00"; }, 0, false, true, false},
        {"other channel", [](MseedRecordHead* p) { p->strChan = "HHN"; }, 0, false, true, false},
        {"other rate", [](MseedRecordHead* p) { p->dSpS = 20.0001; }, 0, true, false, false},
        {"other length", [](MseedRecordHead* p) { p->nRecLen = 4096; }, 0, true, false, false},
    };
    for (const Case& c : arCases) {
        MseedRecordHead rec = first;
        c.pfnChange(&rec);
        rec.nStartUs = kNextUs + c.nOffUs;
        MseedJoin j = MseedJoinRun(first, MseedRunClock{kStartUs, 20.0}, 412, rec);
        EXPECT_EQ(j.bChannel, c.bChannel) << c.pszWhat;
        EXPECT_EQ(j.bShape, c.bShape) << c.pszWhat;
        EXPECT_DOUBLE_EQ(j.dOff, static_cast<double>(c.nOffUs) / kSampleUs) << c.pszWhat;
        EXPECT_EQ(j.Continues(), c.bContinues) << c.pszWhat;
    }
}

}  // namespace

namespace {

// A scan's runs, notes and verdict as one text, to compare two scans.
std::string ScanText(const std::string& strPath, bool bVerify, int64_t* pnOurs)
{
    std::vector<MseedRecordRun> arRuns;
    MseedScanNotes n;
    bool bWhole = true;
    std::string strWhy;
    MseedScanHow how;
    how.bVerify = bVerify;
    std::string str = MseedScanRuns(strPath, &arRuns, &n, &bWhole, &strWhy, how) ? "" : strWhy + "\n";
    for (const MseedRecordRun& r : arRuns)
        str += r.strNet + "." + r.strSta + "." + r.strLoc + "." + r.strChan + " " + std::to_string(r.nFoff) +
               " " + std::to_string(r.nRecLen) + " " + std::to_string(r.nRecords) + " " +
               std::to_string(r.nStartUs) + " " + std::to_string(r.dSpS) + " " + std::to_string(r.nSamples) +
               "\n";
    str += std::to_string(n.nGaps) + " " + std::to_string(n.nOverlaps) + " " +
           std::to_string(n.nRateChanges) + " " + std::to_string(n.nInterleaved) + " " +
           std::to_string(n.nNoSamples) + " " + std::to_string(n.nResume);
    *pnOurs = n.nOursRead;
    return str;
}

void PutBE32(std::string* p, std::size_t nAt, int32_t n)
{
    for (int i = 0; i < 4; ++i) (*p)[nAt + i] = static_cast<char>(static_cast<uint32_t>(n) >> (24 - 8 * i));
}

}  // namespace

// The scan of headers reads them with our own reader (mseedrecord.h), a
// record of a run from the fields that move alone; whatever those hold, it
// must find what libmseed's msr_unpack finds, record by record (the
// verifying scan reads every header through libmseed). Float records are
// decoded by both scans, after ours read their header.
TEST(MseedScan, HeadersReadByOursAreLibmseedsOwn)
{
    const int kHdrSeq = 0, kHdrQuality = 6, kHdrSta = 8, kHdrRate = 32, kHdrAct = 36, kHdrCorr = 40;
    struct Case {
        const char* pszWhat;
        std::function<void(std::string*, int)> fnAlter;  // the records, their length
    } arCases[] = {
        {"as packed", [](std::string*, int) {}},
        {"a time correction not applied",
         [&](std::string* p, int n) { PutBE32(p, 3 * n + kHdrCorr, 12345); }},
        {"a time correction applied",
         [&](std::string* p, int n) {
             PutBE32(p, 3 * n + kHdrCorr, 12345);
             (*p)[3 * n + kHdrAct] = 0x02;
         }},
        {"corrections from a record on",
         [&](std::string* p, int n) {
             for (std::size_t i = 3; (i + 1) * n <= p->size(); ++i) PutBE32(p, i * n + kHdrCorr, -2500);
         }},
        {"another station", [&](std::string* p, int n) { (*p)[5 * n + kHdrSta] = 'Z'; }},
        {"quality M, a blank sequence number",
         [&](std::string* p, int n) {
             (*p)[4 * n + kHdrQuality] = 'M';
             p->replace(2 * n + kHdrSeq, 6, "      ");
         }},
        {"another rate factor", [&](std::string* p, int n) { (*p)[4 * n + kHdrRate + 1] ^= 1; }},
        {"no header", [&](std::string* p, int n) { (*p)[6 * n + kHdrQuality] = 'X'; }},
        {"an hour past 23", [&](std::string* p, int n) { (*p)[6 * n + 24] = 24; }},
    };
    CTempDir dir;
    for (int nRecLen : {512, 4096})
        for (int nEncoding : {DE_STEIM2, DE_INT32, DE_FLOAT32})
            for (const Case& c : arCases) {
                std::string str = PackMseed(Signal(30000), "LAY", "HHZ", 1.7e9, 20.0, nEncoding, nRecLen);
                ASSERT_GE(str.size(), 8u * nRecLen);
                c.fnAlter(&str, nRecLen);
                std::string strPath =
                    dir.WriteFile("layout.mseed", std::vector<unsigned char>(str.begin(), str.end()));
                int64_t nOurs = 0, nNone = 0;
                std::string strHeaders = ScanText(strPath, false, &nOurs);
                EXPECT_EQ(strHeaders, ScanText(strPath, true, &nNone))
                    << c.pszWhat << ", " << nRecLen << "-byte records of encoding " << nEncoding;
                EXPECT_GT(nOurs, 2) << c.pszWhat;
                EXPECT_EQ(nNone, 0);
            }
}
