// What the real server does with requests it cannot serve and with clients
// that go away: refusals, oversized frames, a hang-up in mid-reply.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/server/RawClient.h"
#include "tests/server/SampleWorld.h"
#include "tests/server/WireCapture.h"

namespace {

// Each test below runs once per database engine named in the instantiation at the end, on the
// pWorld that SampleWorldTest provides.
class ServerRobustness : public SampleWorldTest {};

// Prepends the payload size as four big-endian bytes, highest first; a 300-byte payload gets the
// prefix 00 00 01 2C.
std::vector<char> Framed(const std::vector<char>& payload)
{
    uint32_t n = static_cast<uint32_t>(payload.size());
    std::vector<char> ar = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                            static_cast<char>(n)};
    for (char c : payload) ar.push_back(c);
    return ar;
}

// Drops the four-byte length prefix, so byte offsets used on the result count from the start of
// the payload; the input must hold at least four bytes.
std::vector<char> Payload(const std::vector<char>& framed)
{
    return {framed.begin() + 4, framed.end()};
}

// Writes the low 16 bits of v big-endian at at and at+1, with no bounds check; any higher bits of
// v are dropped.
void PutU16At(std::vector<char>* p, size_t at, uint32_t v)
{
    (*p)[at] = static_cast<char>(v >> 8);
    (*p)[at + 1] = static_cast<char>(v);
}

// A one-station, one-channel waveform request with the given mode, returned without its prefix so
// its fields can be edited by payload offset before framing.
std::vector<char> WaveRequest(int nMode = 1)
{
    XferReqHeader hdr;
    hdr.nMode = nMode;
    return Payload(XferEncodeWaveRequest({{"KVA", {{"BHZ", 1000.0, 1010.0}}}}, hdr));
}

struct BadRequest {
    const char* pszWhat;
    std::vector<char> arFrame;  // with its length prefix
};

// Each bad case starts from a valid encoding and changes one thing, so a refusal can only come
// from that change; byte 5 of the configuration payload is what the type cases overwrite.
std::vector<BadRequest> BadRequests()
{
    XferReqHeader wrongProtocol;
    wrongProtocol.nProtocol = 2;
    std::vector<char> config = Payload(XferEncodeConfigRequest());
    std::vector<char> type3 = config, type0 = config;
    type3[5] = 3;
    type0[5] = 0;
    // Three separate copies of the same request, because each one is patched differently below.
    std::vector<char> staPast = WaveRequest(), chnPast = WaveRequest(), staRoom = WaveRequest();
    PutU16At(&staPast, 28, 2);      // nsta 2, one station entry
    PutU16At(&chnPast, 30 + 8, 2);  // nchn 2, one channel entry
    PutU16At(&staRoom, 28, 65);     // more stations than the record holds
    return {
        {"empty frame", Framed({})},
        {"cut configuration request", Framed(std::vector<char>(config.begin(), config.end() - 1))},
        {"cut waveform request", Framed(std::vector<char>(staPast.begin(), staPast.begin() + 40))},
        {"protocol 2", XferEncodeConfigRequest(wrongProtocol)},
        {"type 3", Framed(type3)},
        {"type 0", Framed(type0)},
        {"mode 0", Framed(WaveRequest(0))},
        {"mode 5", Framed(WaveRequest(5))},
        {"stations past payload", Framed(staPast)},
        {"channels past payload", Framed(chnPast)},
        {"65 stations", Framed(staRoom)},
        {"garbage", Framed(std::vector<char>(64, static_cast<char>(0xA5)))},
    };
}

// Each case gets its own connection: the expected reply is exactly the code-2 message, and the
// server must then close instead of waiting for more input.
TEST_P(ServerRobustness, RefusesEachBadRequestWithCode2AndCloses)
{
    ASSERT_TRUE(pWorld->Start(kSampleStations));
    std::vector<BadRequest> bad = BadRequests();
    for (size_t i = 0; i < bad.size(); i++) {
        SCOPED_TRACE(bad[i].pszWhat);
        CRawClient client(pWorld->srv.Port());
        client.Send(bad[i].arFrame);
        std::vector<char> reply = client.Read(64);  // the code, then the end of the stream
        EXPECT_EQ(Hex(reply), Hex(MessageCodeBytes(2)));
        // The count passed grows by one per case, so each case must add its own Decode error line
        // rather than match one left by an earlier case.
        EXPECT_TRUE(pWorld->srv.WaitForStdout("[127.0.0.1] - Decode error", static_cast<int>(i) + 1));
    }
    // After all the refusals, a normal configuration request still gets the four sample stations.
    XferConfig cfg = pWorld->Config();  // and it still serves
    EXPECT_EQ(cfg.arStas.size(), 4u);
    EXPECT_EQ(pWorld->srv.Stop(), 0);
    // The single line comes from the Config call above, since the refusals do not log it.
    EXPECT_EQ(pWorld->Count("Server thread finished"), 1);  // refusals end without that line
}

