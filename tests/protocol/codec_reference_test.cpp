// The word-at-a-time codec against a plain byte-at-a-time coder and decoder
// written here from the code's byte layout: same bytes, same results, same
// failures, over signals of every width, packets of every length (the
// codec's vector groups of 16 and its careful end), tight output bounds and
// damaged code.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "protocol/compress.h"

namespace {

// Codes one sample width S byte by byte; -1 as the codec's contract says.
template <class S>
long RefCode(unsigned char* out, const S* in, long n, long outsize)
{
    long o = 0;
    S prev = 0;
    for (long i = 0; i < n; ++i) {
        const S v = static_cast<S>(static_cast<uint32_t>(in[i]) - static_cast<uint32_t>(prev));
        prev = in[i];
        if (v == std::numeric_limits<S>::min()) return -1;
        uint32_t m = v < 0 ? -static_cast<int32_t>(v) : v;
        unsigned byte = ((m & 63) << 1) | (v < 0 ? 1 : 0);
        m >>= 6;
        for (;;) {
            if (o == outsize) return -1;
            out[o++] = static_cast<unsigned char>(byte | (m ? 0x80 : 0));
            if (!m) break;
            byte = m & 127;
            m >>= 7;
        }
    }
    return o;
}

// Decodes n samples; *used -1 when the code ends early or a value is longer
// than maxBytes.
template <class S>
long RefDecode(S* out, const unsigned char* in, long n, long insize, long maxBytes, long* used)
{
    long p = 0;
    uint32_t acc = 0;
    *used = -1;
    for (long i = 0; i < n; ++i) {
        if (p == insize) return 0;
        unsigned b = in[p++];
        const bool bNeg = b & 1;
        uint32_t m = (b >> 1) & 63;
        for (long k = 1, shift = 6; b & 0x80; ++k, shift += 7) {
            if (k == maxBytes || p == insize) return 0;
            b = in[p++];
            m |= static_cast<uint32_t>(b & 127) << shift;
        }
        acc += bNeg ? 0u - m : m;
        out[i] = static_cast<S>(acc);
    }
    *used = p;
    return n > 0 ? static_cast<long>(out[n - 1]) : 0;
}

// A signal of n samples whose steps mostly fit `bits` bits, with the odd
// spike, now and then the most negative value, or pure noise.
template <class S>
std::vector<S> Signal(std::mt19937_64& rng, long n, int bits)
{
    std::vector<S> v(n);
    uint32_t x = static_cast<uint32_t>(rng());
    const uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    for (long i = 0; i < n; ++i) {
        const uint64_t r = rng();
        x += static_cast<uint32_t>((r & mask) - (mask >> 1));
        if (r % 97 == 0) x += static_cast<uint32_t>(rng());  // a spike
        v[i] = static_cast<S>(x);
        if (r % 1009 == 0) v[i] = std::numeric_limits<S>::min();
    }
    return v;
}

template <class S>
void ExpectSameCode(const std::vector<S>& in, long outsize, long (*comp)(char*, const S*, long, long))
{
    const long n = in.size();
    std::vector<unsigned char> want(outsize + 1), got(outsize + 8, 0xA5);
    const long r = RefCode<S>(want.data(), in.data(), n, outsize);
    const long k = comp(reinterpret_cast<char*>(got.data()), in.data(), n, outsize);
    ASSERT_EQ(k, r) << "n " << n << " outsize " << outsize;
    if (r >= 0) {
        EXPECT_EQ(0, memcmp(want.data(), got.data(), r)) << "n " << n;
    }
    for (long j = outsize; j < outsize + 8; ++j) {
        ASSERT_EQ(got[j], 0xA5) << "wrote past the bound, n " << n;
    }
}

// Decodes from a heap copy of exactly the code's size, so that a read past
// it is caught under AddressSanitizer.
template <class S>
void ExpectSameDecode(const std::vector<unsigned char>& code, long n, long maxBytes,
                      long (*dcmp)(S*, const char*, long, long, long*))
{
    std::unique_ptr<char[]> exact(new char[code.size()]);
    if (!code.empty()) memcpy(exact.get(), code.data(), code.size());
    std::vector<S> want(n + 1), got(n + 1);
    long usedWant = 0, usedGot = 0;
    const long lastWant = RefDecode<S>(want.data(), code.data(), n, code.size(), maxBytes, &usedWant);
    const long lastGot = dcmp(got.data(), exact.get(), n, code.size(), &usedGot);
    ASSERT_EQ(usedGot, usedWant) << "n " << n << " bytes " << code.size();
    EXPECT_EQ(lastGot, lastWant);
    if (usedWant >= 0) {
        EXPECT_EQ(got, want);
    }
}

template <class S>
void CompareWidth(long (*comp)(char*, const S*, long, long), long (*dcmp)(S*, const char*, long, long, long*),
                  long maxBytes, int maxBits)
{
    std::mt19937_64 rng(sizeof(S) * 7919);
    for (int round = 0; round < 3000; ++round) {
        const long n = 1 + rng() % (round % 10 == 0 ? 1200 : 260);
        const std::vector<S> in = Signal<S>(rng, n, static_cast<int>(rng() % (maxBits + 1)));
        const long roomy = n * maxBytes + 8;
        ExpectSameCode<S>(in, roomy, comp);
        ExpectSameCode<S>(in, rng() % roomy, comp);  // bounds anywhere, mostly too tight
        std::vector<unsigned char> code(roomy);
        const long r = RefCode<S>(code.data(), in.data(), n, roomy);
        if (r < 0) continue;
        code.resize(r);
        ExpectSameDecode<S>(code, n, maxBytes, dcmp);
        ExpectSameDecode<S>(code, n + 1 + rng() % 40, maxBytes, dcmp);              // the code ends early
        if (n > 1) ExpectSameDecode<S>(code, 1 + rng() % (n - 1), maxBytes, dcmp);  // fewer asked than coded
        std::vector<unsigned char> cut(code.begin(), code.begin() + rng() % (r + 1));
        ExpectSameDecode<S>(cut, n, maxBytes, dcmp);
        for (int k = 0; k < 4; ++k) code[rng() % r] ^= static_cast<unsigned char>(1u << (rng() % 8));
        ExpectSameDecode<S>(code, n, maxBytes, dcmp);  // damaged: too long, or other samples
    }
}

}  // namespace

