// Two servers sharing one database and one data folder behind the HAProxy
// configuration of deploy/: 32 clients at once through the one address each
// get exactly their own data, and both servers take part.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/db/EngineTest.h"
#include "tests/server/ServerWorld.h"

extern char** environ;

namespace {

const int kClients = 32;
const int kChannels = 4;
const double kT0 = 1.7e9;           // epoch seconds of the first sample of every channel
const double kSpS = 20.0;           // samples per second
const int kRunSamples = 20 * 3600;  // one hour per channel

const char* const kHaproxy = "/usr/sbin/haproxy";

// Sample k of channel c: distinct across channels, so a reply mixed up
// between clients cannot pass.
int32_t SampleOf(int c, int k)
{
    return c * 1000000 + (k * 7919) % 100000 - 50000;
}

std::string ReadText(const std::string& sPath)
{
    std::ifstream in(sPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// deploy/haproxy.cfg with its address and server lines pointed at loopback.
std::string BalancerConfig(int nPort, int nPortA, int nPortB)
{
    std::istringstream in(ReadText(RR_SOURCE_DIR "/deploy/haproxy.cfg"));
    std::ostringstream out;
    int nServers = 0;
    for (std::string sLine; std::getline(in, sLine);) {
        if (sLine == "    bind :14002") {
            sLine = "    bind 127.0.0.1:" + std::to_string(nPort);
        } else if (sLine.rfind("    server ", 0) == 0) {
            int nTo = nServers++ == 0 ? nPortA : nPortB;
            sLine = "    server s" + std::to_string(nServers) + " 127.0.0.1:" + std::to_string(nTo);
        }
        out << sLine << "\n";
    }
    if (nServers != 2) throw std::runtime_error("deploy/haproxy.cfg: expected two server lines");
    return out.str();
}

// The balancer as a child process, killed when the object goes.
class CBalancer {
   public:
    explicit CBalancer(const std::string& sConfig) : pid(-1)
    {
        const char* argv[] = {kHaproxy, "-db", "-f", sConfig.c_str(), nullptr};
        if (posix_spawn(&pid, kHaproxy, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("cannot start haproxy");
    }
    ~CBalancer()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    static bool Valid(const std::string& sConfig)
    {
        std::string sCmd = std::string(kHaproxy) + " -q -c -f " + sConfig;
        return system(sCmd.c_str()) == 0;
    }

   private:
    pid_t pid;
};

class ServerBalancerTest : public EngineTest {
   protected:
    void SetUp() override
    {
        struct stat st;
        if (stat(kHaproxy, &st) != 0) GTEST_SKIP() << "no haproxy";
        if (!CTestDb::Available(GetParam())) GTEST_SKIP() << "no PostgreSQL test cluster (RR_PG_* unset)";
    }
};

std::vector<XferWantStation> WantOf(int i)
{
    double t1 = kT0 + 60.0 * i + 0.5;
    return {{"BAL", {{"C" + std::to_string(i % kChannels), t1, t1 + 600.0}}}};
}

// Empty when client i got exactly its window; else what was wrong.
std::string CheckReply(int i, const XferWaveReply& reply)
{
    if (reply.arSegments.size() != 1 || reply.arSegments[0].size() != 1 || reply.arSegments[0][0].size() != 1)
        return "not one segment of one channel";
    const XferSegment& seg = reply.arSegments[0][0][0];
    int nFirst = 60 * 20 * i + 10;  // the sample at t1 (t1 is on a sample)
    if (seg.arSamples.size() != 600 * 20) return "count " + std::to_string(seg.arSamples.size());
    for (size_t k = 0; k < seg.arSamples.size(); k++)
        if (seg.arSamples[k] != SampleOf(i % kChannels, nFirst + int(k)))
            return "sample " + std::to_string(k);
    return "";
}

TEST_P(ServerBalancerTest, ThirtyTwoClientsThroughOneAddressGetTheirOwnData)
{
    CServerWorld world(GetParam());
    world.pDb->AddSite("BAL", 1, 2, 3);
    for (int c = 0; c < kChannels; c++) {
        std::string sChan = "C" + std::to_string(c);
        std::vector<double> ar;
        for (int k = 0; k < kRunSamples; k++) ar.push_back(SampleOf(c, k));
        world.WriteSamples("bal/" + sChan + ".i32", 0, 2, ar);
        world.pDb->AddSiteChan("BAL", sChan, kSpS);
        world.pDb->AddFile(
            {"BAL", sChan, kT0, kSpS, kRunSamples / kSpS, 2, 0, "bal/" + sChan + ".i32", 1.0, 1.0});
    }
    // Both servers: the same database, the same data folder, the same list;
    // every client comes with the balancer's address, so no cap per address.
    const std::string sExtra = "BACKLOG=128\nPERADDRESS=0\n" + world.pDb->IniSection();
    world.srv.WriteSettings("BAL", sExtra, world.DataDir(), 0);
    ASSERT_TRUE(world.srv.Start());
    CServerProcess second;
    second.SetEnvironment(world.pDb->Environment());
    second.WriteSettings("BAL", sExtra, world.DataDir(), 0);
    ASSERT_TRUE(second.Start());

    const int nPort = FindFreePort();
    const std::string sConfig = world.srv.Dir() + "/haproxy.cfg";
    world.srv.WriteFile("haproxy.cfg", BalancerConfig(nPort, world.srv.Port(), second.Port()));
    ASSERT_TRUE(CBalancer::Valid(sConfig));
    CBalancer balancer(sConfig);
    // Wait until the balancer forwards (it starts listening a moment later).
    bool bUp = false;
    for (int n = 0; n < 100 && !bUp; n++) {
        try {
            bUp = XferFetchConfig("127.0.0.1", nPort, 5000).arStas.size() == 1;
        } catch (...) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_TRUE(bUp);

    std::vector<std::future<std::string>> clients;
    for (int i = 0; i < kClients; i++) {
        clients.push_back(std::async(std::launch::async, [i, nPort] {
            try {
                return CheckReply(i, XferFetchWaveforms("127.0.0.1", nPort, WantOf(i), 30000));
            } catch (...) {
                return std::string("client failed");
            }
        }));
    }
    for (int i = 0; i < kClients; i++) EXPECT_EQ(clients[i].get(), "") << "client " << i;
    // Every reply was served by one of the two, and both served some. A
    // server prints its line just after the last byte leaves: allow it a moment.
    int nA = 0, nB = 0;
    for (int n = 0; n < 100 && nA + nB < kClients; n++) {
        if (n > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        nA = CountOf(world.srv.Stdout(), "- Sent Data");
        nB = CountOf(second.Stdout(), "- Sent Data");
    }
    EXPECT_EQ(nA + nB, kClients);
    EXPECT_GT(nA, 0);
    EXPECT_GT(nB, 0);
}

}  // namespace

RR_INSTANTIATE_ENGINES(ServerBalancerTest);
