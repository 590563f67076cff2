// The difference codec's code layout in numbers, the vector levels its
// paths are built for, and the lookup tables of the vector steps.
//
// Private to protocol/compress.cpp, the one unit that includes it (through
// the other compress_*.h): everything here sits in an anonymous namespace,
// so the unit keeps its one copy and the compiler sees every caller.
#ifndef RR_PROTOCOL_COMPRESS_TABLES_H
#define RR_PROTOCOL_COMPRESS_TABLES_H

#include <cstdint>

#if defined(__x86_64__)
// GCC 12 takes the AVX-512 header's deliberately undefined registers for
// uninitialized ones.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Both widths share one coder: samples of type S are differenced in S
// (wrapping through uint32_t, which the conversion back to S truncates).
//
// Each value v is coded from z = (|v| << 1) | sign, which fits 32 bits for
// every value that has a code. The code of v is then z written 7 bits to
// a byte, low bits first, bit 7 set on every byte but the last:
//
//   z bits  0- 6  -> byte 0 (bit 0 the sign, bits 1-6 the lowest of |v|)
//   z bits  7-13  -> byte 1
//   z bits 14-20  -> byte 2
//   z bits 21-27  -> byte 3
//   z bits 28-31  -> byte 4
//
// so the length follows from z's bit width alone, and one value is one
// 8-byte store of z spread over 5 bytes, the pointer advanced by the length.
// Where every z of 16 values is below 128 (every |v| < 64, most packets of a
// quiet station) the 16 bytes are z itself, narrowed with vector packs.

