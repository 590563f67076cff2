// Our Steim decoders and coder (formats/steim.h) against libmseed's, the
// reference: the real recordings and edge cases packed by libmseed must
// decode to the same samples, the same verdict and the same messages
// through the record reader (mseedrecord.h), and the coder must give
// libmseed's frames byte for byte.
#include "formats/steim.h"

#include <gtest/gtest.h>
#include <libmseed.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/realdata/Manifest.h"
#include "formats/mseedrecord.h"
#include "tests/support/MseedPack.h"
#include "tests/support/SteimReference.h"

namespace {

const int kDataOffset = 64;  // where libmseed's packer starts the frames of a record
const int kX0Offset = kDataOffset + 4;
const int kXnOffset = kDataOffset + 8;
const int kFirstWord = kDataOffset + 12;  // the first data word of frame 0
const int kEncodingOffset = 52;           // blockette 1000's encoding, after the 48-byte fixed header
const int kBlocketteCount = 39;           // of the fixed header: blockettes that follow
const int kFirstBlockette = 46;           // and where the first begins (16 bits)
const int kWordOrderOffset = 53;          // and its word order (1: big-endian)

// A record as the reader leaves it: its verdict, samples and libmseed's
// last message.
struct Verdict {
    bool bOk = false;
    std::vector<int32_t> arSamples;
    std::string strMessage;
};

std::vector<char> Held(const std::string& strRec)
{
    std::vector<char> ar(strRec.begin(), strRec.end());
    ar.resize(strRec.size() + kMseedUnpackSlack, 0);
    return ar;
}

Verdict Take(bool bOk, const MSRecord* p)
{
    Verdict v;
    v.bOk = bOk;
    if (bOk) {
        const int32_t* pS = static_cast<const int32_t*>(p->datasamples);
        v.arSamples.assign(pS, pS + p->numsamples);
    }
    v.strMessage = MseedLibMessage();
    return v;
}

// Through the reader: the header first, then MseedDecodeRecord (ours for
// Steim frames).
Verdict OursOnRecord(const std::string& strRec)
{
    MseedCatchLibMessages();
    std::vector<char> ar = Held(strRec);
    MSRecord* p = nullptr;
    EXPECT_EQ(msr_unpack(ar.data(), static_cast<int>(strRec.size()), &p, 0, 0), MS_NOERROR);
    std::string strWhy;
    bool bOk = MseedDecodeRecord(&p, static_cast<int>(strRec.size()), &strWhy);
    EXPECT_EQ(strWhy, "");  // every case here passes the header check
    Verdict v = Take(bOk, p);
    msr_free(&p);
    return v;
}

// libmseed decoding the same record itself.
Verdict LibmseedOnRecord(const std::string& strRec)
{
    MseedCatchLibMessages();
    std::vector<char> ar = Held(strRec);
    MSRecord* p = nullptr;
    MseedLibMessage().clear();
    int nRc = msr_unpack(ar.data(), static_cast<int>(strRec.size()), &p, 1, 0);
    Verdict v = Take(nRc == MS_NOERROR && p->numsamples == p->samplecnt, p);
    msr_free(&p);
    return v;
}

// The plain path (the one a processor without AVX2 takes) gives the same
// samples from the record's frames.
void ExpectPortableAlike(const std::string& strRec, const std::vector<int32_t>& arLib,
                         const std::string& strWhat)
{
    if (strRec[kBlocketteCount] == 0) return;  // the record does not say; libmseed's fallback is tested above
    bool bSteim1 = strRec[kEncodingOffset] == DE_STEIM1;
    std::vector<int32_t> ar(arLib.size() + kSteimDecodeSlack);
    SteimDecoded d = SteimDecodePortable(
        bSteim1 ? 1 : 2, reinterpret_cast<const unsigned char*>(strRec.data()) + kDataOffset,
        static_cast<int>(strRec.size()) - kDataOffset, static_cast<int>(arLib.size()), ar.data(),
        strRec[kWordOrderOffset] != 0);
    ar.resize(d.nSamples > 0 ? d.nSamples : 0);
    EXPECT_EQ(ar, arLib) << strWhat << ", the plain path";
}

// Every record of strRecords (nRecLen each) decodes alike; returns the
// samples of all.
std::vector<int32_t> ExpectSameRecords(const std::string& strRecords, int nRecLen, const std::string& strWhat)
{
    std::vector<int32_t> arAll;
    for (size_t at = 0; at + nRecLen <= strRecords.size(); at += nRecLen) {
        std::string strRec = strRecords.substr(at, nRecLen);
        Verdict ours = OursOnRecord(strRec), lib = LibmseedOnRecord(strRec);
        EXPECT_EQ(ours.bOk, lib.bOk) << strWhat << ", record at byte " << at;
        EXPECT_EQ(ours.strMessage, lib.strMessage) << strWhat << ", record at byte " << at;
        if (ours.arSamples != lib.arSamples) {
            ADD_FAILURE() << strWhat << ": samples differ in the record at byte " << at;
            break;
        }
        if (lib.bOk) ExpectPortableAlike(strRec, lib.arSamples, strWhat);
        arAll.insert(arAll.end(), ours.arSamples.begin(), ours.arSamples.end());
    }
    return arAll;
}

// Words of a record's header or frames, in the record's byte order.
uint32_t GetWord(const std::string& str, size_t at, bool bBig)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        uint32_t b = static_cast<unsigned char>(str[at + (bBig ? i : 3 - i)]);
        v |= b << (24 - 8 * i);
    }
    return v;
}

