// Archive files served where they lie give the client the same bytes as
// their converted copies: one recording as miniSEED (Steim-1, Steim-2,
// int32, int16, float32; 512- and 4096-byte records) and as big-endian SAC,
// indexed in place, served by the real server, then converted with
// --convert and served again; every reply compared byte for byte. The
// samples are the first shared real recording when present, else a
// synthetic signal.
#include <gtest/gtest.h>
#include <libmseed.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/ByteOrder.h"
#include "client/xferclient.h"
#include "fixtures/db/EngineTest.h"
#include "fixtures/realdata/Manifest.h"
#include "formats/sacheader.h"
#include "protocol/common.h"
#include "tests/support/MseedPack.h"
#include "tests/support/ToolRun.h"
#include "tests/support/server/ServerProcess.h"

namespace {

const double kT0 = 1704067200.25;  // epoch seconds of the first sample
const double kSpS = 40.0;
const int kMaxSamples = 120000;

// The samples: the first real run (at most kMaxSamples of it) whose values
// fit the narrowest encoding tested, int16; else a signal with small and
// large steps.
std::vector<int32_t> Recording()
{
    for (const RealRun& r : ReadRealManifest(RR_REAL_DATA)) {
        std::vector<int32_t> ar = ReadRealSamples(RR_REAL_DATA, r);
        if (ar.size() > static_cast<std::size_t>(kMaxSamples)) ar.resize(kMaxSamples);
        auto fits = [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
        if (!ar.empty() && std::all_of(ar.begin(), ar.end(), fits)) return ar;
    }
    std::vector<int32_t> ar(kMaxSamples);
    for (int i = 0; i < kMaxSamples; i++) ar[i] = (i * 37) % 3001 - 1500 + (i % 997 == 0 ? 25000 : 0);
    return ar;
}

std::string Pack(const std::vector<int32_t>& ar, const char* pszSta, int nEncoding, int nRecLen)
{
    std::string str = PackMseed(ar, pszSta, "BHZ", kT0, kSpS, nEncoding, nRecLen);
    EXPECT_FALSE(str.empty()) << "libmseed packed fewer samples, encoding " << nEncoding;
    return str;
}

std::string BigEndianSac(const std::vector<int32_t>& ar, const char* pszSta)
{
    SacHeader hdr = SacNewHeader();
    SacSetStart(&hdr, kT0);
    hdr.arF[kSacFDelta] = static_cast<float>(1.0 / kSpS);
    hdr.arI[kSacINpts] = static_cast<int32_t>(ar.size());
    SacSetString(&hdr, kSacKStnm, pszSta);
    SacSetString(&hdr, kSacKCmpnm, "BHZ");
    std::string str(kSacHeaderBytes, '\0');
    SacEncode(hdr, true, &str[0]);
    for (int32_t v : ar) {
        unsigned char b[4];
        PutBE(b, FloatBits(static_cast<float>(v)), 4);
        str.append(reinterpret_cast<const char*>(b), 4);
    }
    return str;
}

// Every frame of a waveform reply (each with its length) and the closing
// message code, as they came.
std::string RawReply(int nPort, const std::string& strSta, double dBeg, double dEnd)
{
    CXferConnection conn("127.0.0.1", nPort, 30000);
    conn.Send(XferEncodeWaveRequest({XferWantStation{strSta, {XferWantChannel{"BHZ", dBeg, dEnd}}}}));
    std::string str;
    std::vector<char> arPayload;
    uint32_t uCode = 0;
    while (conn.ReadFrame(&arPayload, &uCode)) {
        str += std::to_string(arPayload.size()) + ":";
        str.append(arPayload.begin(), arPayload.end());
    }
    return str + "code " + std::to_string(uCode);
}

class InPlaceTest : public EngineTest {
   protected:
    int Index(const std::string& strArgs, std::string* pOut)
    {
        ToolRun r =
            RunTool(dir.Path(), "cd " + dir.Path() + " && " + RR_BINARY_DIR + "/rurerorov-index " + strArgs);
        *pOut = r.strOut + r.strErr;
        return r.nExit;
    }
};

TEST_P(InPlaceTest, InPlaceAndConvertedCopiesGiveTheSameWireBytes)
{
    std::vector<int32_t> ar = Recording();
    struct Source {
        const char* pszSta;
        int nEncoding;  // -1: big-endian SAC
        int nRecLen;
    } sources[] = {{"ST1A", DE_STEIM1, 512}, {"ST2A", DE_STEIM2, 512}, {"ST2B", DE_STEIM2, 4096},
                   {"I32B", DE_INT32, 4096}, {"I16A", DE_INT16, 512},  {"F32B", DE_FLOAT32, 4096},
                   {"SACB", -1, 0}};
    CServerProcess srv;
    std::string strData = srv.Dir() + "/data", strStations;
    for (const Source& s : sources) {
        std::vector<int32_t> arS(ar);
        if (s.nEncoding == DE_INT16)
            for (int32_t& v : arS) v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
        std::string strBytes =
            s.nEncoding < 0 ? BigEndianSac(arS, s.pszSta) : Pack(arS, s.pszSta, s.nEncoding, s.nRecLen);
        std::string strPath = strData + "/" + s.pszSta + ".BHZ";
        ASSERT_EQ(Shell("mkdir -p " + strData), 0);
        std::ofstream(strPath, std::ios::binary) << strBytes;
        strStations += (strStations.empty() ? "" : ",") + std::string(s.pszSta);
    }
    std::ofstream(dir.Path() + "/rurerorov.ini") << "[RUREROROV]\n" << db->IniSection();
    std::ofstream(dir.Path() + "/kvx.ini") << "[DATA]\nDIR=" << strData << "\n";
    std::string strOut;
    ASSERT_EQ(Index("", &strOut), 0) << strOut;
    ASSERT_EQ(Shell("find " + strData + " -name '*.i32' | grep -q ."), 1) << strOut;
    srv.WriteSettings(strStations, db->IniSection(), strData, 0);
    srv.SetEnvironment(db->Environment());
    ASSERT_TRUE(srv.Start()) << srv.Stdout();

    const double dEnd = kT0 + ar.size() / kSpS;
    const double windows[][2] = {
        {kT0 - 10, dEnd + 10}, {kT0 + 123.4567, kT0 + 731.01}, {dEnd - 30.5, dEnd + 60}};
    std::vector<std::string> arInPlace;
    for (const Source& s : sources)
        for (const auto& w : windows) arInPlace.push_back(RawReply(srv.Port(), s.pszSta, w[0], w[1]));
    ASSERT_EQ(Index("--convert", &strOut), 0) << strOut;
    ASSERT_EQ(Shell("find " + strData + " -name '*.i32' | grep -q ."), 0) << strOut;
    std::size_t i = 0;
    for (const Source& s : sources)
        for (const auto& w : windows) {
            std::string strConverted = RawReply(srv.Port(), s.pszSta, w[0], w[1]);
            EXPECT_GT(strConverted.size(), 1000u) << s.pszSta << " " << w[0];
            EXPECT_TRUE(strConverted == arInPlace[i])
                << s.pszSta << " window from " << w[0] << ": " << strConverted.size() << " bytes converted, "
                << arInPlace[i].size() << " in place";
            ++i;
        }
    EXPECT_EQ(srv.Stop(), 0);
}

RR_INSTANTIATE_ENGINES(InPlaceTest);

}  // namespace
