#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/String.h"
#include "protocol/common.h"
#include "tests/protocol/Bytes.h"

namespace {

// A connected stream pair; each end closed once.
class SocketPair : public ::testing::Test {
   protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    void TearDown() override { CloseBoth(); }
    void Close(int i)
    {
        if (fd[i] >= 0) close(fd[i]);
        fd[i] = -1;
    }
    void CloseBoth()
    {
        Close(0);
        Close(1);
    }
    void Send(const Bytes& b) { ASSERT_EQ(send(fd[1], b.data(), b.size(), 0), ssize_t(b.size())); }
    int Queued(int i)
    {
        int n = -1;
        ioctl(fd[i], FIONREAD, &n);
        return n;
    }
    int fd[2] = {-1, -1};
};

// Runs f, which must throw a CString*; returns its text.
template <class F>
std::string Thrown(F f)
{
    try {
        f();
    } catch (CString* e) {
        std::string text = static_cast<const char*>(*e);
        delete e;
        return text;
    }
    return "(nothing thrown)";
}

pid_t ThisThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// The scheduler's state of a thread of this process: 'S' while it sleeps in
// a wait, 'R' while it runs or waits for a core.
char ThreadState(pid_t nTid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(nTid) + "/stat");
    std::string sStat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t n = sStat.rfind(')');
    return n != std::string::npos && n + 2 < sStat.size() ? sStat[n + 2] : '?';
}

