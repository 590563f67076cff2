// Test helpers: big-endian byte vectors written independently of the
// protocol's own helpers, so a fault there cannot hide in both.
#ifndef RR_TESTS_PROTOCOL_BYTES_H
#define RR_TESTS_PROTOCOL_BYTES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

inline void Put16(Bytes& b, uint32_t v)
{
    b.push_back((v >> 8) & 0xFF);
    b.push_back(v & 0xFF);
}
inline void Put32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back((v >> s) & 0xFF);
}
// An 8-byte name field, zero-padded.
inline void PutName(Bytes& b, const std::string& s)
{
    for (size_t i = 0; i < 8; ++i) b.push_back(i < s.size() ? s[i] : 0);
}
inline uint32_t Get16(const void* p)
{
    const unsigned char* u = static_cast<const unsigned char*>(p);
    return (u[0] << 8) | u[1];
}
inline int32_t Get32(const void* p)
{
    const unsigned char* u = static_cast<const unsigned char*>(p);
    return static_cast<int32_t>((uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) |
                                u[3]);
}
inline char* Chars(Bytes& b)
{
    return reinterpret_cast<char*>(b.data());
}

#endif  // RR_TESTS_PROTOCOL_BYTES_H
