// Archive files and index rows are hostile input to the real server: a
// record that lies about its count, a filelist path that climbs out of the
// data folder to the settings file, and a FIFO at an indexed path each
// cost their own request a failure, never the server, its other replies
// or its secrets.
#include <gtest/gtest.h>
#include <libmseed.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "client/xferclient.h"
#include "store/DataFile.h"
#include "tests/server/SampleWorld.h"
#include "tests/server/ServerWorld.h"
#include "tests/support/MseedPack.h"

namespace {

const double kT0 = 1000.0;  // epoch seconds of every run's first sample
const double kSpS = 20.0;
const int kRecLen = 512;
const int kSamples = 2000;  // samples of every run
const int kSound = 228;     // samples of the two int32 records before the lying one

std::vector<int32_t> Signal()
{
    std::vector<int32_t> ar(kSamples);
    for (int i = 0; i < kSamples; i++) ar[i] = (i * 7919) % 60001 - 30000;
    return ar;
}

// int32 records whose third record claims nCount samples.
std::string LyingRecords(const char* pszChan, uint16_t nCount)
{
    std::string str = PackMseed(Signal(), "HOS", pszChan, kT0, kSpS, DE_INT32, kRecLen);
    SetMseedCount(&str, 2, kRecLen, nCount);
    return str;
}

// What a client receives for one channel: every sample of every packet,
// and the failure that ended the reply ("" when it ended well).
struct Received {
    std::vector<int32_t> arSamples;
    std::string strFailure;
};

// Station HOS: HHZ whole, BHZ and BHN with a lying record (past the file,
// and 300 samples into the records after it), EHZ at the server's own
// settings file through "..", LHZ a FIFO.
class ServerHostileFiles : public testing::Test {
   protected:
    void SetUp() override
    {
        w.pDb->AddSite("HOS", 1, 2, 3);
        for (const char* psz : {"HHZ", "BHZ", "BHN", "EHZ", "LHZ"}) w.pDb->AddSiteChan("HOS", psz, kSpS);
        const std::vector<int32_t> ar = Signal();
        w.WriteSamples("hos/hhz.i32", 0, 2, std::vector<double>(ar.begin(), ar.end()));
        w.srv.WriteFile("data/hos/bhz.mseed", LyingRecords("BHZ", 65535));
        w.srv.WriteFile("data/hos/bhn.mseed", LyingRecords("BHN", 114 + 300));
        ASSERT_EQ(mkfifo((w.DataDir() + "/hos/lhz.i32").c_str(), 0600), 0);
        AddRow("HHZ", 2, "hos/hhz.i32");
        AddRow("BHZ", kMseed2Records, "hos/bhz.mseed");
        AddRow("BHN", kMseed2Records, "hos/bhn.mseed");
        AddRow("EHZ", 0, "../rurerorov.ini");
        AddRow("LHZ", 2, "hos/lhz.i32");
        ASSERT_TRUE(w.Start("HOS")) << w.srv.Stdout();
    }
    void TearDown() override
    {
        if (w.srv.Running()) {
            EXPECT_EQ(w.srv.Stop(), 0);
        }
    }
    void AddRow(const char* pszChan, int nDataType, const char* pszPath)
    {
        w.pDb->AddFile({"HOS", pszChan, kT0, kSpS, kSamples / kSpS, nDataType, 0, pszPath, 1.0, 1.0});
    }

    Received Receive(const char* pszChan)
    {
        Received r;
        try {
            CXferWaveReader reader("127.0.0.1", w.srv.Port(), {{"HOS", {{pszChan, kT0, kT0 + 1000}}}},
                                   CServerWorld::kClientTimeoutMs);
            bool bNewRun = false;
            while (const XferPacket* p = reader.Next(&bNewRun))
                r.arSamples.insert(r.arSamples.end(), p->arSamples.begin(), p->arSamples.end());
        } catch (const CXferError& e) {
            r.strFailure = e.what();
        }
        return r;
    }

    CServerWorld w{DbEngine::kSqlite};
};

TEST_F(ServerHostileFiles, EachHostileFileFailsItsOwnReplyAndTheGoodChannelIsStillServed)
{
    const std::vector<int32_t> ar = Signal();
    struct Case {
        const char* pszChan;
        int nSent;            // samples that reach the client
        const char* pszLine;  // the server's line about the row
    } arCases[] = {
        {"BHZ", kSound, "Short data file, 228 of 2000 samples read from "},
        {"BHN", kSound, "Short data file, 228 of 2000 samples read from "},
        {"EHZ", 0, "Refused: data path leaves the data folder: "},
        {"LHZ", 0, "Refused: not a regular file: "},
    };
    for (int nRound = 0; nRound < 2; nRound++) {
        for (const Case& c : arCases) {
            Received r = Receive(c.pszChan);
            EXPECT_EQ(r.arSamples, std::vector<int32_t>(ar.begin(), ar.begin() + c.nSent)) << c.pszChan;
            EXPECT_NE(r.strFailure.find("could not read all the data"), std::string::npos)
                << c.pszChan << ": " << r.strFailure;
            EXPECT_NE(w.srv.Stdout().find(c.pszLine), std::string::npos) << c.pszChan << "\n"
                                                                         << w.srv.Stdout();
        }
        Received good = Receive("HHZ");
        EXPECT_EQ(good.strFailure, "");
        EXPECT_EQ(good.arSamples, ar);
        ASSERT_TRUE(w.srv.Running()) << w.srv.Stdout();
    }
}

}  // namespace