void PutWord(std::string* pStr, size_t at, bool bBig, uint32_t v)
{
    for (int i = 0; i < 4; i++) (*pStr)[at + (bBig ? i : 3 - i)] = static_cast<char>(v >> (24 - 8 * i));
}

void PutCount(std::string* pStr, bool bBig, uint16_t n)
{
    (*pStr)[kMseedCountOffset + (bBig ? 0 : 1)] = static_cast<char>(n >> 8);
    (*pStr)[kMseedCountOffset + (bBig ? 1 : 0)] = static_cast<char>(n & 0xFF);
}

// The first data word, from word nFrom of frame 0 on, whose code is nCode;
// its byte in the record, or 0 when none.
size_t WordOfCode(const std::string& strRec, bool bBig, uint32_t nCode, int nFrom)
{
    for (size_t f = kDataOffset; f + kSteimFrameBytes <= strRec.size(); f += kSteimFrameBytes) {
        uint32_t nCodes = GetWord(strRec, f, bBig);
        for (int i = 1; i < 16; i++) {
            size_t at = f + 4 * i;
            if (at >= kFirstWord + 4 * static_cast<size_t>(nFrom) && (nCodes >> (30 - 2 * i) & 3) == nCode)
                return at;
        }
    }
    return 0;
}

// Differences at every width's edge (4, 5, 6, 8, 10, 15, 30 bits), among
// runs of small ones, so that every kind of word and every choice between
// two kinds comes up.
std::vector<int32_t> EdgeSignal(int n)
{
    const int32_t arEdges[] = {7,   -8,   8,     -9,     15,    -16,    16,        -17,        31,
                               -32, 32,   -33,   127,    -128,  128,    -129,      511,        -512,
                               512, -513, 16383, -16384, 16384, -16385, 536870911, -536870912, 0};
    const int nEdges = sizeof arEdges / sizeof arEdges[0];
    std::vector<int32_t> ar(n);
    uint32_t nSeed = 2463534242u, nValue = 0;
    for (int i = 0; i < n; i++) {
        nSeed ^= nSeed << 13, nSeed ^= nSeed >> 17, nSeed ^= nSeed << 5;
        int32_t d = nSeed % 3 == 0 ? arEdges[nSeed / 3 % nEdges] : static_cast<int32_t>(nSeed >> 8 & 7) - 4;
        ar[i] = static_cast<int32_t>(nValue += static_cast<uint32_t>(d));
    }
    return ar;
}

