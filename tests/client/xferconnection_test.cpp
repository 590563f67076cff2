// The connection and the reply readers against a scripted stand-in server:
// a whole reply, and each way a reply can fail.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "client/xferclient.h"
#include "fixtures/replay/replayserver.h"
#include "protocol/server.h"
#include "protocol/swap.h"

namespace {

// Wait time-out in milliseconds for the fetches here that are expected to fail. With End::kHold no
// more bytes arrive, so the timeout case ends after this long.
const int kShortTimeoutMs = 300;

// Frames one message: a 4-byte length from xfer_PutU32, then the payload bytes. A 5-byte payload
// becomes 9 bytes. Every configuration and packet in a scripted reply goes through this.
void Append(std::vector<char>* pOut, const std::vector<char>& arPayload)
{
    char arLen[4];
    xfer_PutU32(arLen, static_cast<uint32_t>(arPayload.size()));
    pOut->insert(pOut->end(), arLen, arLen + 4);
    pOut->insert(pOut->end(), arPayload.begin(), arPayload.end());
}

void AppendCode(std::vector<char>* pOut, uint32_t uCode)
{
    // Twelve bytes: four zero bytes where a frame length would stand, then the bytes 0 0 0 4, then
    // the code. The arBadCode case below writes 8 in place of that 4 and must be read as
    // malformed.
    char ar[12] = {0, 0, 0, 0, 0, 0, 0, 4};
    xfer_PutU32(ar + 8, uCode);
    pOut->insert(pOut->end(), ar, ar + 12);
}

// A configuration of one station with two 32-bit channels.
std::vector<char> TwoChannelCnf(std::unique_ptr<xfer_cnf>* pCnf)
{
    // The memset zeroes every field and the name padding. The 3-byte names are copied with no
    // terminator, so they depend on those zeros.
    pCnf->reset(new xfer_cnf);
    xfer_cnf* cnf = pCnf->get();
    std::memset(cnf, 0, sizeof(xfer_cnf));
    cnf->format = XFER_CNF_FORMAT1;
    cnf->order = util_order();
    cnf->nsta = 1;
    std::memcpy(cnf->sta.s1[0].name, "STA", 3);
    cnf->sta.s1[0].nchn = 2;
    for (int j = 0; j < 2; ++j) {
        xfer_chncnf1& chn = cnf->sta.s1[0].chn[j];
        std::memcpy(chn.name, j == 0 ? "BHZ" : "BHN", 3);
        // Four bytes per sample to match the 32-bit values Packet writes. At smpint 0.05 s, 240
        // samples span 12 s, which is why a packet at 100.0 is continued by one at 112.0.
        chn.smpsize = 4;
        chn.order = util_order();
        chn.smpint = 0.05f;
    }
    // Encoded into a buffer of the largest reply size, then shrunk to the length xfer_EncodeCnf
    // returns.
    std::vector<char> ar(XFER_REPLY_BUFFER_BYTES);
    ar.resize(xfer_EncodeCnf(ar.data(), cnf, static_cast<long>(ar.size())));
    return ar;
}

// Builds one encoded packet on channel nChn whose nSamp samples are nFirst, nFirst+1, and so on.
// The samples are laid in with memcpy in host order, as the configuration's util_order() says. The
// packet then goes through Xfer_Compress against cnf before encoding.
std::vector<char> Packet(xfer_cnf* cnf, int nChn, double dT, bool bNew, int32_t nFirst, int nSamp)
{
    std::unique_ptr<xfer_wav> wav(new xfer_wav);
    std::memset(wav.get(), 0, sizeof(xfer_wav));
    wav->format = XFER_WAV_FORMAT1;
    wav->w1.chn = nChn;
    wav->w1.tstart = dT;
    wav->w1.newblk = bNew ? 1 : 0;
    wav->w1.comp = 1;
    wav->w1.nsamp = nSamp;
    wav->w1.nbyte = 4 * nSamp;
    for (int i = 0; i < nSamp; ++i) {
        int32_t v = nFirst + i;
        std::memcpy(wav->w1.data + 4 * i, &v, 4);
    }
    Xfer_Compress(cnf, wav.get());
    std::vector<char> ar(XFER_MAX_WAV_BYTES);
    ar.resize(xfer_EncodeWav(ar.data(), wav.get()));
    return ar;
}

// Runs one waveform fetch against a scripted reply and returns the kind of the CXferError it
// throws. It also checks the error text does not begin with a newline. If the fetch succeeds, it
// records a failure and returns kUsage, a kind no caller here expects.
XferErrorKind KindOfFetch(const std::vector<char>& arReply,
                          CReplayServer::End eEnd = CReplayServer::End::kClose)
{
    CReplayServer srv(arReply, eEnd);
    try {
        XferFetchWaveforms("127.0.0.1", srv.Port(), {{"STA", {{"BHZ", 0, 10}}}}, kShortTimeoutMs);
    } catch (const CXferError& e) {
        EXPECT_NE(std::string(e.what()).find_first_of('\n'), 0u);
        return e.eKind;
    }
    ADD_FAILURE() << "the fetch succeeded";
    return XferErrorKind::kUsage;
}

// Channel 0's first two packets form one run: 240 samples from 100.0 end at 112.0, where the next
// 10 samples start, giving 250 samples numbered 0..249. The flagged packet at 200.0 starts the
// second run, and channel 1 gets a run of its own.
TEST(XferConnection, CollectsAWholeReplyIntoRuns)
{
    std::unique_ptr<xfer_cnf> cnf;
    std::vector<char> arReply;
    Append(&arReply, TwoChannelCnf(&cnf));
    Append(&arReply, Packet(cnf.get(), 0, 100.0, true, 0, 240));
    Append(&arReply, Packet(cnf.get(), 0, 112.0, false, 240, 10));
    Append(&arReply, Packet(cnf.get(), 0, 200.0, true, 500, 3));  // after a gap
    Append(&arReply, Packet(cnf.get(), 1, 100.0, true, -7, 2));
    AppendCode(&arReply, XFER_MSG_END_OF_DATA);
    // Seven-byte writes mean every length word and payload arrives split across reads. The reader
    // must join the pieces.
    CReplayServer srv(arReply, CReplayServer::End::kClose, 7);  // tiny writes split every frame
    XferWaveReply got = XferFetchWaveforms("localhost", srv.Port(), {{"STA", {{"BHZ", 100, 300}}}});
    ASSERT_EQ(got.cnf.arStas.size(), 1u);
    const auto& arZ = got.arSegments[0][0];
    ASSERT_EQ(arZ.size(), 2u);
    EXPECT_DOUBLE_EQ(arZ[0].dTStart, 100.0);
    ASSERT_EQ(arZ[0].arSamples.size(), 250u);
    EXPECT_EQ(arZ[0].arSamples[249], 249);
    EXPECT_EQ(arZ[1].arSamples, (std::vector<int32_t>{500, 501, 502}));
    ASSERT_EQ(got.arSegments[0][1].size(), 1u);
    EXPECT_EQ(got.arSegments[0][1][0].arSamples, (std::vector<int32_t>{-7, -6}));
    // The request must be 64 bytes long, with the station name starting at byte 30.
    std::vector<char> arReq = srv.Request();
    ASSERT_EQ(arReq.size(), 30u + 10 + 24);
    EXPECT_EQ(std::string(arReq.data() + 30, 3), "STA");
}

// A run starts at newblk, at the reply's first packet and where the channel
// changes, even one the reply comes back to; nothing else splits one.
TEST(XferWaveReader, MarksWhereEachRunStarts)
{
    struct Step {
        int nChn;
        bool bNewBlk;
        bool bNewRun;  // expected
    };
    const Step arSteps[] = {
        {0, false, true},                     // the reply's first packet, unflagged
        {0, false, false}, {0, true, true},   // after a gap
        {0, false, false}, {1, false, true},  // the next channel, unflagged
        {0, false, true},                     // back to a channel left before
    };
    std::unique_ptr<xfer_cnf> cnf;
    std::vector<char> arReply;
    Append(&arReply, TwoChannelCnf(&cnf));
    double dT = 100.0;
    // Each packet starts 10 s after the one before it, yet 4 samples at 0.05 s cover only 0.2 s.
    // Every step therefore leaves a time gap. The unflagged steps expected to continue a run show
    // that a gap alone never starts one.
    for (const Step& st : arSteps) Append(&arReply, Packet(cnf.get(), st.nChn, dT += 10, st.bNewBlk, 0, 4));
    AppendCode(&arReply, XFER_MSG_END_OF_DATA);
    // kHold keeps the socket open after the last byte. Reaching the end instead of timing out
    // proves the end-of-data code is what stops the reader.
    CReplayServer srv(arReply, CReplayServer::End::kHold);  // the end code alone must end the reply
    CXferWaveReader reader("127.0.0.1", srv.Port(), {{"STA", {{"BHZ", 0, 10}}}}, kShortTimeoutMs);
    EXPECT_EQ(reader.Config().arStas.at(0).arChans.size(), 2u);
    bool bNewRun = false;
    for (std::size_t i = 0; i < sizeof(arSteps) / sizeof(arSteps[0]); ++i) {
        const XferPacket* pPkt = reader.Next(&bNewRun);
        ASSERT_NE(pPkt, nullptr) << "packet " << i;
        EXPECT_EQ(pPkt->nChn, arSteps[i].nChn) << "packet " << i;
        EXPECT_EQ(bNewRun, arSteps[i].bNewRun) << "packet " << i;
    }
    // The reader must keep returning nullptr once it has reached the end.
    EXPECT_EQ(reader.Next(&bNewRun), nullptr);
    EXPECT_EQ(reader.Next(&bNewRun), nullptr);  // and stays at the end
}

// Each wrong message code has one kind and one text, wherever it comes, and
// the packets before it are still handed out. Code 2 after a configuration
// is the server's "could not read it all", not a refusal.
TEST(XferWaveReader, GivesOneKindAndOneTextForEachWrongCode)
{
    struct Case {
        uint32_t uCode;
        // A value of -1 leaves the configuration out, so the code comes first in the reply.
        int nPackets;  // before the code; -1: in place of the configuration
        XferErrorKind eKind;
        const char* pszText;
    };
    const char* const kUnreadable =
        "the server could not read all the data it holds for the window (a damaged or missing data file); "
        "the packets before this are good";
    const Case arCases[] = {
        {XFER_MSG_REFUSED, -1, XferErrorKind::kRefused, "the server refused the request"},
        {XFER_MSG_REFUSED, 0, XferErrorKind::kUnreadable, kUnreadable},
        {XFER_MSG_REFUSED, 2, XferErrorKind::kUnreadable, kUnreadable},
        {9, -1, XferErrorKind::kMalformed, "malformed reply: message code 9 in place of the configuration"},
        {9, 0, XferErrorKind::kMalformed, "malformed reply: message code 9 among the waveform packets"},
        {9, 2, XferErrorKind::kMalformed, "malformed reply: message code 9 among the waveform packets"},
    };
    for (const Case& c : arCases) {
        std::unique_ptr<xfer_cnf> cnf;
        std::vector<char> arReply, arCnf = TwoChannelCnf(&cnf);
        if (c.nPackets >= 0) Append(&arReply, arCnf);
        for (int i = 0; i < c.nPackets; ++i) Append(&arReply, Packet(cnf.get(), 0, 1.0 + i, i == 0, 0, 5));
        AppendCode(&arReply, c.uCode);
        CReplayServer srv(arReply);
        // Stays -1 when the reader's constructor throws, matching nPackets -1. Otherwise the loop
        // leaves it at the number of packets handed out before the throw.
        int nRead = -1;
        try {
            CXferWaveReader reader("127.0.0.1", srv.Port(), {{"STA", {{"BHZ", 0, 10}}}}, kShortTimeoutMs);
            bool bNewRun = false;
            for (nRead = 0; reader.Next(&bNewRun) != nullptr; ++nRead) {
            }
            ADD_FAILURE() << "code " << c.uCode << " after " << c.nPackets << " packets: read to the end";
        } catch (const CXferError& e) {
            EXPECT_EQ(e.eKind, c.eKind) << e.what();
            EXPECT_STREQ(e.what(), c.pszText);
            // The packets ahead of the code must all have been returned by Next before the error.
            EXPECT_EQ(nRead, c.nPackets) << e.what();
        }
    }
}

TEST(XferConnection, ReadsTheConfigurationReply)
{
    std::unique_ptr<xfer_cnf> cnf;
    std::vector<char> arReply;
    Append(&arReply, TwoChannelCnf(&cnf));
    CReplayServer srv(arReply);
    XferConfig got = XferFetchConfig("127.0.0.1", srv.Port());
    ASSERT_EQ(got.arStas.size(), 1u);
    EXPECT_EQ(got.arStas[0].arChans[1].strName, "BHN");
    // A configuration-only request is 22 bytes.
    EXPECT_EQ(srv.Request().size(), 22u);
}

TEST(XferConnection, ReportsEachFailureAsItsKind)
{
    std::unique_ptr<xfer_cnf> cnf;
    std::vector<char> arCnf = TwoChannelCnf(&cnf), arRefused, arCut, arNoEnd, arHuge, arBadCode, arOddCode;
    AppendCode(&arRefused, XFER_MSG_REFUSED);
    Append(&arCut, arCnf);
    Append(&arCut, Packet(cnf.get(), 0, 1.0, true, 0, 5));
    // Dropping 3 bytes leaves the last packet's frame incomplete.
    arCut.resize(arCut.size() - 3);  // ends inside a frame
    Append(&arNoEnd, arCnf);         // ends between frames, with no end-of-data code
    // Four bytes read as a frame length beginning 0x7F, with nothing after them. This must be
    // reported as malformed, not as cut.
    arHuge = {0x7F, 0, 0, 0};
    Append(&arBadCode, arCnf);
    // A zero word, then 8 where AppendCode writes 4.
    arBadCode.insert(arBadCode.end(), {0, 0, 0, 0, 0, 0, 0, 8});
    Append(&arOddCode, arCnf);
    // Code 9 is not one of the reply's codes; the reader's text names it "message code 9".
    AppendCode(&arOddCode, 9);
    EXPECT_EQ(KindOfFetch(arRefused), XferErrorKind::kRefused);
    EXPECT_EQ(KindOfFetch(arCut), XferErrorKind::kCut);
    EXPECT_EQ(KindOfFetch(arNoEnd), XferErrorKind::kCut);
    EXPECT_EQ(KindOfFetch(arHuge), XferErrorKind::kMalformed);
    EXPECT_EQ(KindOfFetch(arBadCode), XferErrorKind::kMalformed);
    EXPECT_EQ(KindOfFetch(arOddCode), XferErrorKind::kMalformed);
    // Only the configuration arrives and the socket stays open, so the wait after it times out.
    EXPECT_EQ(KindOfFetch(arCnf, CReplayServer::End::kHold), XferErrorKind::kTimeout);
}

// A server that takes the request and then sends a reply one byte every
// nEveryMs, for as long as the client reads.
class CTrickleServer {
   public:
    // Binding loopback with port 0 from the zeroed address lets the system pick a free port, which
    // getsockname then reads back. The thread accepts one client, reads the request with a single
    // recv, and then sends the reply one byte per nEveryMs. It stops on bStop or when a send
    // fails; MSG_NOSIGNAL keeps a closed client from raising SIGPIPE.
    CTrickleServer(std::vector<char> arReply, int nEveryMs)
    {
        nListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(nListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t nLen = sizeof addr;
        getsockname(nListen, reinterpret_cast<sockaddr*>(&addr), &nLen);
        nPort = ntohs(addr.sin_port);
        listen(nListen, 1);
        thr = std::thread([this, arReply, nEveryMs] {
            int c = accept(nListen, nullptr, nullptr);
            char buf[512];
            recv(c, buf, sizeof buf, 0);
            for (size_t i = 0; i < arReply.size() && !bStop; i++) {
                if (send(c, &arReply[i], 1, MSG_NOSIGNAL) != 1) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(nEveryMs));
            }
            close(c);
        });
    }
    // join must come before close(nListen) because the thread uses nListen. Setting bStop ends the
    // send loop at its next byte.
    ~CTrickleServer()
    {
        bStop = true;
        shutdown(nListen, SHUT_RDWR);
        thr.join();
        close(nListen);
    }
    int nPort = 0;