// A length the server will not take is answered like any request it cannot
// have: the 12 bytes of the refusal code, then the end of the stream.
TEST_P(ServerRobustness, OversizedOrNegativeLengthIsRefusedWithCode2)
{
    ASSERT_TRUE(pWorld->Start(kSampleStations));
    struct Case {
        std::vector<char> arPrefix;
        const char* pszLine;
    } cases[] = {
        {{0x00, 0x05, 0x47, 0x11}, "[127.0.0.1] - incoming message too big (msglen=345873, maxlen=345872)"},
        {{char(0x80), 0x00, 0x00, 0x00},
         "[127.0.0.1] - incoming message too big (msglen=-2147483648, maxlen=345872)"},
        {{char(0xFF), char(0xFF), char(0xFF), char(0xFF)},
         "[127.0.0.1] - incoming message too big (msglen=-1, maxlen=345872)"},
    };
    // Unlike decode errors, a too-big refusal does end with a Server thread finished line, so the
    // expected count rises by one per case.
    int nFinished = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLine);
        CRawClient client(pWorld->srv.Port());
        // Only the four-byte length prefix is sent, with no payload, so the server has to refuse
        // on the length alone.
        client.Send(c.arPrefix);
        EXPECT_EQ(Hex(client.Read(64)), Hex(MessageCodeBytes(2)));
        EXPECT_TRUE(pWorld->srv.WaitForStdout(c.pszLine));
        // The prefix bytes used above are not commented; the expected log lines for them give
        // msglen one past maxlen, and the negative values -2147483648 and -1.
        EXPECT_TRUE(pWorld->srv.WaitForStdout("[127.0.0.1] - Server thread finished", ++nFinished));
    }
    EXPECT_EQ(pWorld->srv.Stop(), 0);
    // By the time Stop returns, the log holds exactly one too-big line per case.
    EXPECT_EQ(CountOf(pWorld->srv.LogText(), "incoming message too big"), 3);
}

TEST_P(ServerRobustness, ClientHangingUpMidReplyLeavesServerServing)
{
    const int kSamples = 1600000;  // 6.4 MB raw, beyond the 4 MB a socket may buffer
    InstallBigChannel(*pWorld, kSamples);
    ASSERT_TRUE(pWorld->Start("KVA,BIG"));
    {
        CRawClient client(pWorld->srv.Port(), 4096);
        // The time window runs from 0 to kSamples / 100.0 = 16000.0 seconds, so the whole
        // installed channel is requested.
        client.Send(XferEncodeWaveRequest({{"BIG", {{"HHZ", 0.0, kSamples / 100.0}}}}));
        // Only 8192 bytes are read, so most of the reply is still unsent when the client closes.
        EXPECT_EQ(client.Read(8192).size(), 8192u);
        // This confirms the server was sending data before the hang-up.
        EXPECT_TRUE(pWorld->srv.WaitForStdout("Sending datablock: BIG::HHZ"));
    }  // hangs up with the reply unread
    // The server must log the failed send and end that client's thread instead of blocking on it.
    EXPECT_TRUE(pWorld->srv.WaitForStdout("[127.0.0.1] - Send error"));
    EXPECT_TRUE(pWorld->srv.WaitForStdout("[127.0.0.1] - Server thread finished"));

    // A later, ordinary request must still be served: one second of KVA BHZ gives one segment of
    // 20 samples.
    XferWaveReply next = pWorld->Fetch({{"KVA", {{"BHZ", 1000.0, 1001.0}}}});
    ASSERT_EQ(next.arSegments.at(0).at(0).size(), 1u);
    EXPECT_EQ(next.arSegments[0][0][0].arSamples.size(), 20u);
    EXPECT_EQ(pWorld->srv.Stop(), 0);  // the registry drained
    // Only the completed fetch logs Sent Data; the interrupted reply does not.
    EXPECT_EQ(pWorld->Count("] - Sent Data"), 1);
    // Two threads finished: the one that hit the send error and the one that served the later
    // fetch.
    EXPECT_EQ(pWorld->Count("] - Server thread finished"), 2);
}

// The test name suffix comes from EngineName of the engine parameter.
INSTANTIATE_TEST_SUITE_P(Engines, ServerRobustness, testing::Values(DbEngine::kSqlite, DbEngine::kPostgres),
                         [](const testing::TestParamInfo<DbEngine>& info) { return EngineName(info.param); });

}  // namespace
