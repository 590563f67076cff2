// Byte order of sample data and the VAX F_floating conversion.
//
// The byte-order code is what the bytes 76 54 32 10, stored at increasing
// addresses, read as one native 32-bit integer: 0x10325476 on a
// little-endian host, 0x76543210 on a big-endian one. Two hosts have equal
// codes exactly when their byte orders agree.
//
// Thread-safety: pure functions on the caller's arrays; any thread.
#ifndef RR_PROTOCOL_SWAP_H
#define RR_PROTOCOL_SWAP_H

#include <cstdint>

constexpr int32_t UTIL_ORDER_LITTLE = 0x10325476;
constexpr int32_t UTIL_ORDER_BIG = 0x76543210;

// The byte-order code of this host.
int32_t util_order();

// v with its four bytes reversed.
uint32_t lswap(uint32_t v);

// Swap the two bytes of each of n 16-bit words, or reverse the four bytes
// of each of n 32-bit words, in place at a (any alignment). n <= 0 does
// nothing.
void util_sswap(void* a, long n);
void util_lswap(void* a, long n);

// Kept as part of the library; no caller in the programs.
// Convert n IEEE singles stored big-endian (sign byte first) at a into VAX
// F_floating in VAX memory order, in place, and back. The exponent moves by
// 2 in the top byte with wrap-around and no range check; all-zero words
// stay zero; the reverse conversion restores any input bytes.
void util_iftovf(void* a, long n);
void util_vftoif(void* a, long n);

#endif  // RR_PROTOCOL_SWAP_H
