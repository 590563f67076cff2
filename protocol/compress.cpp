#include "protocol/compress.h"

#include <limits>

// Both widths share one coder: samples of type S are differenced in S
// (wrapping through uint32_t, which the conversion back to S truncates),
// and each value is coded from its magnitude held in a uint32_t.

namespace {

constexpr unsigned kMore = 0x80;    // bit 7: another byte of this value follows
constexpr unsigned kSign = 0x01;    // bit 0 of the first byte: value is negative
constexpr unsigned kFirstBits = 6;  // magnitude bits in the first byte
constexpr unsigned kNextBits = 7;   // magnitude bits in each later byte
constexpr uint32_t kOneByteLimit = 1u << kFirstBits;

// Writes the code of a value whose magnitude m is at least 64 (so at least
// two bytes); returns the position after it.
inline char* PutLong(char* o, uint32_t m, unsigned sign)
{
    *o = static_cast<char>(((m & (kOneByteLimit - 1)) << 1) | sign | kMore);
    m >>= kFirstBits;
    while (m >= kMore) {
        *++o = static_cast<char>((m & (kMore - 1)) | kMore);
        m >>= kNextBits;
    }
    *++o = static_cast<char>(m);
    return o + 1;
}

// Difference of two samples of width S, wrapping, widened with its sign.
template <class S>
inline int32_t Step(S cur, S prev)
{
    return static_cast<S>(static_cast<uint32_t>(cur) - static_cast<uint32_t>(prev));
}

// The coder proper. When the caller has made sure the worst case fits
// (kChecked false) the loop runs without per-value bound tests.
template <class S, bool kChecked, long kMaxBytes>
long Code(char* out, const S* in, long n, long outsize)
{
    char* o = out;
    char* const end = out + outsize;
    S prev = 0;
    for (long i = 0; i < n; ++i) {
        const int32_t v = Step<S>(in[i], prev);
        prev = in[i];
        const uint32_t s = static_cast<uint32_t>(v >> 31);  // all ones when negative
        const uint32_t m = (static_cast<uint32_t>(v) ^ s) - s;
        if (kChecked && o == end) return -1;
        if (m < kOneByteLimit) {
            *o++ = static_cast<char>((m << 1) | (s & kSign));
            continue;
        }
        if (v == std::numeric_limits<S>::min()) return -1;  // no magnitude to code
        if (kChecked && end - o < kMaxBytes) {
            // Near the end: code into a local first so nothing lands past end.
            char tmp[UTIL_MAX_LCODE_BYTES];
            const long k = PutLong(tmp, m, s & kSign) - tmp;
            if (k > end - o) return -1;
            for (long j = 0; j < k; ++j) o[j] = tmp[j];
            o += k;
            continue;
        }
        o = PutLong(o, m, s & kSign);
    }
    return o - out;
}

template <class S, long kMaxBytes>
long Compress(char* out, const S* in, long n, long outsize)
{
    if (n <= 0) return 0;
    if (outsize >= n * kMaxBytes) return Code<S, false, kMaxBytes>(out, in, n, outsize);
    return Code<S, true, kMaxBytes>(out, in, n, outsize);
}

// Reads one value starting at p, never at or past end. Returns the position
// after it, or nullptr when the code runs past end or is longer than
// kMaxBytes.
template <long kMaxBytes>
inline const unsigned char* GetSlow(const unsigned char* p, const unsigned char* end, uint32_t* v)
{
    unsigned b = *p++;
    const unsigned sign = b & kSign;
    uint32_t m = (b >> 1) & (kOneByteLimit - 1);
    unsigned shift = kFirstBits;
    for (long k = 1; b & kMore; ++k) {
        if (k == kMaxBytes || p == end) return nullptr;
        b = *p++;
        m |= static_cast<uint32_t>(b & (kMore - 1)) << shift;
        shift += kNextBits;
    }
    *v = sign ? 0u - m : m;
    return p;
}

template <class S, long kMaxBytes>
long Decompress(S* out, const char* in, long n, long insize, long* used)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    const unsigned char* const end = p + (insize > 0 ? insize : 0);
    uint32_t acc = 0;
    *used = -1;
    for (long i = 0; i < n; ++i) {
        if (p == end) return 0;
        uint32_t v;
        const unsigned b = *p;
        if (!(b & kMore)) {  // the common one-byte value
            const uint32_t m = b >> 1;
            v = (b & kSign) ? 0u - m : m;
            ++p;
        } else if (!(p = GetSlow<kMaxBytes>(p, end, &v))) {
            return 0;
        }
        acc += v;
        out[i] = static_cast<S>(acc);
    }
    *used = p - reinterpret_cast<const unsigned char*>(in);
    return n > 0 ? static_cast<long>(out[n - 1]) : 0;
}

}  // namespace

long util_lcomp(char* out, const int32_t* in, long n, long outsize)
{
    return Compress<int32_t, UTIL_MAX_LCODE_BYTES>(out, in, n, outsize);
}

long util_scomp(char* out, const int16_t* in, long n, long outsize)
{
    return Compress<int16_t, UTIL_MAX_SCODE_BYTES>(out, in, n, outsize);
}

long util_ldcmp(int32_t* out, const char* in, long n, long insize, long* used)
{
    return Decompress<int32_t, UTIL_MAX_LCODE_BYTES>(out, in, n, insize, used);
}

long util_sdcmp(int16_t* out, const char* in, long n, long insize, long* used)
{
    return Decompress<int16_t, UTIL_MAX_SCODE_BYTES>(out, in, n, insize, used);
}
