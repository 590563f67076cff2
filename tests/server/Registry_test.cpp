// The parameter record and the thread registry.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/RURErorovThreadParam.h"
#include "server/ThreadHandlesArray.h"

namespace {

std::atomic<int> nDestroyed{0};

// A record that counts its destruction, so that tests see what Remove frees.
class CCountedParam : public CRURErorovThreadParam {
   public:
    CCountedParam() : CRURErorovThreadParam(-1, "127.0.0.1") {}
    ~CCountedParam() override { nDestroyed++; }
};

TEST(ServerThreadParam, CutsPeerAddressTo127Characters)
{
    struct Case {
        std::string sAddress;
        size_t nKept;
    } cases[] = {{"10.0.0.1", 8},
                 {std::string(127, 'a'), 127},
                 {std::string(128, 'b'), 127},
                 {std::string(500, 'c'), 127}};
    for (const Case& c : cases) {
        CRURErorovThreadParam param(7, c.sAddress.c_str());
        EXPECT_EQ(strlen(param.cPeerAddress), c.nKept);
        EXPECT_EQ(std::string(param.cPeerAddress), c.sAddress.substr(0, c.nKept));
        EXPECT_EQ(param.nSocket, 7);
        ASSERT_NE(param.pReply, nullptr);  // every reply goes through it
    }
    CRURErorovThreadParam noAddress(3, nullptr);
    EXPECT_STREQ(noAddress.cPeerAddress, "");
}

TEST(ServerRegistry, RemoveFreesHeldRecordAndIgnoresOthers)
{
    CThreadHandlesArray reg;
    nDestroyed = 0;
    CCountedParam* pA = new CCountedParam;
    CCountedParam* pB = new CCountedParam;
    CCountedParam stranger;
    EXPECT_EQ(reg.Add(pA), 0);
    EXPECT_EQ(reg.Add(pB), 1);
    EXPECT_EQ(reg.GetSize(), 2);

    reg.Remove(&stranger);  // not held: nothing changes, nothing is freed
    EXPECT_EQ(reg.GetSize(), 2);
    EXPECT_EQ(nDestroyed, 0);

    reg.Remove(pA);
    EXPECT_EQ(reg.GetSize(), 1);
    EXPECT_EQ(nDestroyed, 1);
    reg.Remove(pA);  // already gone: no second free
    EXPECT_EQ(nDestroyed, 1);
    CCountedParam* pC = new CCountedParam;
    EXPECT_EQ(reg.Add(pC), 1);  // appended after pB
    reg.Remove(pB);
    EXPECT_EQ(reg.GetSize(), 1);
    EXPECT_EQ(nDestroyed, 2);
    reg.Remove(pC);
    EXPECT_EQ(reg.GetSize(), 0);
}

// Accept loop and server threads change the registry at the same time; a
// lost update would leave a stale count or free a record twice.
TEST(ServerRegistry, ConcurrentAddAndRemoveDrainToZero)
{
    CThreadHandlesArray reg;
    nDestroyed = 0;
    const int kThreads = 8, kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&reg] {
            for (int i = 0; i < kRounds; i++) {
                CCountedParam* p = new CCountedParam;
                reg.Add(p);
                reg.GetSize();
                reg.Remove(p);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(reg.GetSize(), 0);
    EXPECT_EQ(nDestroyed, kThreads * kRounds);
}

}  // namespace
