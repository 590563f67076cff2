// One channel-day (1,728,000 samples at 20 sps, a quiet random walk that
// compresses as real data does) cut into packets and sent over a loopback
// TCP connection with TCP_NODELAY, as the server sends it: once with every
// frame in a send of its own, once through the 64 KiB reply buffer. A reader
// thread drains the connection. The reply buffer earns its place if the
// gathered variant is clearly faster.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "protocol/swap.h"
#include "server/CnfRecord.h"
#include "server/ReplyBuffer.h"
#include "server/rurerorov.h"

namespace {

const int kDaySamples = 20 * 86400;
const double kSpS = 20.0;

// A connected loopback pair: nServer as the server's accepted socket.
struct TcpPair {
    int nServer = -1;
    int nClient = -1;
    TcpPair()
    {
        int nListen = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLen = sizeof addr;
        if (bind(nListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(nListen, 1) != 0 ||
            getsockname(nListen, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0)
            throw std::runtime_error("listen");
        nClient = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(nClient, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect");
        nServer = accept(nListen, nullptr, nullptr);
        close(nListen);
        int nOn = 1;
        setsockopt(nServer, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn);
    }
    ~TcpPair()
    {
        close(nServer);
        close(nClient);
    }
};

KVXDataBlock* MakeDay()
{
    KVXDataBlock* pBlock = new KVXDataBlock;
    pBlock->pData = new float[kDaySamples];
    pBlock->nCounts = kDaySamples;
    pBlock->dSpS = kSpS;
    pBlock->dTBegin = 1.6e9;
    uint32_t x = 1;
    float v = 0;
    for (int k = 0; k < kDaySamples; k++) {
        x = x * 1664525u + 1013904223u;
        v += static_cast<float>(static_cast<int>(x >> 24) - 128);  // steps of up to ±128 counts
        pBlock->pData[k] = v;
    }
    return pBlock;
}

void SendDay(benchmark::State& state, bool bGather)
{
    std::unique_ptr<KVXDataBlock> pDay(MakeDay());
    std::unique_ptr<xfer_cnf> pCnf(new xfer_cnf);
    long nBytes = StartCnf(pCnf.get(), 1);
    int k = TakeChannelSlot(pCnf.get(), 0, &nBytes);
    pCnf->sta.s1[0].chn[k].smpsize = 4;
    pCnf->sta.s1[0].chn[k].order = util_order();
    // The per-block console line is part of the reply, but not of the output here.
    int nStdout = dup(STDOUT_FILENO);
    int nNull = open("/dev/null", O_WRONLY);
    long nWire = 0;
    for (auto _ : state) {
        TcpPair tcp;
        std::thread reader([&] {
            char buf[1 << 16];
            long n = 0;
            for (ssize_t r; (r = recv(tcp.nClient, buf, sizeof buf, 0)) > 0;) n += r;
            nWire = n;
        });
        dup2(nNull, STDOUT_FILENO);
        CRURErorovThreadParam param(tcp.nServer, "127.0.0.1");
        // The baseline gathers no more than one frame, so each leaves in a send of its own.
        if (!bGather)
            param.pReply.reset(new CReplyBuffer(tcp.nServer, XFER_PREFIX_BYTES + XFER_MAX_WAV_BYTES));
        SendSingleKVXDataBlock(pDay.get(), &param, pCnf.get(), 0, 0);
        SendReplyCode(&param, XFER_MSG_END_OF_DATA);
        dup2(nStdout, STDOUT_FILENO);
        shutdown(tcp.nServer, SHUT_WR);
        reader.join();
    }
    close(nNull);
    close(nStdout);
    state.counters["wire_MB"] = nWire / 1e6;
    state.SetItemsProcessed(state.iterations() * kDaySamples);
}

void BM_ChannelDayFramePerSend(benchmark::State& state)
{
    SendDay(state, false);
}
void BM_ChannelDayGathered64KiB(benchmark::State& state)
{
    SendDay(state, true);
}

BENCHMARK(BM_ChannelDayFramePerSend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChannelDayGathered64KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
