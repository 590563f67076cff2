// The pieces the client and the web gateway share: name patterns, typed
// times, and miniSEED records read back by libmseed's own decoder.
#include <gtest/gtest.h>
#include <libmseed.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/mseedout.h"
#include "formats/namematch.h"
#include "formats/timetext.h"

namespace {

// A list is comma-separated and matched with case ignored; '*' matches any run, empty included,
// '?' exactly one character, and the pattern must cover the whole name ("*Z" rejects "BHZN"); an
// empty item is skipped, and an empty list matches nothing.
TEST(NameMatch, MatchesStarsQuestionMarksAndListsWithoutRegardToCase)
{
    struct Case {
        const char* pszPatterns;
        const char* pszName;
        bool bMatch;
    } arCases[] = {
        {"HHZ", "HHZ", true},     {"hhz", "HHZ", true},      {"HHZ", "HHN", false},     {"HH?", "HHN", true},
        {"HH?", "HH", false},     {"H*", "H", true},         {"*Z", "BHZ", true},       {"*Z", "BHZN", false},
        {"B*Z", "BHHZ", true},    {"*H*Z*", "XHYZ", true},   {"*", "", true},           {"", "HHZ", false},
        {"BHZ,HH?", "HHE", true}, {"BHZ,,EHZ", "EHZ", true}, {"RRA,RRB", "RRC", false}, {"?", "AB", false},
        {"*A*A", "AAAB", false},  {"**", "X", true},
    };
    for (const Case& c : arCases)
        EXPECT_EQ(NameListMatches(c.pszPatterns, c.pszName), c.bMatch)
            << c.pszPatterns << " vs " << c.pszName;
    // Empty items are dropped, while a space inside an item is kept.
    EXPECT_EQ(NameSplitList(",A,,B C,"), (std::vector<std::string>{"A", "B C"}));
    EXPECT_TRUE(NameHasWildcard("B?Z"));
    EXPECT_FALSE(NameHasWildcard("BHZ"));
}

// An offset is subtracted to reach UTC: 02:13+01:00 is 01:13Z, and 02:13-0530 is 07:43Z; a bare
// number is seconds since the epoch, and a time before 1970 comes out negative.
TEST(TypedTime, ReadsEveryFormPeopleType)
{
    const double t0 = 1704067200.0;  // 2024-01-01T00:00:00Z
    struct Case {
        const char* psz;
        double dT;
    } arCases[] = {
        {"2024-01-01", t0},
        {"2024-01-01T02:13", t0 + 2 * 3600 + 13 * 60},
        {"2024-01-01T02:13:00Z", t0 + 2 * 3600 + 13 * 60},
        {"2024-01-01T02:13:00.5", t0 + 2 * 3600 + 13 * 60 + 0.5},
        {"2024-001T02:13:00", t0 + 2 * 3600 + 13 * 60},
        {"2024-366", t0 + 365 * 86400.0},  // 2024 is a leap year: 31 December
        {"2024-060", t0 + 59 * 86400.0},   // 29 February
        {"2024-01-01T02:13:00+01:00", t0 + 1 * 3600 + 13 * 60},
        {"2024-01-01T02:13-0530", t0 + 7 * 3600 + 43 * 60},
        {"2024-01-01T00:00:00.000001+01", t0 - 3600 + 1e-6},
        {"1704067200", t0},
        {"1704067200.25", t0 + 0.25},
        {"1969-12-31T23:59:59", -1.0},
    };
    for (const Case& c : arCases) {
        double dT = 0;
        std::string strWhy;
        ASSERT_TRUE(ParseTimeText(c.psz, &dT, &strWhy)) << c.psz << ": " << strWhy;
        // A tolerance of 1e-7 s keeps the microsecond case exact to within double rounding.
        EXPECT_NEAR(dT, c.dT, 1e-7) << c.psz;
    }
}

TEST(TypedTime, SaysWhatIsWrongWithATime)
{
    struct Case {
        const char* psz;
        const char* pszWhy;
    } arCases[] = {
        {"2024-13-01", "month 13 is out of range"},
        {"2023-02-29", "day 29 is out of range"},
        {"2023-366", "day of year 366 is out of range"},
        {"2024-01-01T24:00", "hour 24 is out of range"},
        {"2024-01-01T02:60", "minute 60 is out of range"},
        {"2024-01-01T02:13:61", "second 61 is out of range"},
        {"2024-01-01T02", "the time of day is not HH:MM or HH:MM:SS"},
        {"2024-01-01T02:13:00.", "a '.' must be followed by digits"},
        {"2024-01-01T02:13+1", "the offset is not +HH:MM"},
        {"2024-01-01T02:13:00 UTC", "unexpected text at \" UTC\""},
        {"2024/01/01", "the date is not YYYY-MM-DD or YYYY-DDD"},
        {"yesterday", "the date is not YYYY-MM-DD or YYYY-DDD"},
        {"", "the date is not YYYY-MM-DD or YYYY-DDD"},
    };
    for (const Case& c : arCases) {
        double dT = 0;
        std::string strWhy;
        // Each failure must also give back its reason word for word, the empty string included.
        EXPECT_FALSE(ParseTimeText(c.psz, &dT, &strWhy)) << c.psz;
        EXPECT_EQ(strWhy, c.pszWhy) << c.psz;
    }
}

// One record as libmseed reads it back.
struct Rec {
    std::string strSta, strChan, strNet, strLoc;
    long long nStartUs;
    double dSpS;
    int nEncoding;
    std::vector<int32_t> arSamples;
};

// msr_unpack takes a non-const buffer, hence the copy; flag 1 unpacks the samples, which come back
// as int32 for both Steim-2 and INT32 records, and libmseed's start time is in microseconds.
Rec Unpack(const std::string& strRec)
{
    MSRecord* pMsr = nullptr;
    std::string strCopy = strRec;
    EXPECT_EQ(msr_unpack(&strCopy[0], static_cast<int>(strCopy.size()), &pMsr, 1, 0), MS_NOERROR);
    Rec r{pMsr->station,   pMsr->channel,  pMsr->network,  pMsr->location,
          pMsr->starttime, pMsr->samprate, pMsr->encoding, {}};
    const int32_t* p = static_cast<const int32_t*>(pMsr->datasamples);
    r.arSamples.assign(p, p + pMsr->numsamples);
    msr_free(&pMsr);
    return r;
}

struct Collected {
    std::vector<Rec> arRecs;
    int nSinkCalls = 0;
};

std::vector<int32_t> Wave(int n, int nAmp, int nSeed)
{
    std::vector<int32_t> ar(n);
    for (int i = 0; i < n; ++i) ar[i] = static_cast<int32_t>(nAmp * std::sin(0.05 * i + nSeed)) + (i % 7);
    return ar;
}

TEST(MseedOut, RecordsGiveBackEverySampleAndExactStartOfEachRun)
{
    Collected got;
    // Records of 512 bytes for network XX and location 00; the sink returns true so writing goes
    // on.
    CMseedOut out("XX", "00", 512, [&](const char* p, int n) {
        got.arRecs.push_back(Unpack(std::string(p, n)));
        return true;
    });
    // Start times carry a microsecond fraction, so each record's start is checked to the
    // microsecond.
    const double dT1 = 1704067200.123457, dT2 = 1704067300.000001;
    std::vector<int32_t> ar1 = Wave(3000, 20000, 1), ar2 = Wave(50, 300, 2);
    // The first run arrives in pieces; the second begins after a gap.
    ASSERT_TRUE(out.AddSamples("RRA", "HHZ", dT1, 40.0, ar1.data(), 1000, true));
    // A continuation: its 0.0 start goes unused, since the starts expected below follow on from
    // dT1.
    ASSERT_TRUE(out.AddSamples("RRA", "HHZ", 0.0, 40.0, ar1.data() + 1000, 2000, false));
    ASSERT_FALSE(got.arRecs.empty()) << "full records must leave before the run ends";
    ASSERT_TRUE(out.AddSamples("RRA", "HHZ", dT2, 40.0, ar2.data(), 50, true));
    // EndRun sends out the last, partly filled record.
    ASSERT_TRUE(out.EndRun());

    std::vector<int32_t> arBack1, arBack2;
    for (const Rec& r : got.arRecs) {
        EXPECT_EQ(r.strNet, "XX");
        EXPECT_EQ(r.strLoc, "00");
        EXPECT_EQ(r.nEncoding, DE_STEIM2);
        // Records fill the first run's copy until it holds all 3000 samples, then the second run's
        // copy.
        std::vector<int32_t>& arBack = arBack1.size() < ar1.size() ? arBack1 : arBack2;
        long long nFirst = arBack == arBack1 ? std::llround(dT1 * 1e6) : std::llround(dT2 * 1e6);
        // Each start follows from the samples already given back: after 1000 samples at 40 per
        // second, a record starts at llround(dT1 × 1e6) + 25,000,000 µs.
        EXPECT_EQ(r.nStartUs, nFirst + std::llround(arBack.size() * 1e6 / 40.0));
        arBack.insert(arBack.end(), r.arSamples.begin(), r.arSamples.end());
    }
    EXPECT_EQ(arBack1, ar1);
    EXPECT_EQ(arBack2, ar2) << "the run after the gap must start a record of its own";
    // Records() counts exactly the records handed to the sink.
    EXPECT_EQ(out.Records(), static_cast<long long>(got.arRecs.size()));
}

TEST(MseedOut, FallsBackToInt32WhenADifferenceDoesNotFitSteim2)
{
    std::vector<Rec> arRecs;
    CMseedOut out("XX", "", 256, [&](const char* p, int n) {
        arRecs.push_back(Unpack(std::string(p, n)));
        return true;
    });
    // The step from 0 to INT32_MAX and then on to INT32_MIN is far beyond Steim-2's 30-bit
    // differences, so the whole record falls back to INT32 with every sample intact.
    std::vector<int32_t> ar = {0, INT32_MAX, INT32_MIN, 5, -5};
    ASSERT_TRUE(out.AddSamples("S", "C", 0.5, 1.0, ar.data(), 5, true));
    ASSERT_TRUE(out.EndRun());
    ASSERT_EQ(arRecs.size(), 1u);
    EXPECT_EQ(arRecs[0].nEncoding, DE_INT32);
    EXPECT_EQ(arRecs[0].arSamples, ar);
    EXPECT_EQ(arRecs[0].nStartUs, 500000);
}

// Noise of every Steim-2 width: a slow wave about nOffset, random steps up
// to nStep and, at the indices given, a jump no 30-bit difference can carry.
std::vector<int32_t> Noise(int n, int nStep, int32_t nOffset, std::vector<int> arJumps)
{
    std::vector<int32_t> ar(n);
    uint32_t nRand = 12345;
    for (int i = 0; i < n; ++i) {
        nRand = nRand * 1103515245u + 12345u;
        // Noise uniform in [-nStep, nStep], riding on a sine of amplitude 300000 that changes
        // slowly.
        int nNoise = static_cast<int>((nRand >> 8) % (2 * nStep + 1)) - nStep;
        ar[i] = nOffset + static_cast<int32_t>(300000 * std::sin(0.001 * i)) + nNoise;
    }
    // Each jump goes to the opposite extreme, so its difference from its neighbours is near 2^31.
    for (int k : arJumps) ar[k] = ar[k] >= 0 ? INT32_MIN + 7 : INT32_MAX - 7;
    return ar;
}

// 64-bit FNV-1a: a fingerprint of the whole output.
uint64_t Fingerprint(const std::string& str)
{
    // The standard FNV-1a 64-bit offset basis and prime.
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : str) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The records' bytes are pinned: the gateway's and the client's output must
// not change with the writer's inner workings. Each case feeds runs in
// packets as they come off the wire; a jump makes the samples packed with it
// 32-bit integers, the rest stay Steim-2.
TEST(MseedOut, WritesTheSameBytesAsEver)
{
    struct Case {
        const char* pszWhat;
        int nRecLen, nPacket, nStep;
        int32_t nOffset;
        std::vector<int> arJumps;
        // Each expected size is a whole number of records, e.g. 24576 = 48 × 512 and 36864 = 9 ×
        // 4096.
        std::size_t nBytes;
        uint64_t nFingerprint;
    } arCases[] = {
        {"small steps, 512-byte records", 512, 240, 40, 0, {}, 24576, 0x61122ee43031c3c5ull},
        {"steps of every width, 512", 512, 1024, 3000000, 0, {}, 75264, 0x29ab899a53d1f99full},
        {"mixed, 4096-byte records, odd packets", 4096, 333, 9000, 0, {}, 36864, 0x243cc56e2f1333b6ull},
        {"jumps mid-run", 512, 300, 500, 0, {5000, 5001, 11111}, 42496, 0x3412c81738acbec8ull},
        {"a jump in the last record", 256, 700, 60, 0, {14990}, 33280, 0x8a58793fbc7a57cbull},
        {"far from zero, differences near 30 bits",
         512,
         1024,
         200000000,
         1 << 30,
         {},
         75264,
         0xe9c35c9e587f2b0ull},
    };
    for (const Case& c : arCases) {
        std::string strOut;
        int nInt32Recs = 0;
        CMseedOut out("XX", "00", c.nRecLen, [&](const char* p, int n) {
            strOut.append(p, n);
            nInt32Recs += Unpack(std::string(p, n)).nEncoding == DE_INT32;
            return true;
        });
        std::vector<int32_t> ar = Noise(15000, c.nStep, c.nOffset, c.arJumps);
        const double dT0 = 1704067200.004321;
        // Two runs of RRA HHZ with a gap between, then RRB BHZ at another rate.
        for (int i = 0; i < 15000; i += c.nPacket) {
            int n = std::min(c.nPacket, 15000 - i);
            // The second run starts at the first packet boundary at or below sample 9000: with
            // 333-sample packets, 9000 / 333 × 333 = 8991.
            bool bNew = i == 0 || i == 9000 / c.nPacket * c.nPacket;
            // Only the second run's start is shifted by a 100 s gap; within a run each packet's
            // time is dT0 + i / 100 s.
            double dT = dT0 + (bNew && i > 0 ? 100.0 : 0.0) + i / 100.0;
            // From sample 12000 on, the samples go to RRB BHZ at 40 per second, still with bNew
            // false unless the boundary at 9000 falls here.
            const char* pszSta = i < 12000 ? "RRA" : "RRB";
            ASSERT_TRUE(out.AddSamples(pszSta, i < 12000 ? "HHZ" : "BHZ", dT, i < 12000 ? 100.0 : 40.0,
                                       ar.data() + i, n, bNew))
                << c.pszWhat << ": " << out.LastError();
        }
        ASSERT_TRUE(out.EndRun()) << c.pszWhat;
        // INT32 records appear exactly in the cases with jumps.
        EXPECT_EQ(nInt32Recs > 0, !c.arJumps.empty()) << c.pszWhat;
        // Every case still writes at least one Steim-2 record.
        EXPECT_LT(nInt32Recs, out.Records()) << c.pszWhat;
        EXPECT_EQ(strOut.size(), c.nBytes) << c.pszWhat;
        // On a mismatch, the fingerprint actually produced is printed in hex beside the case name.
        EXPECT_EQ(Fingerprint(strOut), c.nFingerprint)
            << c.pszWhat << std::hex << " 0x" << Fingerprint(strOut);
    }
}

TEST(MseedOut, StopsWhenTheSinkSaysSoAndRefusesCodesThatDoNotFit)
{
    int nCalls = 0;
    // The first call returns true and the second false (2 < 2 fails), so writing stops after two
    // records.
    CMseedOut out("XX", "", 512, [&](const char*, int) { return ++nCalls < 2; });
    std::vector<int32_t> ar = Wave(20000, 100000, 3);
    EXPECT_FALSE(out.AddSamples("RRA", "HHZ", 0.0, 100.0, ar.data(), 20000, true));
    EXPECT_EQ(nCalls, 2);
    EXPECT_NE(out.LastError().find("stopped"), std::string::npos);

    // Bad codes are a three-letter network, a seven-letter station and a four-letter channel;
    // record lengths 500 and 16384 are refused, while 256, 512 and 4096 are accepted above.
    struct Case {
        const char *pszNet, *pszSta, *pszChan;
        int nRecLen;
    } arBad[] = {{"XXX", "RRA", "HHZ", 512},
                 {"XX", "TOOLONG", "HHZ", 512},
                 {"XX", "RRA", "HHZE", 512},
                 {"XX", "RRA", "HHZ", 500},
                 {"XX", "RRA", "HHZ", 16384}};
    for (const Case& c : arBad) {
        CMseedOut bad(c.pszNet, "", c.nRecLen, [](const char*, int) { return true; });
        // Construction accepts bad codes; the refusal shows at the first AddSamples, with a reason
        // in LastError.
        EXPECT_FALSE(bad.AddSamples(c.pszSta, c.pszChan, 0.0, 1.0, ar.data(), 1, true)) << c.pszSta;
        EXPECT_FALSE(bad.LastError().empty());
    }
}

}  // namespace
