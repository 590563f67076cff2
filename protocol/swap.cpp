#include "protocol/swap.h"

#include <cstring>

namespace {

constexpr unsigned char kOrderBytes[4] = {0x76, 0x54, 0x32, 0x10};
constexpr long kWord = 4;  // bytes of a float word

// A VAX F_floating exponent is the IEEE one plus 2: one step of the byte
// that holds the sign and the top seven exponent bits.
constexpr unsigned char kExponentStep = 1;

bool IsZeroWord(const unsigned char* w)
{
    return (w[0] | w[1] | w[2] | w[3]) == 0;
}

}  // namespace

int32_t util_order()
{
    int32_t code;
    memcpy(&code, kOrderBytes, sizeof code);
    return code;
}

uint32_t lswap(uint32_t v)
{
    return __builtin_bswap32(v);
}

void util_sswap(void* a, long n)
{
    unsigned char* p = static_cast<unsigned char*>(a);
    for (long i = 0; i < n; ++i, p += 2) {
        const unsigned char t = p[0];
        p[0] = p[1];
        p[1] = t;
    }
}

void util_lswap(void* a, long n)
{
    unsigned char* p = static_cast<unsigned char*>(a);
    for (long i = 0; i < n; ++i, p += kWord) {
        uint32_t w;
        memcpy(&w, p, sizeof w);
        w = __builtin_bswap32(w);
        memcpy(p, &w, sizeof w);
    }
}

// Works on bytes, so the host's order never enters: IEEE bytes A B C D
// (A = sign and top exponent bits) become the VAX memory order B A' D C.
void util_iftovf(void* a, long n)
{
    unsigned char* w = static_cast<unsigned char*>(a);
    for (long i = 0; i < n; ++i, w += kWord) {
        if (IsZeroWord(w)) continue;
        const unsigned char A = w[0], B = w[1], C = w[2], D = w[3];
        w[0] = B;
        w[1] = static_cast<unsigned char>(A + kExponentStep);
        w[2] = D;
        w[3] = C;
    }
}

void util_vftoif(void* a, long n)
{
    unsigned char* w = static_cast<unsigned char*>(a);
    for (long i = 0; i < n; ++i, w += kWord) {
        if (IsZeroWord(w)) continue;
        const unsigned char B = w[0], A = w[1], D = w[2], C = w[3];
        w[0] = static_cast<unsigned char>(A - kExponentStep);
        w[1] = B;
        w[2] = C;
        w[3] = D;
    }
}