// Steim-1's 32-bit differences, the samples swinging between the ends of
// int32 (the differences wrap, as libmseed's do).
std::vector<int32_t> ExtremeSignal(int n)
{
    std::vector<int32_t> ar(n);
    for (int i = 0; i < n; i++) ar[i] = i % 3 == 0 ? INT32_MAX : i % 3 == 1 ? INT32_MIN : -1 - i;
    return ar;
}

std::string Pack(const std::vector<int32_t>& ar, int nEncoding, int nRecLen, bool bBig)
{
    return PackMseedOf(ar, "XX", "STE", "00", "HHZ", 1.6e9, 100.0, nEncoding, nRecLen, bBig ? 1 : 0);
}

const int kEncodings[] = {DE_STEIM1, DE_STEIM2};
const int kRecLens[] = {512, 4096};

TEST(Steim, RealRecordingsDecodeAsLibmseedDoes)
{
    if (!RealDataPresent(RR_REAL_DATA)) GTEST_SKIP() << "../shared is absent: no " RR_REAL_DATA;
    for (const RealRun& r : ReadRealManifest(RR_REAL_DATA)) {
        std::vector<int32_t> ar = ReadRealSamples(RR_REAL_DATA, r);
        ASSERT_FALSE(ar.empty()) << r.strCPath;
        for (int nEncoding : kEncodings)
            for (int nRecLen : kRecLens) {
                std::string strWhat = r.strCPath + " in " + ms_encodingstr(nEncoding) + ", " +
                                      std::to_string(nRecLen) + "-byte records";
                std::string strRecords = Pack(ar, nEncoding, nRecLen, true);
                ASSERT_FALSE(strRecords.empty()) << strWhat;
                EXPECT_EQ(ExpectSameRecords(strRecords, nRecLen, strWhat), ar) << strWhat;
            }
    }
}

// Ours codes each record's data area as libmseed's packer did, continuing
// from the record before as it does (the first difference is the step
// from that record's last sample).
// Both paths of the coder: the one this processor takes and the plain one.
struct Coder {
    const char* pszName;
    int (*pfn)(const int32_t*, int, int32_t, unsigned char*, int, bool);
};
const Coder kCoders[] = {{"", SteimEncode2}, {", plain path", SteimEncode2Portable}};

void ExpectSameFramesBy(const Coder& coder, const std::vector<int32_t>& ar, int nRecLen, bool bBig,
                        const std::string& strWhatIn)
{
    std::string strWhat = strWhatIn + coder.pszName;
    std::string strRecords = Pack(ar, DE_STEIM2, nRecLen, bBig);
    ASSERT_FALSE(strRecords.empty()) << strWhat;
    std::vector<unsigned char> arOut(nRecLen - kDataOffset);
    int nDone = 0;
    for (size_t at = 0; at < strRecords.size(); at += nRecLen) {
        int32_t nDiff0 =
            nDone > 0 ? static_cast<int32_t>(static_cast<uint32_t>(ar[nDone]) - ar[nDone - 1]) : 0;
        int n = coder.pfn(ar.data() + nDone, static_cast<int>(ar.size()) - nDone, nDiff0, arOut.data(),
                          static_cast<int>(arOut.size()), bBig);
        std::string strRec = strRecords.substr(at, nRecLen);
        ASSERT_EQ(std::string(arOut.begin(), arOut.end()), strRec.substr(kDataOffset))
            << strWhat << ": the record at byte " << at << " differs";
        uint16_t nCount =
            bBig ? MseedCount(strRecords, at / nRecLen, nRecLen)
                 : static_cast<uint16_t>(static_cast<unsigned char>(strRec[kMseedCountOffset]) |
                                         static_cast<unsigned char>(strRec[kMseedCountOffset + 1]) << 8);
        ASSERT_EQ(n, nCount) << strWhat << ", record at byte " << at;
        nDone += n;
    }
    EXPECT_EQ(nDone, static_cast<int>(ar.size())) << strWhat;
}

void ExpectSameFrames(const std::vector<int32_t>& ar, int nRecLen, bool bBig, const std::string& strWhat)
{
    for (const Coder& c : kCoders) ExpectSameFramesBy(c, ar, nRecLen, bBig, strWhat);
}

