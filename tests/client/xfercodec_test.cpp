// The client's encoders against exact bytes and the server's own decoder;
// its decoders against the server's own encoders and hand-made faults.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "client/xferclient.h"
#include "protocol/compress.h"
#include "protocol/server.h"
#include "protocol/swap.h"

namespace {

// Comparing as unsigned char lets the expected byte lists hold values above 127, such as 0xE8 and
// 0xA1, without depending on whether char is signed.
std::vector<unsigned char> Bytes(const std::vector<char>& ar)
{
    return {ar.begin(), ar.end()};
}

// One station that wants a single channel over the interval from dBeg to dEnd.
XferWantStation Want(const char* pszSta, const char* pszChn, double dBeg, double dEnd)
{
    return XferWantStation{pszSta, {XferWantChannel{pszChn, dBeg, dEnd}}};
}

// A format-1 config of one station with one channel, in which only the sample size and the byte
// order of the channel vary; the decode tests below check the exact words that these field values
// produce.
std::unique_ptr<xfer_cnf> OneChannelCnf(int nSmpSize, int32_t nOrder)
{
    std::unique_ptr<xfer_cnf> cnf(new xfer_cnf);
    // Zeroing first leaves every unset field at zero, and it also ends the three-letter channel
    // name, which is copied without a terminator.
    std::memset(cnf.get(), 0, sizeof(xfer_cnf));
    cnf->format = XFER_CNF_FORMAT1;
    cnf->order = util_order();
    cnf->nsta = 1;
    xfer_stacnf1& sta = cnf->sta.s1[0];
    std::memcpy(sta.name, "ABCDEFGH", 8);  // fills the field: no terminator
    sta.lat = 45.5f;
    sta.lon = -120.25f;
    sta.elev = 1234.0f;
    sta.nchn = 1;
    xfer_chncnf1& chn = sta.chn[0];
    std::memcpy(chn.name, "HHZ", 3);
    chn.smpsize = nSmpSize;
    chn.order = nOrder;
    // 1/100 as a float lies just under 0.01, so the interval word decodes to 9999 millionths, not
    // 10000.
    chn.smpint = static_cast<float>(1.0 / 100.0);
    // A negative calibration is used so the decode test can show the sign carried by the
    // multiplier word (-1000000) while the magnitude word stays positive (2500000).
    chn.calib = -2.5f;
    chn.calper = 1.0f;
    chn.beg = 1000.5;
    chn.end = 2000.25;
    return cnf;
}

// The buffer is trimmed to the length the server encoder returns; a non-positive length is
// reported and gives an empty payload, so a later decode fails instead of reading stale bytes.
std::vector<char> EncodeCnf(xfer_cnf* cnf)
{
    std::vector<char> ar(XFER_REPLY_BUFFER_BYTES);
    long n = xfer_EncodeCnf(ar.data(), cnf, static_cast<long>(ar.size()));
    EXPECT_GT(n, 0);
    ar.resize(n > 0 ? n : 0);
    return ar;
}

// A format-1 packet of 32-bit host-order samples, compressed when it pays.
std::vector<char> EncodePacket(xfer_cnf* cnf, const std::vector<int32_t>& arSamples, double dT, int nComp = 1)
{
    std::unique_ptr<xfer_wav> wav(new xfer_wav);
    std::memset(wav.get(), 0, sizeof(xfer_wav));
    wav->format = XFER_WAV_FORMAT1;
    wav->w1.tstart = dT;
    wav->w1.newblk = 1;
    wav->w1.comp = nComp;
    wav->w1.nsamp = static_cast<int32_t>(arSamples.size());
    // nbyte counts four bytes per raw 32-bit sample, which is the state Xfer_Compress is given
    // before it may replace the data.
    wav->w1.nbyte = static_cast<int32_t>(4 * arSamples.size());
    std::memcpy(wav->w1.data, arSamples.data(), 4 * arSamples.size());
    // With comp set, Xfer_Compress may swap in compressed data; the rough one-sample case below
    // shows it can also leave the samples raw.
    EXPECT_EQ(Xfer_Compress(cnf, wav.get()), 0);
    std::vector<char> ar(XFER_MAX_WAV_BYTES);
    long n = xfer_EncodeWav(ar.data(), wav.get());
    EXPECT_GT(n, 0);
    ar.resize(n > 0 ? n : 0);
    return ar;
}

// The four-byte prefix 22 counts the header bytes that follow, so the whole request is 26 bytes.
TEST(XferRequest, ConfigRequestIsTheFramed22ByteHeader)
{
    std::vector<unsigned char> expect = {0, 0, 0, 22, 0, 1, 0, 0, 0, 1, 0, 60, 0,
                                         0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0,  0};
    EXPECT_EQ(Bytes(XferEncodeConfigRequest()), expect);
}

TEST(XferRequest, WaveRequestBytesCarryNamesAndSplitTimes)
{
    std::vector<char> ar = XferEncodeWaveRequest({Want("STA", "BHZ", 1000.5, 2000.25)});
    // The size is the 4-byte frame, 30 fixed bytes, 10 per station (8-byte name, 2-byte channel
    // count) and 24 per channel (8-byte name, then 8 bytes each for start and end).
    ASSERT_EQ(ar.size(), 4u + 30 + 10 + 24);
    // Skipping the frame and the 22-byte header leaves only the fields that depend on the request.
    std::vector<unsigned char> tail(ar.begin() + 4 + 22, ar.end());
    // Each time is split into big-endian whole seconds and microseconds: 1000.5 gives 0x3E8 and
    // 500000 (0x7A120); 2000.25 gives 0x7D0 and 250000 (0x3D090).
    std::vector<unsigned char> expect = {
        0,   1,   0,    0,    0, 0,    0,    1,           // mode 1, wopt1, wopt2, nsta 1
        'S', 'T', 'A',  0,    0, 0,    0,    0,    0, 1,  // station, nchn 1
        'B', 'H', 'Z',  0,    0, 0,    0,    0,           // channel
        0,   0,   0x03, 0xE8, 0, 0x07, 0xA1, 0x20,        // 1000 s, 500000 us
        0,   0,   0x07, 0xD0, 0, 0x03, 0xD0, 0x90};       // 2000 s, 250000 us
    EXPECT_EQ(tail, expect);
}

TEST(XferRequest, ServerDecoderReadsWhatTheClientWrites)
{
    // An eight-letter name fills its field with no terminator, and the second station gets two
    // channels, so the decoder has to walk a count greater than one.
    std::vector<XferWantStation> arStas = {Want("ABCDEFGH", "HHZ", 10.0, 20.0), Want("X", "LHN", 1.75, 2.5)};
    arStas[1].arChans.push_back(XferWantChannel{"LHE", 3.0, 4.0});
    std::vector<char> ar = XferEncodeWaveRequest(arStas);
    std::unique_ptr<xfer_req> req(new xfer_req);
    // The server decoder is given the payload without the four-byte length prefix.
    ASSERT_EQ(xfer_DecodeReq(req.get(), ar.data() + 4, static_cast<long>(ar.size() - 4)), 0);
    EXPECT_EQ(req->type, XFER_REQ_WAVEFORM);
    ASSERT_EQ(req->wav.nsta, 2);
    // The name is read as exactly 8 bytes because a full-length name has no terminator.
    EXPECT_EQ(std::string(req->wav.sta[0].name, 8), "ABCDEFGH");
    ASSERT_EQ(req->wav.sta[1].nchn, 2);
    EXPECT_EQ(req->wav.sta[1].chn[1].name, std::string("LHE"));
    EXPECT_DOUBLE_EQ(req->wav.sta[1].chn[0].beg, 1.75);
    EXPECT_DOUBLE_EQ(req->wav.sta[1].chn[1].end, 4.0);
}

TEST(XferRequest, RefusesWhatTheWireCannotCarry)
{
    std::vector<XferWantStation> arTooMany(XFER_MAX_STA + 1, Want("S", "C", 0, 1));
    XferWantStation manyChans{"S",
                              std::vector<XferWantChannel>(XFER_MAX_CHN + 1, XferWantChannel{"C", 0, 1})};
    // In order: one station too many, one channel too many, a nine-letter name, an empty channel
    // name, a negative start, and an end of 3e9 seconds; each must raise a usage error rather than
    // a malformed one.
    std::vector<std::vector<XferWantStation>> cases = {arTooMany,
                                                       {manyChans},
                                                       {Want("NINECHARS", "C", 0, 1)},
                                                       {Want("S", "", 0, 1)},
                                                       {Want("S", "C", -1.5, 1)},
                                                       {Want("S", "C", 0, 3e9)}};
    for (const auto& arStas : cases) {
        try {
            XferEncodeWaveRequest(arStas);
            ADD_FAILURE() << "accepted case with " << arStas.size() << " stations";
        } catch (const CXferError& e) {
            EXPECT_EQ(e.eKind, XferErrorKind::kUsage);
        }
    }
    // The limit itself is accepted. The size counts 64 stations of one channel each, so this line
    // holds only while XFER_MAX_STA is 64.
    EXPECT_EQ(XferEncodeWaveRequest(std::vector<XferWantStation>(XFER_MAX_STA, Want("S", "C", 0, 1))).size(),
              4u + 30 + 64 * (10 + 24));
}

TEST(XferConfigDecode, RecoversValuesAndWordsFromTheServerEncoder)
{
    auto cnf = OneChannelCnf(4, util_order());
    std::vector<char> ar = EncodeCnf(cnf.get());
    ASSERT_EQ(ar.size(), 96u);
    XferConfig got = XferDecodeConfig(ar.data(), ar.size());
    EXPECT_EQ(got.nFormat, 1);
    EXPECT_EQ(got.uOrder, static_cast<uint32_t>(util_order()));
    ASSERT_EQ(got.arStas.size(), 1u);
    const XferStation& sta = got.arStas[0];
    EXPECT_EQ(sta.strName, "ABCDEFGH");
    // Site values come back as integer millionths: 45.5 gives 45500000 and -120.25 gives
    // -120250000.
    EXPECT_EQ(sta.arRawSite[0], 45500000);
    EXPECT_EQ(sta.arRawSite[1], -120250000);
    EXPECT_DOUBLE_EQ(sta.dLat, 45.5);
    EXPECT_DOUBLE_EQ(sta.dElev, 1234.0);
    ASSERT_EQ(sta.arChans.size(), 1u);
    const XferChannel& chn = sta.arChans[0];
    EXPECT_EQ(chn.strName, "HHZ");
    EXPECT_EQ(chn.strLabel, "");
    EXPECT_EQ(chn.nSmpSize, 4);
    EXPECT_EQ(chn.raw.nSmpInt, 9999);  // the float interval truncates
    EXPECT_DOUBLE_EQ(chn.dSmpInt, 0.009999);
    // A calibration of -2.5 is carried as a magnitude of 2500000 and a multiplier of -1000000, and
    // their quotient gives dCalib.
    EXPECT_EQ(chn.raw.nCalibM, -1000000);
    EXPECT_EQ(chn.raw.nCalib, 2500000);
    EXPECT_DOUBLE_EQ(chn.dCalib, -2.5);
    EXPECT_EQ(chn.raw.nCalper, 100000);
    EXPECT_DOUBLE_EQ(chn.dCalper, 1.0);
    EXPECT_EQ(chn.raw.beg.sec, 1000);
    EXPECT_EQ(chn.raw.beg.usec, 500000u);
    EXPECT_DOUBLE_EQ(chn.dBeg, 1000.5);
    EXPECT_DOUBLE_EQ(chn.dEnd, 2000.25);
}

TEST(XferConfigDecode, ReadsFormat2ExtensionWords)
{
    std::unique_ptr<xfer_cnf> cnf(new xfer_cnf);
    std::memset(cnf.get(), 0, sizeof(xfer_cnf));
    cnf->format = XFER_CNF_FORMAT2;
    cnf->nsta = 1;
    cnf->sta.s2[0].nchn = 1;
    xfer_chncnf2& chn = cnf->sta.s2[0].chn[0];
    chn.calib = 1234.5f;
    chn.ext1 = 1, chn.ext2 = 2, chn.ext3 = 65535, chn.ext4 = 4, chn.ext5 = -5, chn.ext6 = 6;
    std::vector<char> ar = EncodeCnf(cnf.get());
    // Format 2 adds 18 bytes over the 96 of the same shape in format 1.
    ASSERT_EQ(ar.size(), 114u);
    XferConfig got = XferDecodeConfig(ar.data(), ar.size());
    const XferChannelWords& raw = got.arStas[0].arChans[0].raw;
    EXPECT_EQ(std::vector<int32_t>(raw.arExt, raw.arExt + 6), (std::vector<int32_t>{1, 2, 65535, 4, -5, 6}));
    // Format 2 uses a multiplier of 100000, so 1234.5 is carried as 123450000 and still divides
    // back exactly.
    EXPECT_EQ(raw.nCalibM, 100000);
    EXPECT_DOUBLE_EQ(got.arStas[0].arChans[0].dCalib, 1234.5);
}

TEST(XferConfigDecode, RefusesPayloadsThatDisagreeWithTheirCounts)
{
    auto cnf = OneChannelCnf(4, util_order());
    std::vector<char> good = EncodeCnf(cnf.get());
    std::vector<std::vector<char>> cases;
    // Payloads cut at 0, 7, 8+25 and 8+26+61 bytes each end inside a field the counts promise.
    for (std::size_t n : {0ul, 7ul, 8ul + 25, 8ul + 26 + 61})
        cases.emplace_back(good.begin(), good.begin() + n);
    cases.push_back(good);
    cases.back().push_back(0);  // a byte left over
    cases.push_back(good);
    // Byte 1 holds the format, so this turns an otherwise valid payload into format 3.
    cases.back()[1] = 3;  // format 3
    for (const auto& ar : cases) {
        try {
            XferDecodeConfig(ar.data(), ar.size());
            ADD_FAILURE() << "accepted " << ar.size() << " bytes";
        } catch (const CXferError& e) {
            EXPECT_EQ(e.eKind, XferErrorKind::kMalformed);
        }
    }
}

TEST(XferPacketDecode, DecodesCompressedAndRawPacketsOfTheServer)
{
    auto cnf = OneChannelCnf(4, util_order());
    // The temporary vector lives until the end of the full expression, so its data pointer stays
    // valid while it is decoded; 96 is the size checked in the config test.
    XferConfig got = XferDecodeConfig(EncodeCnf(cnf.get()).data(), 96);
    // The jump from 2000000000 to -2000000000 is 4e9, outside 32 bits, so the round trip must hold
    // across that overflow.
    std::vector<int32_t> arSmooth = {100, 103, 95, 2000000000, -2000000000, -2000000000, 7};
    std::vector<int32_t> arRough = {2000000};  // its code is no shorter: goes raw
    XferPacket pkt;
    for (const auto& arIn : {arSmooth, arRough}) {
        std::vector<char> ar = EncodePacket(cnf.get(), arIn, 1000.5);
        XferDecodePacket(ar.data(), ar.size(), got, &pkt);
        EXPECT_EQ(pkt.arSamples, arIn);
        EXPECT_EQ(pkt.nSamp, static_cast<int>(arIn.size()));
        EXPECT_DOUBLE_EQ(pkt.dTStart, 1000.5);
        EXPECT_TRUE(pkt.bNewBlk);
    }
    // pkt is reused, so these lines check only the last packet, the raw one: comp 0 and four bytes
    // for one sample.
    EXPECT_EQ(pkt.nComp, 0);
    EXPECT_EQ(pkt.nByte, 4);
}

TEST(XferPacketDecode, RawSamplesFollowTheChannelOrderAndSize)
{
    struct Case {
        int nSmpSize;
        int32_t nOrder;
        std::vector<unsigned char> data;
        std::vector<int32_t> expect;
    } cases[] = {
        {4, UTIL_ORDER_BIG, {0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFE}, {256, -2}},
        {4, UTIL_ORDER_LITTLE, {0x00, 0x01, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}, {256, -2}},
        {2, UTIL_ORDER_BIG, {0x01, 0x00, 0xFF, 0xFF}, {256, -1}},
        {2, UTIL_ORDER_LITTLE, {0x00, 0x01, 0x00, 0x80}, {256, -32768}},
    };
    for (const Case& c : cases) {
        auto cnf = OneChannelCnf(c.nSmpSize, c.nOrder);
        std::vector<char> arCnf = EncodeCnf(cnf.get());
        XferConfig got = XferDecodeConfig(arCnf.data(), arCnf.size());
        // Apart from the fields set below the header stays zero, which leaves comp 0 (raw) and
        // station and channel index 0.
        std::vector<char> ar(XFER_WAV1_HEADER_BYTES + c.data.size(), 0);
        ar[1] = 1;                                    // format 1
        ar[21] = static_cast<char>(c.expect.size());  // nsamp
        ar[25] = static_cast<char>(c.data.size());    // nbyte; comp 0
        std::memcpy(ar.data() + XFER_WAV1_HEADER_BYTES, c.data.data(), c.data.size());
        XferPacket pkt;
        XferDecodePacket(ar.data(), ar.size(), got, &pkt);
        EXPECT_EQ(pkt.arSamples, c.expect) << "size " << c.nSmpSize << " order " << std::hex << c.nOrder;
    }
}

TEST(XferPacketDecode, SixteenBitCodeWrapsInSixteenBits)
{
    auto cnf = OneChannelCnf(2, util_order());
    XferConfig got = XferDecodeConfig(EncodeCnf(cnf.get()).data(), 96);
    // The step from 32767 to -32767 is -65534, which a 16-bit code holds only as its wrapped value
    // 2, so decoding has to wrap in 16 bits to get -32767 back.
    std::vector<int16_t> arIn = {32767, -32767, 5, 5, 5, 5};
    std::vector<char> arCode(64);
    long nCode = util_scomp(arCode.data(), arIn.data(), static_cast<long>(arIn.size()), 64);
    ASSERT_GT(nCode, 0);
    std::vector<char> ar(XFER_WAV1_HEADER_BYTES + nCode, 0);
    ar[1] = 1, ar[17] = 1;  // format 1, comp 1
    ar[21] = static_cast<char>(arIn.size());
    ar[25] = static_cast<char>(nCode);
    std::memcpy(ar.data() + XFER_WAV1_HEADER_BYTES, arCode.data(), nCode);
    XferPacket pkt;
    XferDecodePacket(ar.data(), ar.size(), got, &pkt);
    EXPECT_EQ(pkt.arSamples, (std::vector<int32_t>{32767, -32767, 5, 5, 5, 5}));
}

TEST(XferPacketDecode, RefusesPacketsThatBreakTheLayout)
{
    auto cnf = OneChannelCnf(4, util_order());
    XferConfig got = XferDecodeConfig(EncodeCnf(cnf.get()).data(), 96);
    // Three smooth samples compress to four bytes, so each case below changes a single byte of a
    // packet that is otherwise known to be good.
    std::vector<char> good = EncodePacket(cnf.get(), {100, 103, 95}, 5.0);  // C8 01 06 11
    ASSERT_EQ(good.size(), XFER_WAV1_HEADER_BYTES + 4u);
    struct Case {
        const char* pszWhat;
        int nOffset;  // byte to change, or -1 to drop the last byte
        char cValue;
    } cases[] = {
        {"format 3", 1, 3},
        {"station index 1", 3, 1},
        {"channel index 1", 5, 1},
        {"comp 2", 17, 2},
        {"nsamp 4", 21, 4},
        {"nsamp 2", 21, 2},
        {"nbyte past payload", 25, 5},
        {"payload cut", -1, 0},
        {"code runs past nbyte", 29, char(0x91)},
        {"raw size disagrees", 17, 0},
    };
    for (const Case& c : cases) {
        std::vector<char> ar = good;
        if (c.nOffset < 0)
            ar.pop_back();
        else
            ar[c.nOffset] = c.cValue;
        XferPacket pkt;
        try {
            XferDecodePacket(ar.data(), ar.size(), got, &pkt);
            ADD_FAILURE() << "accepted: " << c.pszWhat;
        } catch (const CXferError& e) {
            EXPECT_EQ(e.eKind, XferErrorKind::kMalformed) << c.pszWhat;
        }
    }
}

}  // namespace

// With no port given, the default 14002 is used. A bare "::1" is taken whole as the host, not
// split at a colon; a port of zero, a port over 65535, a port with non-digits, an empty host and
// an empty string are all refused.
TEST(XferParseAddress, SplitsHostAndPortAndRefusesWhatCannotBeDialled)
{
    struct Case {
        const char* psz;
        bool bOk;
        const char* pszHost;
        int nPort;
    } cases[] = {
        {"example.org", true, "example.org", 14002},
        {"example.org:15000", true, "example.org", 15000},
        {"::1", true, "::1", 14002},
        {"host:0", false, "host", 14002},
        {"host:65536", false, "host", 14002},
        {"host:12x", false, "host", 14002},
        {":14002", false, "", 14002},
        {"", false, "", 14002},
    };
    for (const Case& c : cases) {
        std::string strHost;
        int nPort = 0;
        EXPECT_EQ(XferParseAddress(c.psz, kXferDefaultPort, &strHost, &nPort), c.bOk) << c.psz;
        // The host and port are checked only on success, because a refused address promises
        // nothing about what was written.
        if (c.bOk) {
            EXPECT_EQ(strHost, c.pszHost) << c.psz;
            EXPECT_EQ(nPort, c.nPort) << c.psz;
        }
    }
}
