// Steim-1 and Steim-2 data frames, decoded and (Steim-2) coded without a
// branch per sample: the hot paths of miniSEED held in place (the server's
// reads, the indexer's decode, the gateway's packing). libmseed stays the
// reference for every result: the same samples, the same refusals, the same
// frames (tests/formats/steim_test.cpp and the fuzz target fuzz_steim hold
// them to it). mseedrecord.h decides which frames come here, from headers
// it reads (the plain form ourselves, any other through libmseed).
//
// Frame layout (64 bytes, 16 words of 32 bits in the data's byte order):
//
//   word 0        16 two-bit codes ("nibbles"), word 0's own first; the
//                 code of word i sits at bits 31-2i .. 30-2i
//   words 1, 2    in a record's first frame: X0, the first sample, and Xn,
//                 the last (integration constants); elsewhere data words
//   words 3..15   data words: differences, as the code (and in Steim-2 the
//                 word's top two bits, "dnib") says
//
//   code  Steim-1          Steim-2 (dnib: top two bits of the word)
//   00    none             none
//   01    4 x 8 bits       4 x 8 bits
//   10    2 x 16 bits      01: 1 x 30, 10: 2 x 15, 11: 3 x 10, 00: refused
//   11    1 x 32 bits      00: 5 x 6, 01: 6 x 5, 10: 7 x 4, 11: refused
//
// The first difference of a record stands for the step from the record
// before; decoders put X0 in its place. Differences run from a word's high
// bits to its low ones, except where libmseed reads a word of frames not in
// big-endian order as bytes in memory order (the 8-bit differences, and
// Steim-1's 16-bit halves): ours does the same.
//
// Every function here is pure and may run on any thread.
#ifndef RR_FORMATS_STEIM_H
#define RR_FORMATS_STEIM_H

#include <cstdint>

// Bytes of a frame, and samples one Steim-2 frame holds at most (15 words
// of 7 differences): libmseed's packer sizes its calls by it.
const int kSteimFrameBytes = 64;
const int kSteim2FrameMaxSamples = 105;

// Samples a decoder may write past the count it is asked for: an output
// buffer holds nSamples + kSteimDecodeSlack values.
const int kSteimDecodeSlack = 8;

// Why a decode was refused (libmseed's words for each, mseedrecord.cpp).
enum class SteimFault {
    kNone,
    kNoFrames,        // the samples asked for cannot be read: no whole frame, or none asked
    kDnib00OfCode10,  // a Steim-2 word of code 10 with dnib 00
    kDnib11OfCode11,  // a Steim-2 word of code 11 with dnib 11
};

struct SteimDecoded {
    // Samples decoded, at most those asked for (fewer when the frames run
    // out); -1 when refused (eFault says why; the output holds nothing of
    // use); 0 when there are no bytes at all.
    int nSamples = 0;
    SteimFault eFault = SteimFault::kNone;
    int32_t nX0 = 0;  // the first frame's X0
    int32_t nXn = 0;  // the first frame's Xn; a decode whose last sample is
                      // not this one still stands (libmseed warns)
};

// Decodes nSamples samples of Steim-nVersion (1 or 2) frames at pFrames,
// nBytes of them (whole frames are read; a partial frame at the end is
// not), into pOut, which holds nSamples + kSteimDecodeSlack values.
// bBigEndian: the frames' words are big-endian (Steim's own order); false
// for the little-endian frames libmseed also reads. Stops at nSamples: no
// word past the last one needed is decoded, so a refused code there does
// not refuse the record, as in libmseed. Results as libmseed's
// msr_decode_steim1/2 with an output of nSamples values: 0 for nBytes <= 0,
// -1 (kNoFrames) for nSamples <= 0 or nBytes < 64.
SteimDecoded SteimDecode(int nVersion, const unsigned char* pFrames, int nBytes, int nSamples, int32_t* pOut,
                         bool bBigEndian);

// SteimDecode on the plain path every processor runs (the one taken
// without AVX2), for tests and benchmarks that hold each path to the same
// results.
SteimDecoded SteimDecodePortable(int nVersion, const unsigned char* pFrames, int nBytes, int nSamples,
                                 int32_t* pOut, bool bBigEndian);

// What SteimEncode2 reports besides the samples it packed.
const int kSteimEncodeRefused = -1;

// Codes samples pIn[0 .. nSamples-1] as Steim-2 into the nBytes at pOut
// (whole frames; the bytes past the last frame used are zeroed), the first
// difference nDiff0 (the step from the record before; 0 for a cold start),
// word order big-endian when bBigEndian. Packs as many samples as the
// frames hold and returns how many: the same count and the same bytes as
// libmseed's msr_encode_steim2 (and so msr_pack), which takes at each word
// the first of 7x4, 6x5, 5x6, 4x8, 3x10, 2x15, 1x30 that the next
// differences fit. Returns 0 for nSamples <= 0 (pOut untouched), and
// kSteimEncodeRefused when a difference that must be coded needs more than
// 30 bits (what is in pOut then is of no use). Fewer than 64 bytes pack
// nothing (0, the bytes zeroed; libmseed dereferences a null pointer there
// for big-endian frames on a little-endian host). Takes about 13 KB
// of stack for its working block.
int SteimEncode2(const int32_t* pIn, int nSamples, int32_t nDiff0, unsigned char* pOut, int nBytes,
                 bool bBigEndian);

// SteimEncode2 on the plain path, as SteimDecodePortable.
int SteimEncode2Portable(const int32_t* pIn, int nSamples, int32_t nDiff0, unsigned char* pOut, int nBytes,
                         bool bBigEndian);

#endif
