// libmseed's own Steim coder and decoders, the reference ours is held to
// (formats/steim.h). libmseed 2.19 exports them without declaring them in
// its header; these are their signatures in its unpackdata.h and packdata.h.
// swapflag: 1 when the frames' byte order is not the host's.
#ifndef RR_TESTS_SUPPORT_STEIMREFERENCE_H
#define RR_TESTS_SUPPORT_STEIMREFERENCE_H

#include <cstdint>

extern "C" {
int msr_decode_steim1(int32_t* input, int inputlength, int samplecount, int32_t* output, int outputlength,
                      char* srcname, int swapflag);
int msr_decode_steim2(int32_t* input, int inputlength, int samplecount, int32_t* output, int outputlength,
                      char* srcname, int swapflag);
int msr_encode_steim2(int32_t* input, int samplecount, int32_t* output, int outputlength, int32_t diff0,
                      char* srcname, int swapflag);
}

// libmseed's swapflag for frames whose words are big-endian or not.
inline int SteimSwapFlag(bool bBigEndian)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return bBigEndian ? 1 : 0;
#else
    return bBigEndian ? 0 : 1;
#endif
}

#endif