// Waits (at most 5 s) until thread nTid is asleep in a wait; false if it never is.
bool WaitUntilAsleep(pid_t nTid)
{
    for (int i = 0; i < 5000; i++) {
        if (ThreadState(nTid) == 'S') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Runs f on this thread while another looks at this thread's state every
// 10 ms; returns the share of looks that found it asleep.
template <class F>
double AsleepShare(F f)
{
    const pid_t nTid = ThisThreadId();
    std::atomic<bool> bDone(false);
    int nAsleep = 0, nLooks = 0;
    std::thread watcher([&] {
        while (!bDone) {
            nLooks++;
            if (ThreadState(nTid) == 'S') nAsleep++;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    f();
    bDone = true;
    watcher.join();
    return nLooks > 0 ? double(nAsleep) / nLooks : 0.0;
}

struct TimedRead {
    std::string sThrown;  // what the read threw
    double dAsleep;       // share of the looks that found the reader asleep
};

// A 4-byte read from fd with a one-second wait, watched while it waits.
TimedRead ReadFourWithinOneSecond(int fd)
{
    TimedRead r;
    r.dAsleep = AsleepShare([&] {
        r.sThrown = Thrown([&] {
            char b[4];
            xfer_ReadTimed(fd, b, 4, 1);
        });
    });
    return r;
}

}  // namespace

TEST_F(SocketPair, MessageCodeIsTwelveBytes)
{
    EXPECT_EQ(xfer_SendMessage(fd[0], XFER_MSG_REFUSED), 4);
    unsigned char got[12];
    ASSERT_EQ(recv(fd[1], got, sizeof got, MSG_WAITALL), 12);
    EXPECT_EQ(Bytes(got, got + 12), (Bytes{0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 2}));
}

TEST_F(SocketPair, ReadCollectsExactCountAcrossSplitSends)
{
    // Each piece is sent only once the reader has taken the one before, so
    // the read really meets them one at a time.
    std::thread writer([this] {
        for (unsigned char c = 1; c <= 5; ++c) {
            Send(Bytes(3, c));
            for (int i = 0; c < 5 && Queued(0) != 0 && i < 5000; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    char buf[15] = {};
    EXPECT_EQ(xfer_Read(fd[0], buf, 12), 12);
    writer.join();
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[11], 4);
    EXPECT_EQ(buf[12], 0);
    EXPECT_EQ(Queued(0), 3);  // the last piece stays for the next read
    EXPECT_EQ(xfer_Read(fd[0], buf, 0), 0);
}

TEST_F(SocketPair, FrameRoundTripsThroughSendAndReceive)
{
    char out[4 + 5] = {0, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(xfer_SendMsg(fd[1], out, 5), 0);
    EXPECT_EQ(Get32(out), 5);
    char in[16] = {};
    long len = -1;
    EXPECT_EQ(xfer_RecvMsg(fd[0], in, sizeof in, &len), 0);
    EXPECT_EQ(len, 5);
    EXPECT_STREQ(in, "hello");
}

TEST_F(SocketPair, EmptyFrameLeavesBufferAlone)
{
    Send({0, 0, 0, 0, 9, 9});
    char in[8] = {'x'};
    long len = -1;
    EXPECT_EQ(xfer_RecvMsg(fd[0], in, sizeof in, &len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(in[0], 'x');
    EXPECT_EQ(Queued(0), 2);
}

TEST_F(SocketPair, LimitBelowPrefixReadsNothing)
{
    Send({0, 0, 0, 1, 7});
    char in[8];
    long len = -1;
    EXPECT_EQ(xfer_RecvMsg(fd[0], in, 3, &len), -1);
    EXPECT_EQ(Queued(0), 5);
}

TEST_F(SocketPair, FrameOfExactlyTheLimitIsAccepted)
{
    Bytes frame;
    Put32(frame, 6);
    frame.insert(frame.end(), {1, 2, 3, 4, 5, 6});
    Send(frame);
    char in[6];
    long len = 0;
    EXPECT_EQ(xfer_RecvMsg(fd[0], in, 6, &len), 0);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(in[5], 6);
}

TEST_F(SocketPair, OversizedOrNegativeLengthThrowsBeforePayload)
{
    struct Case {
        uint32_t prefix;
        const char* text;
    } cases[] = {
        {345873, "incoming message too big (msglen=345873, maxlen=345872)"},
        {0x80000000u, "incoming message too big (msglen=-2147483648, maxlen=345872)"},
        {0xFFFFFFFFu, "incoming message too big (msglen=-1, maxlen=345872)"},
    };
    for (const Case& c : cases) {
        Bytes frame;
        Put32(frame, c.prefix);
        frame.insert(frame.end(), {1, 2, 3});
        Send(frame);
        static char in[XFER_REQUEST_BUFFER_BYTES];
        long len = 0;
        EXPECT_EQ(Thrown([&] { xfer_RecvMsg(fd[0], in, XFER_REQUEST_BUFFER_BYTES, &len); }), c.text);
        EXPECT_EQ(len, static_cast<int32_t>(c.prefix));
        EXPECT_EQ(Queued(0), 3);  // the payload stays unread
        char drain[3];
        recv(fd[0], drain, 3, 0);
    }
}

// The frame reader as the server's intake feeds it: whatever the pieces the
// bytes come in, the frame is the same, and a byte past it is never taken.
TEST(FrameIn, PiecesOfAnySizeGiveTheSameFrameAndLeaveWhatFollows)
{
    Bytes wire;
    Put32(wire, 5);
    wire.insert(wire.end(), {'h', 'e', 'l', 'l', 'o', 'X', 'Y'});  // "XY": the next frame's
    for (long nPiece : {1L, 2L, 3L, 5L, 9L, 64L}) {
        CXferFrameIn frame(16);
        long nTaken = 0;
        for (long at = 0; at < static_cast<long>(wire.size()); at += nPiece) {
            const long n = std::min<long>(nPiece, static_cast<long>(wire.size()) - at);
            nTaken += frame.Take(reinterpret_cast<const char*>(wire.data()) + at, n);
        }
        EXPECT_EQ(nTaken, 9) << nPiece;
        ASSERT_TRUE(frame.IsWhole()) << nPiece;
        EXPECT_EQ(frame.Wanted(), 0);
        EXPECT_EQ(std::string(frame.Payload(), frame.Size()), "hello") << nPiece;
    }
}

TEST(FrameIn, LengthIsJudgedFromThePrefixBeforeAnyPayload)
{
    struct Case {
        uint32_t prefix;
        bool bRefused, bWhole;
        std::string text;
    } cases[] = {
        {0, false, true, ""},
        {6, false, false, ""},  // exactly the limit: taken, 3 of 6 bytes come
        {7, true, false, "incoming message too big (msglen=7, maxlen=6)"},
        {0x80000000u, true, false, "incoming message too big (msglen=-2147483648, maxlen=6)"},
    };
    for (const Case& c : cases) {
        Bytes wire;
        Put32(wire, c.prefix);
        wire.insert(wire.end(), {1, 2, 3});
        CXferFrameIn frame(6);
        const long nTaken =
            frame.Take(reinterpret_cast<const char*>(wire.data()), static_cast<long>(wire.size()));
        EXPECT_EQ(frame.IsRefused(), c.bRefused) << c.prefix;
        EXPECT_EQ(frame.IsWhole(), c.bWhole) << c.prefix;
        EXPECT_EQ(frame.Length(), static_cast<int32_t>(c.prefix));
        EXPECT_EQ(nTaken, c.prefix == 6 ? 7 : 4) << c.prefix;  // a refused or empty frame takes no payload
        EXPECT_EQ(frame.HeldBytes(), c.prefix == 6 ? 3 : 0) << c.prefix;
        EXPECT_EQ(frame.IsRefused() ? frame.RefusalText() : "", c.text);
    }
}

// A large announced length costs only what has come: the buffer doubles as
// bytes arrive and stops at the announced length.
TEST(FrameIn, BufferGrowsWithTheBytesNeverPastTheLength)
{
    const long nLen = 1000;
    Bytes prefix;
    Put32(prefix, nLen);
    CXferFrameIn frame(XFER_REQUEST_BUFFER_BYTES);
    frame.Take(reinterpret_cast<const char*>(prefix.data()), 4);
    EXPECT_EQ(frame.HeldBytes(), 0);
    const std::vector<char> body(nLen, 'b');
    long nGot = 0;
    for (long nPiece : {100L, 100L, 300L, 500L}) {
        frame.Take(body.data() + nGot, nPiece);
        nGot += nPiece;
        EXPECT_GE(frame.HeldBytes(), nGot);
        EXPECT_LE(frame.HeldBytes(), std::min(2 * nGot, nLen));
    }
    EXPECT_TRUE(frame.IsWhole());
    frame.Free();
    EXPECT_EQ(frame.HeldBytes(), 0);
}

TEST_F(SocketPair, WaitReportsQueuedBytesAtOnce)
{
    Send({1});
    EXPECT_EQ(WaitDataReady(fd[0], 1), 1);
}

TEST_F(SocketPair, WaitWakesForDataArrivingLater)
{
    const pid_t nReader = ThisThreadId();
    std::thread writer([this, nReader] {
        EXPECT_TRUE(WaitUntilAsleep(nReader));  // the data comes only once the wait has begun
        Send({1});
    });
    EXPECT_EQ(WaitDataReady(fd[0], 5), 1);
    writer.join();
}

TEST_F(SocketPair, SilentPeerTimesOutAfterTheWholeSecondWait)
{
    const time_t start = time(nullptr);
    TimedRead r = ReadFourWithinOneSecond(fd[0]);
    EXPECT_EQ(r.sThrown, "Timeout");
    EXPECT_GT(time(nullptr) - start, 1);  // gives up only when the seconds differ by more than 1
    EXPECT_GT(r.dAsleep, 0.8);            // blocked, not spinning
}

TEST_F(SocketPair, ClosedPeerIsATimeoutNotAReceiveError)
{
    Close(1);
    TimedRead r = ReadFourWithinOneSecond(fd[0]);
    EXPECT_EQ(r.sThrown, "Timeout");
    EXPECT_GT(r.dAsleep, 0.8);  // a hang-up keeps poll ready; the wait must still sleep
}

TEST_F(SocketPair, SendToClosedPeerThrowsWithoutKillingProcess)
{
    Close(1);
    static char big[1 << 16];
    EXPECT_EQ(Thrown([&] { xfer_Write(fd[0], big, sizeof big); }), "Send error");
    EXPECT_EQ(Thrown([&] { xfer_SendMessage(fd[0], XFER_MSG_END_OF_DATA); }), "Send error");
}

TEST(XferTime, SplitsToTheNearestMicrosecondAndJoinsBack)
{
    struct Case {
        double t;
        int32_t sec;
        uint32_t usec;
        bool bRejoins;
    } cases[] = {
        {1.5, 1, 500000, true},
        {2.25, 2, 250000, true},
        {1000.5, 1000, 500000, true},
        {0.0, 0, 0, true},
        {-1.5, -1, static_cast<uint32_t>(-500000), false},  // usec joins back unsigned
        {1704078026.4, 1704078026, 400000, false},          // held as ...26.39999997
        {1.0000004, 1, 0, false},
        {1.0000006, 1, 1, false},
        {5.9999996, 6, 0, false},  // carried into the seconds
        {-0.9999999, -1, 0, false},
        {static_cast<double>(1.0f / 100), 0, 10000, false},  // 0.0099999998
    };
    for (const Case& c : cases) {
        const struct xfer_time w = xfer_time(c.t);
        EXPECT_EQ(w.sec, c.sec) << c.t;
        EXPECT_EQ(w.usec, c.usec) << c.t;
        if (c.bRejoins) {
            EXPECT_DOUBLE_EQ(xfer_dtime(&w), c.t);
        }
    }
}

// The split in extended arithmetic, as for any time; the times of replies
// take a shorter road that must agree with it to the microsecond.
struct xfer_time ExtendedSplit(double t)
{
    struct xfer_time r;
    r.sec = static_cast<int32_t>(xfer_Trunc32(t));
    long double dUs = roundl((static_cast<long double>(t) - r.sec) * 1000000.0L);
    const int nCarry = (dUs >= 1000000.0L) - (dUs <= -1000000.0L);
    r.sec = static_cast<int32_t>(static_cast<uint32_t>(r.sec) + static_cast<uint32_t>(nCarry));
    r.usec = xfer_Trunc32(dUs - nCarry * 1000000.0L);
    return r;
}

TEST(XferTime, EpochTimesSplitAsInExtendedArithmetic)
{
    const double edges[] = {1048576.0,           1048575.9999999,     -1048576.0,         2147483647.9999998,
                            -2147483647.9999998, 2147483648.0,        1704067199.9999996, -1704067199.9999996,
                            1704067200.0078125,  -1704067200.0078125, 1704067200.0000005, 1704067200.9999995};
    for (double t : edges) {
        const struct xfer_time w = xfer_time(t), want = ExtendedSplit(t);
        EXPECT_EQ(w.sec, want.sec) << std::setprecision(17) << t;
        EXPECT_EQ(w.usec, want.usec) << std::setprecision(17) << t;
    }
    std::mt19937_64 rng(20261213);
    std::uniform_real_distribution<double> span(-2147483648.0, 2147483648.0);
    for (int i = 0; i < 200000; ++i) {
        // whole seconds plus a sample's offset at 100 or 40 sps, or any time
        const double t =
            i % 3 == 0 ? span(rng) : std::trunc(span(rng)) + (rng() % 4000) / (i % 3 == 1 ? 100.0 : 40.0);
        const struct xfer_time w = xfer_time(t), want = ExtendedSplit(t);
        ASSERT_EQ(w.sec, want.sec) << std::setprecision(17) << t;
        ASSERT_EQ(w.usec, want.usec) << std::setprecision(17) << t;
    }
}

TEST(XferTime, ScalingIsDefinedOutsideSixtyFourBits)
{
    EXPECT_EQ(xfer_Trunc32(1e30L), 0u);
    EXPECT_EQ(xfer_Trunc32(static_cast<long double>(NAN)), 0u);
    EXPECT_EQ(xfer_Trunc32(4294967296.0L + 5), 5u);  // wraps to the low 32 bits
    EXPECT_EQ(xfer_Trunc32(-2.9L), uint32_t(-2));    // toward zero
}

// A peer that stops reading: the send gives up at its deadline, although the
// first bytes went out (a partial send is not a reason to wait again).
TEST_F(SocketPair, WriteToPeerThatStopsReadingFailsAtItsDeadline)
{
    std::vector<char> big(8 << 20);  // far more than the pair buffers
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Thrown([&] { xfer_WriteTimed(fd[0], big.data(), static_cast<long>(big.size()), 1); }),
              "Send error");
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(dSeconds, 0.9);
    EXPECT_LT(dSeconds, 3.0);
    EXPECT_GT(Queued(1), 0);  // it did send what the peer's buffer took
}

// A slow reader that keeps up is not cut: the deadline is for the whole call.
TEST_F(SocketPair, WriteToSlowButSteadyReaderCompletes)
{
    std::vector<char> big(1 << 20, 'x');
    std::thread reader([&] {
        std::vector<char> buf(1 << 16);
        size_t nGot = 0;
        while (nGot < big.size()) {
            ssize_t n = recv(fd[1], buf.data(), buf.size(), 0);
            if (n <= 0) break;
            nGot += static_cast<size_t>(n);
        }
    });
    EXPECT_EQ(xfer_WriteTimed(fd[0], big.data(), static_cast<long>(big.size()), 5), long(big.size()));
    reader.join();
}

// A request that trickles in, one byte at a time, is cut once the wait has
// passed since its first byte, however often bytes keep coming.
TEST_F(SocketPair, TricklingFrameTimesOutFromItsFirstByte)
{
    std::atomic<bool> bStopTrickle(false);
    std::thread trickler([&] {
        const char cFrame[40] = {0, 0, 0, 36};  // a 36-byte payload, then one byte at a time
        for (int i = 0; i < 40 && !bStopTrickle; i++) {
            if (send(fd[1], &cFrame[i], 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    char buf[64];
    long nLen = 0;
    const time_t start = time(nullptr);
    EXPECT_EQ(Thrown([&] { xfer_RecvMsgTimed(fd[0], buf, sizeof buf, &nLen, 1); }), "Timeout");
    const time_t elapsed = time(nullptr) - start;
    bStopTrickle = true;
    trickler.join();
    EXPECT_GE(elapsed, 1);
    EXPECT_LE(elapsed, 3);  // not 40 × 0.1 s: the bytes did not buy more time
}

TEST_F(SocketPair, FrameInPiecesWithinTheWaitIsReceived)
{
    std::thread writer([&] {
        Bytes frame = {0, 0, 0, 3, 'a', 'b', 'c'};
        for (char c : frame) {
            send(fd[1], &c, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    char buf[8];
    long nLen = 0;
    EXPECT_EQ(xfer_RecvMsgTimed(fd[0], buf, sizeof buf, &nLen, 2), 0);
    writer.join();
    EXPECT_EQ(nLen, 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
}

// The end of a connection: the peer sees all that was sent and then the end
// of the stream, and what it still sends is read away rather than left to
// reset the connection.
TEST_F(SocketPair, FinishSendingEndsWritingAndReadsTheRestAway)
{
    Send(Bytes{'\n', '\n'});
    ASSERT_EQ(send(fd[0], "reply", 5, 0), 5);
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Close(1);
    });
    auto t0 = std::chrono::steady_clock::now();
    xfer_FinishSending(fd[0], 5000);
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    peer.join();
    EXPECT_LT(dSeconds, 2.0);  // ended by the peer's close, not by the linger bound
    EXPECT_EQ(Queued(0), 0);
}

TEST_F(SocketPair, FinishSendingGivesUpOnAPeerThatNeverCloses)
{
    auto t0 = std::chrono::steady_clock::now();
    xfer_FinishSending(fd[0], 300);
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(dSeconds, 0.25);
    EXPECT_LT(dSeconds, 2.0);
    char c;
    EXPECT_EQ(recv(fd[1], &c, 1, MSG_DONTWAIT), 0);  // the peer sees the end of the stream
}
