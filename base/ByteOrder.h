// Fixed byte orders in memory buffers: the one place where bytes of a file or
// a record become integers and back. Each helper shifts byte by byte, so it
// works at any alignment and on a host of either order; none casts a buffer
// pointer to a wider type. The wire's own header fields (big-endian) and the
// announced order of sample data are the protocol's (protocol/swap.h).
//
// Thread-safety: pure functions; any thread.
#ifndef RR_BASE_BYTEORDER_H
#define RR_BASE_BYTEORDER_H

#include <cstdint>
#include <cstring>

// The low nBytes (1..4) bytes of u at p, least significant first.
inline void PutLE(unsigned char* p, uint32_t u, int nBytes)
{
    for (int i = 0; i < nBytes; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

// The low nBytes (1..4) bytes of u at p, most significant first.
inline void PutBE(unsigned char* p, uint32_t u, int nBytes)
{
    for (int i = 0; i < nBytes; ++i) p[i] = static_cast<unsigned char>(u >> (8 * (nBytes - 1 - i)));
}

// nBytes (1..4) bytes at p, least significant first, zero-extended.
inline uint32_t GetLE(const unsigned char* p, int nBytes)
{
    uint32_t u = 0;
    for (int i = nBytes - 1; i >= 0; --i) u = (u << 8) | p[i];
    return u;
}

// nBytes (1..4) bytes at p, most significant first, zero-extended.
inline uint32_t GetBE(const unsigned char* p, int nBytes)
{
    uint32_t u = 0;
    for (int i = 0; i < nBytes; ++i) u = (u << 8) | p[i];
    return u;
}

// u with its four bytes reversed.
inline uint32_t Swap32(uint32_t u)
{
    return (u >> 24) | ((u >> 8) & 0xff00u) | ((u << 8) & 0xff0000u) | (u << 24);
}

// The bit patterns of an IEEE single and back, without aliasing.
inline uint32_t FloatBits(float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}
inline float BitsFloat(uint32_t u)
{
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

#endif