TEST(Steim, RealRecordingsCodeToLibmseedsFrames)
{
    if (!RealDataPresent(RR_REAL_DATA)) GTEST_SKIP() << "../shared is absent: no " RR_REAL_DATA;
    for (const RealRun& r : ReadRealManifest(RR_REAL_DATA)) {
        std::vector<int32_t> ar = ReadRealSamples(RR_REAL_DATA, r);
        for (int nRecLen : kRecLens)
            ExpectSameFrames(ar, nRecLen, true,
                             r.strCPath + " in " + std::to_string(nRecLen) + "-byte records");
    }
}

TEST(Steim, EdgeSignalsCodeToLibmseedsFramesInBothByteOrders)
{
    for (bool bBig : {true, false})
        for (int n : {1, 2, 7, 8, 100, 5000}) {
            std::string strWhat = std::to_string(n) + " samples, " + (bBig ? "big" : "little") + "-endian";
            ExpectSameFrames(EdgeSignal(n), 512, bBig, strWhat);
        }
}

// One record changed after packing, and what it tests.
struct Change {
    const char* pszWhat;
    std::function<void(std::string*, bool bBig)> fn;
};

const Change kChanges[] = {
    {"as packed", [](std::string*, bool) {}},
    {"Xn wrong", [](std::string* p, bool b) { PutWord(p, kXnOffset, b, GetWord(*p, kXnOffset, b) + 1); }},
    {"X0 wrong",
     [](std::string* p, bool b) { PutWord(p, kX0Offset, b, GetWord(*p, kX0Offset, b) ^ 0x40000); }},
    {"count below the frames'", [](std::string* p, bool b) { PutCount(p, b, 5); }},
    {"count above the frames'", [](std::string* p, bool b) { PutCount(p, b, 410); }},  // within Steim-1's 412
    {"first words without differences",  // X0 stands in for a later word's first difference
     [](std::string* p, bool b) { PutWord(p, kDataOffset, b, GetWord(*p, kDataOffset, b) & 0xFC000FFFu); }},
    {"code 10 with dnib 00",
     [](std::string* p, bool b) {
         size_t at = WordOfCode(*p, b, 2, 0);
         if (at) PutWord(p, at, b, GetWord(*p, at, b) & 0x3FFFFFFFu);
     }},
    {"code 11 with dnib 11",
     [](std::string* p, bool b) {
         size_t at = WordOfCode(*p, b, 3, 0);
         if (at) PutWord(p, at, b, GetWord(*p, at, b) | 0xC0000000u);
     }},
    {"no blockette 1000: Steim-1 in the header's byte order, as libmseed falls back to",
     [](std::string* p, bool) {
         (*p)[kBlocketteCount] = 0;
         (*p)[kFirstBlockette] = (*p)[kFirstBlockette + 1] = 0;
     }},
    {"a refused code past the samples counted",
     [](std::string* p, bool b) {
         PutCount(p, b, 3);
         size_t at = WordOfCode(*p, b, 2, 3);
         if (at) PutWord(p, at, b, GetWord(*p, at, b) & 0x3FFFFFFFu);
     }},
};

// Every change to the first record of each kind (Steim-1 and Steim-2, big-
// and little-endian, a record ending a frame half full, 30- and 32-bit
// differences) gives the same samples or the same refusal, and the same
// message, through ours as through libmseed.
TEST(Steim, ChangedRecordsDecodeAsLibmseedDoes)
{
    struct Signal {
        const char* pszWhat;
        std::vector<int32_t> ar;
        int nEncoding;
    } arSignals[] = {
        {"edges, Steim-2", EdgeSignal(400), DE_STEIM2},
        {"edges, Steim-1", EdgeSignal(400), DE_STEIM1},
        {"a frame half full, Steim-2", EdgeSignal(40), DE_STEIM2},
        {"int32's ends, Steim-1", ExtremeSignal(400), DE_STEIM1},
    };
    for (const Signal& s : arSignals)
        for (bool bBig : {true, false})
            for (const Change& c : kChanges) {
                std::string strRec = Pack(s.ar, s.nEncoding, 512, bBig).substr(0, 512);
                ASSERT_EQ(strRec.size(), 512u) << s.pszWhat;
                c.fn(&strRec, bBig);
                ExpectSameRecords(
                    strRec, 512,
                    std::string(s.pszWhat) + (bBig ? ", big-endian, " : ", little-endian, ") + c.pszWhat);
            }
}

