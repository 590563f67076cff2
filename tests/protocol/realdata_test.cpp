// The codec on real recordings: every run cut into packets of 240 samples,
// as the waveform reply cuts them, must decode to the same samples, and the
// total code size must match the figures worked out independently for the
// recordings (their README).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "protocol/compress.h"
#include "protocol/swap.h"

namespace {

// I32 is treated as little-endian and I32BE as big-endian; I16 and F32 are read in host order.
enum class Kind { I16, I32, I32BE, F32 };

// Reads from byte off to the end of the file. A file no longer than off gives an empty vector and
// true; false comes only from a failed open or a short read.
bool ReadAll(const std::string& path, long off, std::vector<char>* out)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    out->resize(size > off ? size - off : 0);
    fseek(f, off, SEEK_SET);
    const bool ok = fread(out->data(), 1, out->size(), f) == out->size();
    fclose(f);
    return ok;
}

std::vector<int32_t> Samples(const std::vector<char>& raw, Kind kind)
{
    std::vector<int32_t> v;
    if (kind == Kind::I16) {
        std::vector<int16_t> s(raw.size() / 2);
        memcpy(s.data(), raw.data(), s.size() * 2);
        v.assign(s.begin(), s.end());
    } else if (kind == Kind::F32) {
        std::vector<float> f(raw.size() / 4);
        memcpy(f.data(), raw.data(), f.size() * 4);
        // The cast truncates each float toward zero.
        for (float x : f) v.push_back(static_cast<int32_t>(x));
    } else {
        v.resize(raw.size() / 4);
        memcpy(v.data(), raw.data(), v.size() * 4);
        // Swaps when the file's order differs from the host's: I32BE on a little-endian host, or
        // I32 on a big-endian one.
        if ((kind == Kind::I32BE) == (util_order() == UTIL_ORDER_LITTLE)) util_lswap(v.data(), v.size());
    }
    return v;
}

// Codes the samples packet by packet and checks each decodes back; returns
// the bytes sent for the samples (a packet that does not shrink counts raw).
long CodeAndCheck(const std::vector<int32_t>& v)
{
    constexpr long kPacket = 240;
    long total = 0;
    // The code buffer holds 240 samples at UTIL_MAX_LCODE_BYTES each, so no packet can overrun it.
    std::vector<char> code(kPacket * UTIL_MAX_LCODE_BYTES);
    std::vector<int32_t> back(kPacket);
    for (size_t at = 0; at < v.size(); at += kPacket) {
        // min shortens the last packet when the run is not a multiple of 240.
        const long n = std::min<long>(kPacket, v.size() - at);
        const long r = util_lcomp(code.data(), &v[at], n, code.size());
        EXPECT_GT(r, 0);
        long used = 0;
        // The decoder returns the last value it decoded, which must equal the packet's last
        // sample.
        const long last = util_ldcmp(back.data(), code.data(), n, r, &used);
        EXPECT_EQ(used, r);
        EXPECT_EQ(last, v[at + n - 1]);
        if (memcmp(back.data(), &v[at], n * 4) != 0) {
            ADD_FAILURE() << "packet at sample " << at << " does not decode back";
            return -1;
        }
        // Each packet counts as the smaller of its code and its raw size, e.g. 1000 code bytes for
        // 240 samples count as 960.
        total += r < n * 4 ? r : n * 4;
    }
    return total;
}

}  // namespace

TEST(RealRecordings, PacketsDecodeBackAndCodeSizesMatch)
{
    const std::string dir = RR_REAL_DATA;
    struct stat st;
    // The test is skipped, not failed, when the RR_REAL_DATA directory is absent.
    if (stat(dir.c_str(), &st) != 0) GTEST_SKIP() << "no recordings at " << dir;
    const struct {
        std::vector<const char*> files;
        long off;
        Kind kind;
        size_t nsamples;
        long codeBytes;
    } runs[] = {
        {{"ANMO/ANMO.BHZ.2010.058.i32be"}, 0, Kind::I32BE, 1728000, 2508390},
        {{"121A/121A.LHZ.2016.242.i32"}, 512, Kind::I32, 86400, 118430},
        {{"121A/121A.LHN.2016.242.f32"}, 0, Kind::F32, 86400, 112981},
        {{"121A/121A.LHE.2016.242.i32be"}, 0, Kind::I32BE, 86400, 115281},
        {{"109C/109C.BHE.2016.249.a.i16", "109C/109C.BHE.2016.249.b.i16"}, 0, Kind::I16, 3456000, 3661407},
    };
    // An off of 512 skips that file's first 512 bytes. The two 109C files are joined into one run
    // before coding.
    for (const auto& run : runs) {
        std::vector<int32_t> all;
        for (const char* f : run.files) {
            std::vector<char> raw;
            ASSERT_TRUE(ReadAll(dir + "/" + f, run.off, &raw)) << f;
            const std::vector<int32_t> v = Samples(raw, run.kind);
            all.insert(all.end(), v.begin(), v.end());
        }
        // The sample count is checked before coding, so that a wrong Kind or off fails here and
        // not as a size mismatch.
        ASSERT_EQ(all.size(), run.nsamples) << run.files[0];
        EXPECT_EQ(CodeAndCheck(all), run.codeBytes) << run.files[0];
    }
}

TEST(RealRecordings, SixteenBitCoderAgreesWithThirtyTwoBitOnSmallSamples)
{
    const std::string path = std::string(RR_REAL_DATA) + "/OXF/OXF.BHZ.2002.110.c.i16";
    std::vector<char> raw;
    if (!ReadAll(path, 0, &raw)) GTEST_SKIP() << "no recordings";
    std::vector<int16_t> s(raw.size() / 2);
    memcpy(s.data(), raw.data(), s.size() * 2);
    // The 16-bit coder runs on the raw int16_t samples and the 32-bit coder on the same values
    // widened; their output must match byte for byte.
    std::vector<char> c16(240 * 3), c32(240 * 5);
    // Only whole 240-sample packets are compared, and a shorter tail is skipped.
    for (size_t at = 0; at + 240 <= s.size(); at += 240) {
        std::vector<int32_t> wide(s.begin() + at, s.begin() + at + 240);
        const long n16 = util_scomp(c16.data(), &s[at], 240, c16.size());
        const long n32 = util_lcomp(c32.data(), wide.data(), 240, c32.size());
        ASSERT_EQ(n16, n32) << at;
        ASSERT_EQ(memcmp(c16.data(), c32.data(), n16), 0) << at;
    }
}
