// Our reading of record headers (MseedReadFixedHead) against libmseed's
// msr_unpack, the reference: over the real recordings packed by libmseed in
// every encoding, both byte orders and two record lengths, and over records
// changed where the header reading could go wrong. Where ours reads a
// header, every field must be libmseed's; what ours declines goes to
// libmseed, so declining is never wrong, only slower.
#include "formats/mseedrecord.h"

#include <gtest/gtest.h>
#include <libmseed.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/realdata/Manifest.h"
#include "tests/support/MseedPack.h"

namespace {

// Bytes of the fixed header changed below, and of libmseed's packing (the
// 48-byte header, blockette 1001 at 48 and 1000 at 56, data from 64).
const int kSecondOffset = 26;
const int kFractOffset = 28;
const int kRateFactorOffset = 32;
const int kActFlagsOffset = 36;
const int kBlocketteCount = 39;
const int kCorrectionOffset = 40;
const int kFirstBlockette = 46;
const int kB1001At = 48;
const int kB1000At = 56;
const int kDayOffset = 22;

// What libmseed gives of a record, as our reader's fields (the codes in
// arCodes: network, station, location, channel); false when it cannot read
// the header.
bool LibmseedHead(const std::string& strRec, MseedFixedHead* pOut, std::string (&arCodes)[4])
{
    std::vector<char> ar(strRec.begin(), strRec.end());
    ar.resize(strRec.size() + kMseedUnpackSlack, 0);
    MSRecord* p = nullptr;
    bool bOk = msr_unpack(ar.data(), static_cast<int>(strRec.size()), &p, 0, 0) == MS_NOERROR;
    if (bOk) {
        arCodes[0] = p->network;
        arCodes[1] = p->station;
        arCodes[2] = p->location;
        arCodes[3] = p->channel;
        pOut->nStartUs = p->starttime;
        pOut->dSpS = p->samprate;
        pOut->nRecLen = p->reclen;
        pOut->nEncoding = p->encoding;
        pOut->nSamples = p->samplecnt;
        pOut->nDataOffset = p->fsdh->data_offset;
        // msr_unpack's choice of the data's order where blockette 1000 gives it.
        pOut->bDataBigEndian = ms_bigendianhost() ? p->byteorder != 0 : p->byteorder > 0;
    }
    if (p) msr_free(&p);
    return bOk;
}

// Where ours reads the record, libmseed reads it alike; returns whether
// ours read it.
bool ExpectAsLibmseed(const std::string& strRec, const std::string& strWhat)
{
    MseedFixedHead ours, lib;
    if (!MseedReadFixedHead(strRec.data(), static_cast<int>(strRec.size()), &ours)) return false;
    std::string arCodes[4];
    EXPECT_TRUE(LibmseedHead(strRec, &lib, arCodes)) << strWhat << ": ours read a header libmseed refuses";
    EXPECT_EQ(ours.szNet, arCodes[0]) << strWhat;
    EXPECT_EQ(ours.szSta, arCodes[1]) << strWhat;
    EXPECT_EQ(ours.szLoc, arCodes[2]) << strWhat;
    EXPECT_EQ(ours.szChan, arCodes[3]) << strWhat;
    EXPECT_EQ(ours.nStartUs, lib.nStartUs) << strWhat;
    EXPECT_EQ(ours.dSpS, lib.dSpS) << strWhat;
    EXPECT_EQ(ours.nRecLen, lib.nRecLen) << strWhat;
    EXPECT_EQ(ours.nEncoding, lib.nEncoding) << strWhat;
    EXPECT_EQ(ours.nSamples, lib.nSamples) << strWhat;
    EXPECT_EQ(ours.nDataOffset, lib.nDataOffset) << strWhat;
    EXPECT_EQ(ours.bDataBigEndian, lib.bDataBigEndian) << strWhat;
    return true;
}

// One big- or little-endian Steim-2 record of ar as the project's writer
// lays it out (formats/mseedout.cpp): blockette 1001 first, then 1000.
std::string PackWith1001(std::vector<int32_t> ar, bool bBig)
{
    MSRecord* pMsr = msr_init(nullptr);
    std::strcpy(pMsr->network, "XX");
    std::strcpy(pMsr->station, "STE");
    std::strcpy(pMsr->location, "00");
    std::strcpy(pMsr->channel, "HHZ");
    pMsr->starttime = 1600000000000123;  // microseconds past a tenth of a millisecond
    pMsr->samprate = 100.0;
    pMsr->reclen = 512;
    pMsr->encoding = DE_STEIM2;
    pMsr->byteorder = bBig ? 1 : 0;
    pMsr->dataquality = 'D';
    blkt_1001_s b1001;
    std::memset(&b1001, 0, sizeof b1001);
    msr_addblockette(pMsr, reinterpret_cast<char*>(&b1001), sizeof b1001, 1001, 0);
    pMsr->numsamples = static_cast<int64_t>(ar.size());
    pMsr->datasamples = ar.data();
    pMsr->sampletype = 'i';
    std::string str;
    int64_t nPacked = 0;
    msr_pack(
        pMsr, [](char* pRec, int nLen, void* pOut) { static_cast<std::string*>(pOut)->append(pRec, nLen); },
        &str, &nPacked, 1, 0);
    pMsr->datasamples = nullptr;
    msr_free(&pMsr);
    return str.substr(0, 512);
}

// The record read after prev through MseedReadRepeatHead gives what
// MseedReadFixedHead gives of it alone.
void ExpectRepeatAsFixed(const std::string& strPrev, const std::string& strRec, const std::string& strWhat)
{
    MseedFixedHead head, alone;
    if (!MseedReadFixedHead(strPrev.data(), static_cast<int>(strPrev.size()), &head)) return;
    bool bRepeat = MseedReadRepeatHead(strRec.data(), static_cast<int>(strRec.size()), strPrev.data(), &head);
    bool bAlone = MseedReadFixedHead(strRec.data(), static_cast<int>(strRec.size()), &alone);
    ASSERT_EQ(bRepeat, bAlone) << strWhat << ", read after the record before";
    if (!bAlone) return;
    EXPECT_STREQ(head.szNet, alone.szNet) << strWhat;
    EXPECT_STREQ(head.szSta, alone.szSta) << strWhat;
    EXPECT_STREQ(head.szLoc, alone.szLoc) << strWhat;
    EXPECT_STREQ(head.szChan, alone.szChan) << strWhat;
    EXPECT_EQ(head.nStartUs, alone.nStartUs) << strWhat;
    EXPECT_EQ(head.dSpS, alone.dSpS) << strWhat;
    EXPECT_EQ(head.nEncoding, alone.nEncoding) << strWhat;
    EXPECT_EQ(head.nSamples, alone.nSamples) << strWhat;
    EXPECT_EQ(head.nDataOffset, alone.nDataOffset) << strWhat;
    EXPECT_EQ(head.bDataBigEndian, alone.bDataBigEndian) << strWhat;
}

void Put16(std::string* p, int at, bool bBig, uint16_t v)
{
    (*p)[at + (bBig ? 0 : 1)] = static_cast<char>(v >> 8);
    (*p)[at + (bBig ? 1 : 0)] = static_cast<char>(v & 0xFF);
}

void Put32(std::string* p, int at, bool bBig, uint32_t v)
{
    for (int i = 0; i < 4; i++) (*p)[at + (bBig ? i : 3 - i)] = static_cast<char>(v >> (24 - 8 * i));
}

TEST(MseedFixedHead, RealRecordingsReadAsLibmseedReadsThem)
{
    if (!RealDataPresent(RR_REAL_DATA)) GTEST_SKIP() << "../shared is absent: no " RR_REAL_DATA;
    const int arEncodings[] = {DE_STEIM1, DE_STEIM2, DE_INT16, DE_INT32, DE_FLOAT32};
    for (const RealRun& r : ReadRealManifest(RR_REAL_DATA)) {
        std::vector<int32_t> ar = ReadRealSamples(RR_REAL_DATA, r);
        ar.resize(ar.size() < 20000 ? ar.size() : 20000);
        for (int nEncoding : arEncodings)
            for (int nRecLen : {512, 4096})
                for (int nOrder : {1, 0}) {
                    std::string str = PackMseedOf(ar, "XX", r.strSta.c_str(), "00", r.strChan.c_str(),
                                                  r.dTBegin, r.dSpS, nEncoding, nRecLen, nOrder);
                    std::string strWhat = r.strCPath + " as " + ms_encodingstr(nEncoding) + ", " +
                                          std::to_string(nRecLen) +
                                          (nOrder ? ", big-endian" : ", little-endian");
                    ASSERT_FALSE(str.empty()) << strWhat;
                    int nRead = 0;
                    for (size_t at = 0; at + nRecLen <= str.size(); at += nRecLen) {
                        nRead += ExpectAsLibmseed(str.substr(at, nRecLen), strWhat) ? 1 : 0;
                        if (at > 0)
                            ExpectRepeatAsFixed(str.substr(at - nRecLen, nRecLen), str.substr(at, nRecLen),
                                                strWhat);
                    }
                    // The packer's own form is what ours is for: every record read.
                    EXPECT_EQ(nRead, static_cast<int>(str.size() / nRecLen)) << strWhat;
                }
    }
}

struct Change {
    const char* pszWhat;
    std::function<void(std::string*, bool)> fn;
    bool bOursReads;  // ours reads it (else it is left to libmseed)
};

const Change kChanges[] = {
    {"as packed", [](std::string*, bool) {}, true},
    {"a correction not applied",
     [](std::string* p, bool b) { Put32(p, kCorrectionOffset, b, static_cast<uint32_t>(-12345)); }, true},
    {"a correction applied",
     [](std::string* p, bool b) {
         Put32(p, kCorrectionOffset, b, 777);
         (*p)[kActFlagsOffset] = 0x02;
     },
     true},
    {"blockette 1001's microseconds negative", [](std::string* p, bool) { (*p)[kB1001At + 5] = -37; }, true},
    {"the 366th day of a common year", [](std::string* p, bool b) { Put16(p, kDayOffset, b, 366); }, true},
    {"a leap second and the largest fraction",
     [](std::string* p, bool b) {
         (*p)[kSecondOffset] = 60;
         Put16(p, kFractOffset, b, 65535);
     },
     true},
    {"a negative rate factor", [](std::string* p, bool b) { Put16(p, kRateFactorOffset, b, 0xFFF6); }, true},
    {"blockette 1000 alone",
     [](std::string* p, bool b) {
         Put16(p, kFirstBlockette, b, kB1000At);
         (*p)[kBlocketteCount] = 1;
     },
     true},
    {"another start and count, as the next record of a run",
     [](std::string* p, bool b) {
         Put16(p, 30, b, 17);
         (*p)[kSecondOffset] = 59;
         Put16(p, kDayOffset, b, 2);
     },
     true},
    {"another sequence number", [](std::string* p, bool) { (*p)[5] = '9'; }, true},
    {"an encoding of -1, which libmseed takes for Steim-1",
     [](std::string* p, bool) { (*p)[kB1000At + 4] = -1; }, false},
    {"a blockette count the chain does not have", [](std::string* p, bool) { (*p)[kBlocketteCount] = 3; },
     false},
    {"no blockette 1000",
     [](std::string* p, bool b) {
         Put16(p, kB1001At + 2, b, 0);
         (*p)[kBlocketteCount] = 1;
     },
     false},
    {"a chain that loops", [](std::string* p, bool b) { Put16(p, kB1000At + 2, b, kB1001At); }, false},
    {"a space inside the station code", [](std::string* p, bool) { (*p)[9] = ' '; }, false},
    {"a quality indicator not of data", [](std::string* p, bool) { (*p)[6] = 'X'; }, false},
    {"a record length that is not blockette 1000's", [](std::string* p, bool) { (*p)[kB1000At + 6] = 10; },
     false},
};

// Each change to records of both byte orders: ours reads it, alike, or
// leaves it to libmseed, as the table says; read after the record as packed
// (as a run's records are read), it gives what it gives alone.
TEST(MseedFixedHead, ChangedHeadersReadAsLibmseedOrAreLeftToIt)
{
    std::vector<int32_t> ar(300);
    for (size_t i = 0; i < ar.size(); i++) ar[i] = static_cast<int32_t>(i * i % 977) - 400;
    for (bool bBig : {true, false})
        for (const Change& c : kChanges) {
            std::string strRec = PackWith1001(ar, bBig);
            std::string strPacked = strRec;
            ASSERT_EQ(strRec.size(), 512u);
            ASSERT_EQ(strRec[kB1001At + 1], static_cast<char>(bBig ? 1001 & 0xFF : 1001 >> 8));
            c.fn(&strRec, bBig);
            std::string strWhat = std::string(c.pszWhat) + (bBig ? ", big-endian" : ", little-endian");
            EXPECT_EQ(ExpectAsLibmseed(strRec, strWhat), c.bOursReads) << strWhat;
            // Read after the record as packed, and that record after it.
            ExpectRepeatAsFixed(strPacked, strRec, strWhat);
            ExpectRepeatAsFixed(strRec, strPacked, strWhat + ", back");
        }
}

// Word i (0..15) of frame f of a big-endian record's Steim data (from 64).
uint32_t FrameWord(const std::string& str, int f, int i)
{
    uint32_t v = 0;
    for (int k = 0; k < 4; k++) v = v << 8 | static_cast<unsigned char>(str[64 + 64 * f + 4 * i + k]);
    return v;
}

void PutFrameWord(std::string* p, int f, int i, uint32_t v)
{
    for (int k = 0; k < 4; k++) (*p)[64 + 64 * f + 4 * i + k] = static_cast<char>(v >> (24 - 8 * k));
}

// The first data word of code 11 (5, 6 or 7 differences) made dnib 11,
// which libmseed refuses.
void RefusedWord(std::string* p, bool)
{
    for (int f = 0; f < 7; f++)
        for (int i = f == 0 ? 3 : 1; i < 16; i++)
            if ((FrameWord(*p, f, 0) >> (30 - 2 * i) & 3) == 3) {
                PutFrameWord(p, f, i, FrameWord(*p, f, i) | 0xC0000000u);
                return;
            }
}

// A record through the file reader (its header read by ours, its frames
// decoded straight) against libmseed decoding it alone: the same verdict,
// message and samples, also where libmseed refuses or warns. (Only the
// changes' names and functions of the table are used here.)
TEST(MseedFixedHead, TheReaderDecodesAsLibmseedWhateverTheFrames)
{
    const Change arFrames[] = {
        {"as packed", [](std::string*, bool) {}, true},
        {"Xn wrong", [](std::string* p, bool) { PutFrameWord(p, 0, 2, FrameWord(*p, 0, 2) + 1); }, true},
        {"count below the frames'", [](std::string* p, bool b) { Put16(p, 30, b, 7); }, true},
        {"count above the frames'", [](std::string* p, bool b) { Put16(p, 30, b, 700); }, true},
        {"a word of code 11 with dnib 11", RefusedWord, true},
    };
    std::vector<int32_t> ar(300);
    for (size_t i = 0; i < ar.size(); i++) ar[i] = static_cast<int32_t>(i * i % 977) - 400;
    char szPath[] = "/tmp/rr-mseedrecord.XXXXXX";
    int fd = mkstemp(szPath);
    ASSERT_GE(fd, 0);
    close(fd);
    MseedCatchLibMessages();
    int nRefused = 0, nWarned = 0;  // libmseed's verdicts reached, so that the comparison proves something
    for (const Change& c : arFrames) {
        std::string strRec = PackWith1001(ar, true);
        c.fn(&strRec, true);
        FILE* f = std::fopen(szPath, "wb");
        ASSERT_TRUE(f && std::fwrite(strRec.data(), 1, strRec.size(), f) == strRec.size());
        std::fclose(f);
        CMseedRecordFile file;
        ASSERT_TRUE(file.Open(szPath, nullptr));
        ASSERT_EQ(file.Load(0, 512), 512);
        ASSERT_TRUE(file.ReadHead(0, 512)) << c.pszWhat;
        bool bOurs = file.Decode();
        std::string strOurs = MseedLibMessage();
        std::vector<float> arOurs(bOurs ? file.Head().nSamples : 0);
        if (bOurs) file.CopyFloats(0, static_cast<int>(arOurs.size()), arOurs.data());

        std::vector<char> buf(strRec.begin(), strRec.end());
        buf.resize(strRec.size() + kMseedUnpackSlack);
        MSRecord* p = nullptr;
        MseedLibMessage().clear();
        bool bLib = msr_unpack(buf.data(), 512, &p, 1, 0) == MS_NOERROR && p->numsamples == p->samplecnt;
        std::vector<float> arLib;
        if (bLib)
            for (int64_t i = 0; i < p->numsamples; i++)
                arLib.push_back(static_cast<float>(static_cast<const int32_t*>(p->datasamples)[i]));
        msr_free(&p);
        EXPECT_EQ(bOurs, bLib) << c.pszWhat;
        EXPECT_EQ(strOurs, MseedLibMessage()) << c.pszWhat;
        EXPECT_EQ(arOurs, arLib) << c.pszWhat;
        nRefused += bLib ? 0 : 1;
        nWarned += bLib && !MseedLibMessage().empty() ? 1 : 0;
    }
    unlink(szPath);
    EXPECT_EQ(nRefused, 2);  // the count above the frames', the refused word
    EXPECT_EQ(nWarned, 2);   // Xn wrong, and the count below: its last sample is not Xn
}

}  // namespace