// The changes above do reach libmseed's refusals and warnings (else the
// comparison would prove little).
TEST(Steim, ChangesReachEachOfLibmseedsVerdicts)
{
    std::string strRec = Pack(EdgeSignal(400), DE_STEIM2, 512, true).substr(0, 512);
    auto verdictOf = [&](const char* pszWhat) {
        for (const Change& c : kChanges) {
            if (std::string(c.pszWhat) != pszWhat) continue;
            std::string str = strRec;
            c.fn(&str, true);
            return OursOnRecord(str);
        }
        ADD_FAILURE() << "no change " << pszWhat;
        return Verdict();
    };
    Verdict as = verdictOf("as packed");
    EXPECT_TRUE(as.bOk);
    EXPECT_EQ(as.strMessage, "");
    Verdict xn = verdictOf("Xn wrong");
    EXPECT_TRUE(xn.bOk);
    EXPECT_NE(xn.strMessage.find("Data integrity check for Steim2 failed"), std::string::npos)
        << xn.strMessage;
    Verdict above = verdictOf("count above the frames'");
    EXPECT_FALSE(above.bOk);
    EXPECT_NE(above.strMessage.find("only decoded"), std::string::npos) << above.strMessage;
    Verdict dnib00 = verdictOf("code 10 with dnib 00");
    EXPECT_FALSE(dnib00.bOk);
    EXPECT_NE(dnib00.strMessage.find("dnib=00 for nibble=10"), std::string::npos) << dnib00.strMessage;
    Verdict dnib11 = verdictOf("code 11 with dnib 11");
    EXPECT_FALSE(dnib11.bOk);
    EXPECT_NE(dnib11.strMessage.find("dnib=11 for nibble=11"), std::string::npos) << dnib11.strMessage;
    EXPECT_TRUE(verdictOf("a refused code past the samples counted").bOk);
}

struct Direct {
    int nRc;
    std::vector<int32_t> ar;
};

Direct OursDirect(int nVersion, const std::string& strFrames, int nBytes, int n, bool bBig, bool bPortable)
{
    std::vector<int32_t> ar((n > 0 ? n : 0) + kSteimDecodeSlack);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strFrames.data());
    SteimDecoded d = bPortable ? SteimDecodePortable(nVersion, p, nBytes, n, ar.data(), bBig)
                               : SteimDecode(nVersion, p, nBytes, n, ar.data(), bBig);
    ar.resize(d.nSamples > 0 ? d.nSamples : 0);
    return Direct{d.nSamples, ar};
}

Direct LibmseedDirect(int nVersion, const std::string& strFrames, int nBytes, int n, bool bBig)
{
    std::vector<int32_t> arIn(strFrames.size() / 4 + 1);
    std::memcpy(arIn.data(), strFrames.data(), strFrames.size());
    std::vector<int32_t> ar((n > 0 ? n : 0) + 1);
    char szSrc[] = "test";
    int nOutBytes = n > 0 ? n * 4 : 0;
    int nRc =
        nVersion == 1
            ? msr_decode_steim1(arIn.data(), nBytes, n, ar.data(), nOutBytes, szSrc, SteimSwapFlag(bBig))
            : msr_decode_steim2(arIn.data(), nBytes, n, ar.data(), nOutBytes, szSrc, SteimSwapFlag(bBig));
    ar.resize(nRc > 0 ? nRc : 0);
    return Direct{nRc, ar};
}