// Every implementation this processor runs, the portable one included, so
// that a machine with vector paths still tests the fallback.
class DifferenceCodeReference : public ::testing::TestWithParam<int> {
   protected:
    const util_codec_path& Path() const
    {
        int count = 0;
        return util_codec_paths(&count)[GetParam()];
    }
};

int PathCount()
{
    int count = 0;
    util_codec_paths(&count);
    return count;
}

TEST(DifferenceCodePaths, TheFourFunctionsUseTheLastPath)
{
    int count = 0;
    const util_codec_path* paths = util_codec_paths(&count);
    ASSERT_GE(count, 1);
    EXPECT_STREQ(paths[0].name, "portable");
    const int32_t in[] = {5, 300, -70000, 1 << 29, 7};
    char a[64], b[64];
    const long r = util_lcomp(a, in, 5, sizeof a);
    ASSERT_EQ(paths[count - 1].lcomp(b, in, 5, sizeof b), r);
    EXPECT_EQ(0, memcmp(a, b, r));
}

TEST_P(DifferenceCodeReference, ThirtyTwoBitCodeAndDecodeMatchTheByteAtATimeCoder)
{
    CompareWidth<int32_t>(Path().lcomp, Path().ldcmp, UTIL_MAX_LCODE_BYTES, 33);
}

TEST_P(DifferenceCodeReference, SixteenBitCodeAndDecodeMatchTheByteAtATimeCoder)
{
    CompareWidth<int16_t>(Path().scomp, Path().sdcmp, UTIL_MAX_SCODE_BYTES, 17);
}

TEST_P(DifferenceCodeReference, LongRunsOfContinuedBytesAreRefusedAsTheReferenceDoes)
{
    for (long len = 1; len <= 40; ++len) {
        for (long n = 1; n <= 20; ++n) {
            std::vector<unsigned char> code(len + 20, 0x02);  // one-byte values ...
            for (long j = 3; j < 3 + len && j < static_cast<long>(code.size()); ++j)
                code[j] = 0x81;  // ... then more bits
            ExpectSameDecode<int32_t>(code, n, UTIL_MAX_LCODE_BYTES, Path().ldcmp);
            ExpectSameDecode<int16_t>(code, n, UTIL_MAX_SCODE_BYTES, Path().sdcmp);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, DifferenceCodeReference, ::testing::Range(0, PathCount()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             int count = 0;
                             std::string name = util_codec_paths(&count)[info.param].name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
