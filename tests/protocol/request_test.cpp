/*
 * Tests how xfer_DecodeReq and VuvoReq::set read request payloads built byte by byte. Header
 * writes the fixed part: protocol, type, timeout, the two option words and the preamble words.
 * WaveRequest adds mode, wopt1, wopt2 and a station count, then per station an 8-byte name, a
 * channel count and per channel a name and four 32-bit time words. xfer_DecodeReq judges protocol,
 * type, mode, counts and length and returns 0 or -1. VuvoReq::set takes the frame with its 4-byte
 * prefix and stores what it finds, clipped to the frame end and to the record's room.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/VuvoReq.h"
#include "protocol/server.h"
#include "tests/protocol/Bytes.h"

namespace {

struct Chn {
    std::string name;
    uint32_t begSec, begUsec, endSec, endUsec;
};
struct Sta {
    std::string name;
    std::vector<Chn> chn;
    // -1 means the announced count is chn.size(). Any other value lets a test announce more or
    // fewer channels than it sends.
    long nchn = -1;  // announced count when it should differ from chn.size()
};

// 2 + 4 + 2 + 4 + 4 + 4 + 2 gives 22 bytes.
Bytes Header(uint32_t protocol, uint32_t type, uint32_t timeout)
{
    Bytes b;
    Put16(b, protocol);
    Put32(b, type);
    Put16(b, timeout);
    Put32(b, 0x11111111);  // opt1
    Put32(b, 0x22222222);  // opt2
    Put32(b, 0x33333333);  // pre1
    Put16(b, 0x4444);      // pre2
    return b;
}

Bytes WaveRequest(const std::vector<Sta>& sta, uint32_t mode = 1, long nsta = -1, uint32_t protocol = 1,
                  uint32_t timeout = 60)
{
    Bytes b = Header(protocol, 2, timeout);
    Put16(b, mode);
    Put16(b, 7);  // wopt1
    Put16(b, 8);  // wopt2
    // A negative nsta announces the real station count.
    Put16(b, nsta < 0 ? sta.size() : nsta);
    for (const Sta& s : sta) {
        PutName(b, s.name);
        Put16(b, s.nchn < 0 ? s.chn.size() : s.nchn);
        for (const Chn& c : s.chn) {
            PutName(b, c.name);
            Put32(b, c.begSec);
            Put32(b, c.begUsec);
            Put32(b, c.endSec);
            Put32(b, c.endUsec);
        }
    }
    return b;
}

// Decodes from a heap copy of exactly len bytes so a read past it shows.
int Decode(xfer_req* req, const Bytes& b, long len = -1)
{
    // With a len of 0, one byte is still allocated so the decoder gets a valid pointer; len can
    // also be shorter than b.
    if (len < 0) len = b.size();
    std::unique_ptr<char[]> exact(new char[len > 0 ? len : 1]);
    if (len > 0) memcpy(exact.get(), b.data(), len);
    return xfer_DecodeReq(req, exact.get(), len);
}

std::unique_ptr<xfer_req> NewReq()
{
    std::unique_ptr<xfer_req> r(new xfer_req);
    memset(r.get(), 0, sizeof *r);
    return r;
}

// Channel j of station i begins at i s and ends at j s, so sta[63].chn[63].end is 63.
std::vector<Sta> Grid(int nsta, int nchn)
{
    std::vector<Sta> v;
    for (int i = 0; i < nsta; ++i) {
        Sta s{"S" + std::to_string(i), {}};
        for (int j = 0; j < nchn; ++j)
            s.chn.push_back({"C" + std::to_string(j), uint32_t(i), 0, uint32_t(j), 0});
        v.push_back(s);
    }
    return v;
}

// The second station fills both names to all 8 bytes. Its begin seconds 0xFFFFFFFE with 500000 us
// read as -1.5 when the seconds are signed.
const std::vector<Sta> kTwoStations = {
    {"ANMO", {{"BHZ", 1000, 500000, 2000, 0}, {"BHN", 5, 250000, 6, 750000}}},
    {"ABCDEFGH", {{"LONGNAME", 0xFFFFFFFE, 500000, 0, 0}}},
};

}  // namespace

TEST(DecodeReq, ConfigRequestStopsAfterPreamble)
{
    auto req = NewReq();
    Bytes b = Header(1, 1, 45);
    b.insert(b.end(), {0xFF, 0xFF, 0xFF});  // ignored
    // The request is accepted both at exactly XFER_REQ_CONFIG_BYTES and with three extra bytes, so
    // a config request reads nothing past the preamble.
    ASSERT_EQ(Decode(req.get(), b, XFER_REQ_CONFIG_BYTES), 0);
    ASSERT_EQ(Decode(req.get(), b), 0);
    EXPECT_EQ(req->protocol, 1);
    EXPECT_EQ(req->type, 1);
    EXPECT_EQ(req->timeout, 45);
    EXPECT_EQ(req->opt1, 0x11111111);  // each option word lands in the field named after its wire place
    EXPECT_EQ(req->opt2, 0x22222222);
    EXPECT_EQ(req->preamble.pre1, 0x33333333);
    EXPECT_EQ(req->preamble.pre2, 0x4444);
}

TEST(DecodeReq, TimeoutIsRaisedToThirty)
{
    // Timeouts below 30 become 30; 30 and above are kept.
    const uint32_t cases[][2] = {{0, 30}, {29, 30}, {30, 30}, {65535, 65535}};
    for (const auto& c : cases) {
        auto req = NewReq();
        ASSERT_EQ(Decode(req.get(), Header(1, 1, c[0])), 0);
        EXPECT_EQ(req->timeout, int32_t(c[1])) << c[0];
    }
}

TEST(DecodeReq, WaveformEntriesAndTimes)
{
    auto req = NewReq();
    ASSERT_EQ(Decode(req.get(), WaveRequest(kTwoStations, 4)), 0);
    const xfer_wavreq& w = req->wav;
    EXPECT_EQ(w.mode, 4);
    EXPECT_EQ(w.wopt1, 7);
    EXPECT_EQ(w.wopt2, 8);
    ASSERT_EQ(w.nsta, 2);
    // Short names come back padded with zero bytes to 8.
    EXPECT_EQ(std::string(w.sta[0].name, 8), std::string("ANMO\0\0\0\0", 8));
    ASSERT_EQ(w.sta[0].nchn, 2);
    EXPECT_EQ(std::string(w.sta[0].chn[1].name, 3), "BHN");
    EXPECT_DOUBLE_EQ(w.sta[0].chn[0].beg, 1000.5);
    EXPECT_DOUBLE_EQ(w.sta[0].chn[0].end, 2000.0);
    EXPECT_DOUBLE_EQ(w.sta[0].chn[1].end, 6.75);
    EXPECT_EQ(std::string(w.sta[1].name, 8), "ABCDEFGH");  // full width, no terminator
    EXPECT_EQ(std::string(w.sta[1].chn[0].name, 8), "LONGNAME");
    EXPECT_DOUBLE_EQ(w.sta[1].chn[0].beg, -1.5);  // seconds signed, microseconds unsigned
}

TEST(DecodeReq, AcceptsEmptyAndFullRequests)
{
    auto req = NewReq();
    EXPECT_EQ(Decode(req.get(), WaveRequest({})), 0);
    EXPECT_EQ(req->wav.nsta, 0);
    const Bytes full = WaveRequest(Grid(XFER_MAX_STA, XFER_MAX_CHN));
    // 98974 = 30 + 64 * (8 + 2 + 64 * (8 + 16)): 30 fixed bytes, then for each station a name, a
    // count and 64 channels of name plus times.
    EXPECT_EQ(full.size(), 98974u);
    ASSERT_EQ(Decode(req.get(), full), 0);
    EXPECT_EQ(req->wav.sta[63].nchn, 64);
    EXPECT_DOUBLE_EQ(req->wav.sta[63].chn[63].end, 63.0);
}

TEST(DecodeReq, RefusesBadRequests)
{
    std::vector<Sta> tooManyChn = Grid(1, XFER_MAX_CHN + 1);
    struct Case {
        const char* what;
        Bytes b;
        long len;
    } cases[] = {
        {"empty", {}, 0},
        {"header cut short", Header(1, 1, 30), 15},
        {"preamble cut short", Header(1, 1, 30), 21},
        {"protocol 2", Header(2, 1, 30), -1},
        {"protocol 0", Header(0, 2, 30), -1},
        {"type 3", Header(1, 3, 30), -1},
        {"type 0", Header(1, 0, 30), -1},
        {"waveform part missing", Header(1, 2, 30), -1},
        {"mode 0", WaveRequest({}, 0), -1},
        {"mode 5", WaveRequest({}, 5), -1},
        {"65 stations", WaveRequest(Grid(XFER_MAX_STA + 1, 0)), -1},
        {"65 channels", WaveRequest(tooManyChn), -1},
        {"more stations announced than sent", WaveRequest(kTwoStations, 1, 3), -1},
        {"garbage", Bytes(40, 0xFF), -1},
    };
    // A len of -1 decodes the whole built buffer; only "empty" and the two short cases give a
    // length.
    for (Case& c : cases) {
        auto req = NewReq();
        EXPECT_EQ(Decode(req.get(), c.b, c.len), -1) << c.what;
    }
    Bytes config = Header(1, 1, 30);
    auto req = NewReq();
    // A negative length is refused even though the buffer holds a whole config request.
    EXPECT_EQ(xfer_DecodeReq(req.get(), Chars(config), -5), -1) << "negative length";
}

TEST(DecodeReq, RefusesEveryTruncationOfAWaveformRequest)
{
    const Bytes b = WaveRequest(kTwoStations);
    // Every prefix shorter than the full request is refused, at each byte boundary.
    for (size_t len = 0; len < b.size(); ++len) {
        auto req = NewReq();
        EXPECT_EQ(Decode(req.get(), b, len), -1) << len;
    }
}

TEST(DecodeReq, ProtocolIsTestedBeforeThePreambleAndTypeAfter)
{
    auto req = NewReq();
    req->preamble.pre1 = 99;
    EXPECT_EQ(Decode(req.get(), Header(2, 1, 30)), -1);
    // pre1 keeps 99 after protocol 2, so the decoder stopped before storing the preamble. After
    // type 3 the preamble is already stored.
    EXPECT_EQ(req->preamble.pre1, 99);
    EXPECT_EQ(Decode(req.get(), Header(1, 3, 30)), -1);
    EXPECT_EQ(req->preamble.pre1, 0x33333333);
}

TEST(VuvoReq, ReadsWaveformFrameLikeTheDecoder)
{
    Bytes frame;
    const Bytes payload = WaveRequest(kTwoStations, 1);
    // The prefix holds the payload size here. In StoresFieldsWithoutJudging it is zero and the
    // fields are still read, so set goes by the length it is passed.
    Put32(frame, payload.size());
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::unique_ptr<VuvoReq> v(new VuvoReq);
    // set leaves hdr1 as it was and clears hdr2 to 0.
    v->hdr1 = 1234;
    v->hdr2 = 99;
    v->set(Chars(frame), frame.size());
    auto req = NewReq();
    ASSERT_EQ(Decode(req.get(), payload), 0);
    EXPECT_EQ(v->hdr1, 1234);
    EXPECT_EQ(v->hdr2, 0);
    EXPECT_EQ(v->opt1, req->opt1);
    EXPECT_EQ(v->opt2, req->opt2);
    EXPECT_EQ(v->pre2, 0x4444);
    ASSERT_EQ(v->nsta, req->wav.nsta);
    for (int i = 0; i < v->nsta; ++i) {
        ASSERT_EQ(v->sta[i].nchn, req->wav.sta[i].nchn);
        EXPECT_EQ(std::string(v->sta[i].name, 8), std::string(req->wav.sta[i].name, 8));
        for (int j = 0; j < v->sta[i].nchn; ++j) {
            EXPECT_EQ(std::string(v->sta[i].chn[j].name, 8), std::string(req->wav.sta[i].chn[j].name, 8));
            EXPECT_DOUBLE_EQ(v->sta[i].chn[j].beg, req->wav.sta[i].chn[j].beg) << i << "/" << j;
            EXPECT_DOUBLE_EQ(v->sta[i].chn[j].end, req->wav.sta[i].chn[j].end) << i << "/" << j;
        }
    }
    // Both time words are signed here: -2 s and 500000 us join to -1.5 as well.
    EXPECT_DOUBLE_EQ(v->sta[1].chn[0].beg, -1.5);
}

TEST(VuvoReq, StoresFieldsWithoutJudging)
{
    Bytes frame(4, 0);
    // Mode 9, protocol 2 and timeout 5 would be refused or raised by the decoder; set stores them
    // as sent.
    const Bytes payload = WaveRequest({}, 9, -1, 2, 5);
    frame.insert(frame.end(), payload.begin(), payload.end());
    VuvoReq v;
    v.set(Chars(frame), frame.size());
    EXPECT_EQ(v.timeout, 5);
    EXPECT_EQ(v.protocol, 2);
    EXPECT_EQ(v.mode, 9);
    EXPECT_EQ(v.type, 2);
}

TEST(VuvoReq, StopsAtFrameEndAndRecordRoom)
{
    std::unique_ptr<VuvoReq> v(new VuvoReq);
    Bytes config(4, 0);
    const Bytes cp = Header(1, 1, 30);
    config.insert(config.end(), cp.begin(), cp.end());
    v->set(Chars(config), config.size());
    EXPECT_EQ(v->nsta, 0);
    EXPECT_EQ(v->mode, 0);  // beyond the frame

    // 65 stations, the first with 70 channels: 64 of each are kept, and the
    // second station is still read from its own place.
    std::vector<Sta> big = Grid(XFER_MAX_STA + 1, 1);
    // The first station has 70 channels, six beyond the record's room.
    big[0] = Grid(1, 70)[0];
    Bytes frame(4, 0);
    const Bytes bp = WaveRequest(big);
    frame.insert(frame.end(), bp.begin(), bp.end());
    std::unique_ptr<char[]> exact(new char[frame.size()]);
    memcpy(exact.get(), frame.data(), frame.size());
    v->set(exact.get(), frame.size());
    EXPECT_EQ(v->nsta, XFER_MAX_STA);
    EXPECT_EQ(v->sta[0].nchn, XFER_MAX_CHN);
    // The second station's name and times come from after all 70 channels of the first, so the
    // dropped channels are still stepped over.
    EXPECT_EQ(std::string(v->sta[1].name, 2), "S1");
    EXPECT_DOUBLE_EQ(v->sta[1].chn[0].beg, 1.0);

    // Cut inside the second channel of the first station.
    const long cut = 4 + XFER_REQ_WAV_BYTES + XFER_REQ_STA_BYTES + XFER_REQ_CHN_BYTES + 10;
    v->set(exact.get(), cut);
    EXPECT_EQ(v->nsta, 1);
    EXPECT_EQ(v->sta[0].nchn, 1);
}