// The decoders called alone, as libmseed's are: counts and lengths that
// the record reader never passes (no bytes, no count, a partial frame,
// more samples than the frames hold) give libmseed's return and samples.
TEST(Steim, DecodersReturnWhatLibmseedsReturnForAnyCountAndLength)
{
    MseedCatchLibMessages();  // libmseed's warnings stay out of the test's output
    for (int nEncoding : kEncodings)
        for (bool bBig : {true, false}) {
            std::string strFrames = Pack(EdgeSignal(300), nEncoding, 512, bBig).substr(kDataOffset, 448);
            int nVersion = nEncoding == DE_STEIM1 ? 1 : 2;
            for (int nBytes : {-4, 0, 63, 64, 100, 192, 448})
                for (int n : {-1, 0, 1, 2, 50, 200, 700}) {
                    Direct lib = LibmseedDirect(nVersion, strFrames, nBytes, n, bBig);
                    for (bool bPortable : {false, true}) {
                        Direct ours = OursDirect(nVersion, strFrames, nBytes, n, bBig, bPortable);
                        std::string strWhat = "Steim-" + std::to_string(nVersion) +
                                              (bBig ? " big" : " little") + "-endian, " +
                                              std::to_string(nBytes) + " bytes, " + std::to_string(n) +
                                              " samples" + (bPortable ? ", plain path" : "");
                        EXPECT_EQ(ours.nRc, lib.nRc) << strWhat;
                        EXPECT_EQ(ours.ar, lib.ar) << strWhat;
                    }
                }
        }
}

// The coder called alone: the same count, refusal and bytes as libmseed's
// for differences at and past 30 bits (in the samples and as the first
// difference carried from the record before), short outputs and both
// byte orders.
TEST(Steim, CoderReturnsWhatLibmseedsReturnsAtThe30BitEdge)
{
    MseedCatchLibMessages();
    const int32_t kMost = (1 << 29) - 1, kLeast = -(1 << 29);
    struct Case {
        const char* pszWhat;
        std::vector<int32_t> ar;
        int32_t nDiff0;
    } arCases[] = {
        {"30-bit extremes", {0, kMost, 0, kLeast, 0, kMost, kMost + kLeast, 1, 2, 3}, 0},
        {"one past 30 bits", {0, 5, 5 + kMost + 1, 3}, 0},
        {"one past 30 bits, negative", {0, 0, kLeast - 1, 4}, 0},
        {"past 30 bits after the frames are full", EdgeSignal(120), 0},
        {"a first difference of 30 bits", {1, 2, 3}, kLeast},
        {"a first difference past 30 bits", {1, 2, 3}, kMost + 1},
        {"no samples", {}, 0},
    };
    arCases[3].ar.push_back(arCases[3].ar.back() + kMost + 1);
    for (const Case& c : arCases) {
        for (bool bBig : {true, false}) {
            for (int nBytes : {64, 128, 448}) {
                for (const Coder& coder : kCoders) {
                    std::vector<int32_t> arIn(c.ar);
                    arIn.push_back(0);  // a valid pointer for no samples
                    std::vector<unsigned char> arOurs(nBytes, 0xA5);
                    std::vector<int32_t> arLib(nBytes / 4, static_cast<int32_t>(0xA5A5A5A5));
                    int n = static_cast<int>(c.ar.size());
                    char szSrc[] = "test";
                    int nOurs = coder.pfn(arIn.data(), n, c.nDiff0, arOurs.data(), nBytes, bBig);
                    int nLib = msr_encode_steim2(arIn.data(), n, arLib.data(), nBytes, c.nDiff0, szSrc,
                                                 SteimSwapFlag(bBig));
                    std::string strWhat = std::string(c.pszWhat) +
                                          (bBig ? ", big-endian, " : ", little-endian, ") +
                                          std::to_string(nBytes) + " bytes" + coder.pszName;
                    ASSERT_EQ(nOurs, nLib) << strWhat;
                    if (nLib >= 0) {
                        EXPECT_EQ(std::memcmp(arOurs.data(), arLib.data(), nBytes), 0) << strWhat;
                    }
                }
            }
        }
    }
}

}  // namespace