   private:
    int nListen;
    // Atomic because the destructor's thread writes it while the server thread reads it.
    std::atomic<bool> bStop{false};
    std::thread thr;
};

// A server that sends a byte now and then never trips the time-out of a
// wait; the overall limit ends the fetch all the same.
TEST(XferConnection, OverallLimitEndsAReplyThatTricklesIn)
{
    std::unique_ptr<xfer_cnf> cnf;
    std::vector<char> arReply;
    Append(&arReply, TwoChannelCnf(&cnf));
    // At 20 ms per byte, each wait sees data well inside its 5000 ms time-out. Only the 600 ms
    // overall limit can end the fetch.
    CTrickleServer srv(arReply, 20);
    XferLimitTotalTime(600);
    auto t0 = std::chrono::steady_clock::now();
    try {
        XferFetchWaveforms("127.0.0.1", srv.nPort, {{"STA", {{"BHZ", 0, 10}}}}, 5000);
        ADD_FAILURE() << "the fetch succeeded";
    } catch (const CXferError& e) {
        EXPECT_EQ(e.eKind, XferErrorKind::kTimeout);
        EXPECT_EQ(std::string(e.what()), "the overall time limit of 600 ms has passed; giving up");
    }
    // The limit is set by a free function and outlives this test, so it is put back to 0 after the
    // fetch.
    XferLimitTotalTime(0);
    // Finishing under 4000 ms, below the 5 s wait time-out, shows the overall limit is what ended
    // the fetch.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4000));  // not the wait's 5 s
}

TEST(XferConnection, ReportsAClosedPortAsUnreachable)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof(addr);
    // Port 0 again lets the system choose a free port. The socket is closed without listen, so
    // nothing accepts on it.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &nLen), 0);
    close(s);  // bound, never listening: the port now refuses connections
    try {
        XferFetchConfig("127.0.0.1", ntohs(addr.sin_port), kShortTimeoutMs);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const CXferError& e) {
        EXPECT_EQ(e.eKind, XferErrorKind::kUnreachable);
        // The error text must name the host it failed to reach.
        EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos);
    }
}

}  // namespace