namespace {

constexpr unsigned kMore = 0x80;    // bit 7: another byte of this value follows
constexpr unsigned kSign = 0x01;    // bit 0 of the first byte: value is negative
constexpr unsigned kFirstBits = 6;  // magnitude bits in the first byte
constexpr unsigned kNextBits = 7;   // magnitude bits in each later byte
constexpr uint32_t kOneByteLimit = 1u << kFirstBits;

constexpr long kGroup = 16;                             // values the one-byte path takes at once
constexpr long kChunk = 256;                            // values whose z is worked out ahead
constexpr long kWord = 8;                               // bytes of the one store or load per value
constexpr uint64_t kSevenBits = 0x7F7F7F7F7Full;        // the 7 code bits of 5 bytes
constexpr uint64_t kMoreBits = 0x8080808080ull;         // bit 7 of 5 bytes
constexpr uint32_t kOneByteZ = 1u << (kFirstBits + 1);  // z below this: a one-byte code

// The vector instructions beyond SSE2 each path is compiled for. Only the
// functions that carry one of these attributes may use those instructions,
// and a path's entry points carry its own, so that the always-inline steps
// below them are compiled for it too; the processor features that select
// a path at run time are base/CpuFeatures.h's.
#if defined(__x86_64__)
#define RR_SHUFFLE_TARGET __attribute__((target("ssse3")))
#define RR_WIDE_TARGET __attribute__((target("avx2,bmi2")))
#define RR_COMPRESS_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,lzcnt,popcnt")))
#endif

// The vector instructions a path may use beyond SSE2: none, SSSE3's
// shuffles, AVX2's (with BMI2) 256-bit registers as well, or AVX-512's
// byte compress and byte fields (VBMI2, VBMI) too.
constexpr int kNoVec = 0, kSsse3 = 1, kAvx2 = 2, kAvx512 = 3;
constexpr long kWindow = 64;  // bytes of an AVX-512 register: code bytes a decoding window reads

constexpr long kHalf = 8;                              // codes or values of one shuffle
constexpr uint32_t kTwoByteZ = 1u << (2 * kNextBits);  // z below this: a code of at most two bytes
constexpr unsigned char kNoByte = 0x80;                // a shuffle index that gives a zero byte

// The coder's: by the 8 bits that mark which of 8 codes take two bytes
// (bit j: code j), the lane bytes that make up the closed-up code, and its
// length.
struct PackTable {
    unsigned char pick[256][16];
    unsigned char len[256];
    constexpr PackTable() : pick(), len()
    {
        for (int twos = 0; twos < 256; ++twos) {
            int o = 0;
            for (int j = 0; j < kHalf; ++j) {
                pick[twos][o++] = static_cast<unsigned char>(2 * j);
                if (twos >> j & 1) pick[twos][o++] = static_cast<unsigned char>(2 * j + 1);
            }
            len[twos] = static_cast<unsigned char>(o);
            while (o < 16) pick[twos][o++] = kNoByte;
        }
    }
};
constexpr PackTable kPack;

// The decoder's: 16 code bytes whose values take at most two bytes each are
// read as two windows, bytes 0-7 and bytes 8-15 (with byte 7 when a value
// starts there). A window's key is the bit-7 marks of its bytes (for the
// second, byte 7's mark is bit 0); its entry gives, for each value that ends
// in the window, the two code bytes that go into its lane (the second
// kNoByte for a one-byte value), and the count of those values. A value
// whose last byte lies past the window is left to the next.
struct UnpackTable {
    unsigned char pick[513][16];  // the last: no values, for a block read only to byte 7
    unsigned char count[513];
    constexpr UnpackTable(int first, int keys) : pick(), count()
    {
        const int stop = first == 0 ? kHalf : 2 * kHalf;  // byte after the window
        for (int key = 0; key < keys; ++key) {
            int s = first, lane = 0;
            const int base = first == 0 ? 0 : kHalf - 1;  // the byte of key bit 0
            if (first != 0 && !(key & 1)) s = kHalf;      // nothing carried over from byte 7
            while (s < stop) {
                const bool more = key >> (s - base) & 1;
                if (more && s + 1 >= stop) break;  // ends past the window
                pick[key][2 * lane] = static_cast<unsigned char>(s);
                pick[key][2 * lane + 1] = more ? static_cast<unsigned char>(s + 1) : kNoByte;
                s += more ? 2 : 1;
                ++lane;
            }
            count[key] = static_cast<unsigned char>(lane);
            for (int b = 2 * lane; b < 16; ++b) pick[key][b] = kNoByte;
        }
        for (int b = 0; b < 16; ++b) pick[keys][b] = kNoByte;
    }
};
constexpr UnpackTable kUnpackLow(0, 256);
constexpr UnpackTable kUnpackHigh(kHalf - 1, 512);
constexpr unsigned kNoHighWindow = 512;

// The decoder's for 32-bit samples, where values of three bytes are common
// (a large quake): 16 code bytes whose values take at most three bytes each
// are read as two windows of 8 bytes, the second starting where the first's
// last value ends. A window's key is its end marks (bit j: byte j has bit 7
// clear); its entry spreads each value that ends in the window into a
// 32-bit lane, low byte first (lanes 0-3 in bytes 0-15 of the entry, 4-7 in
// bytes 16-31), and gives the count of those values.
constexpr long kThreeBytes = 3;
struct ThreesTable {
    unsigned char pick[256][32];
    unsigned char count[256];
    constexpr ThreesTable() : pick(), count()
    {
        for (int key = 0; key < 256; ++key) {
            int start = 0, lane = 0;
            for (int j = 0; j < kHalf; ++j) {
                if (!(key >> j & 1)) continue;
                for (int b = 0; b < 4; ++b)
                    pick[key][4 * lane + b] =
                        b < kThreeBytes && start + b <= j ? static_cast<unsigned char>(start + b) : kNoByte;
                start = j + 1;
                ++lane;
            }
            count[key] = static_cast<unsigned char>(lane);
            for (int b = 4 * lane; b < 32; ++b) pick[key][b] = kNoByte;
        }
    }
};
constexpr ThreesTable kThrees;

// Bytes of a code, and its bit-7 marks, by the count of leading zero bits
// of z | 1 (0 to 31).
struct LengthTable {
    unsigned char len[32];
    uint64_t more[32];
    constexpr LengthTable() : len(), more()
    {
        for (int lz = 0; lz < 32; ++lz) {
            const int bits = 32 - lz;
            len[lz] = static_cast<unsigned char>((bits + kNextBits - 1) / kNextBits);
            more[lz] = kMoreBits & ((uint64_t{1} << (8 * (len[lz] - 1))) - 1);
        }
    }
};
constexpr LengthTable kLength;

}  // namespace

#endif  // RR_PROTOCOL_COMPRESS_TABLES_H
