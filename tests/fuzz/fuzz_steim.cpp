// Our Steim decoders and coder (formats/steim.h) against libmseed's on
// arbitrary bytes: the same frames and count fed to both decoders must give
// the same return, the same samples and the same refusal; the same samples
// fed to both coders must give the same count or refusal and the same
// bytes. Any difference aborts. Both of our paths (the one this processor
// takes and the plain one) are held to libmseed.
//
// Input layout:
//   byte 0       bit 0: Steim-2 (else Steim-1); bit 1: big-endian words
//   bytes 1-2    the sample count asked for (big-endian)
//   byte 3       bytes dropped from the end of the frames (partial frames),
//                and for the coder the output's frames (low 4 bits + 1)
//   bytes 4..    the frames; for the coder, int32 samples (host order),
//                the first of them standing as the first difference
#include <libmseed.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/steim.h"
#include "tests/support/SteimReference.h"

namespace {

const size_t kHeadBytes = 4;

std::string& LastMessage()
{
    static std::string str;
    return str;
}

void Keep(char* psz)
{
    LastMessage() = psz;
}

void Check(bool b)
{
    if (!b) abort();
}

struct Input {
    int nVersion;
    bool bBig;
    int nSamples;
    int nDrop;
    std::vector<int32_t> arWords;  // the bytes after the head, in 32-bit words
    int nBytes;                    // bytes of them
};

// Our decoder against libmseed's, on one path.
void DecodeBoth(const Input& in, bool bPortable)
{
    int nBytes = in.nBytes - in.nDrop;
    std::vector<int32_t> arLib(in.nSamples + 1), arOurs(in.nSamples + kSteimDecodeSlack);
    char szSrc[] = "fuzz";
    LastMessage().clear();
    int32_t* pIn = const_cast<int32_t*>(in.arWords.data());
    int nLib = in.nVersion == 1 ? msr_decode_steim1(pIn, nBytes, in.nSamples, arLib.data(), in.nSamples * 4,
                                                    szSrc, SteimSwapFlag(in.bBig))
                                : msr_decode_steim2(pIn, nBytes, in.nSamples, arLib.data(), in.nSamples * 4,
                                                    szSrc, SteimSwapFlag(in.bBig));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in.arWords.data());
    SteimDecoded d = bPortable
                         ? SteimDecodePortable(in.nVersion, p, nBytes, in.nSamples, arOurs.data(), in.bBig)
                         : SteimDecode(in.nVersion, p, nBytes, in.nSamples, arOurs.data(), in.bBig);
    Check(d.nSamples == nLib);
    if (nLib > 0) Check(std::memcmp(arOurs.data(), arLib.data(), sizeof(int32_t) * nLib) == 0);
    if (d.eFault == SteimFault::kDnib00OfCode10) Check(LastMessage().find("dnib=00") != std::string::npos);
    if (d.eFault == SteimFault::kDnib11OfCode11) Check(LastMessage().find("dnib=11") != std::string::npos);
}

// Our coder against libmseed's, on one path.
void EncodeBoth(const Input& in, bool bPortable)
{
    if (in.arWords.empty()) return;
    int32_t nDiff0 = in.arWords[0];
    std::vector<int32_t> arSamples(in.arWords.begin() + 1, in.arWords.end());
    arSamples.push_back(0);  // a valid pointer when there is none
    int n = static_cast<int>(in.arWords.size()) - 1;
    int nOutBytes = kSteimFrameBytes * (1 + (in.nDrop & 15));
    std::vector<int32_t> arLib(nOutBytes / 4, 0x5A5A5A5A);
    std::vector<unsigned char> arOurs(nOutBytes, 0x5A);
    char szSrc[] = "fuzz";
    int nLib = msr_encode_steim2(arSamples.data(), n, arLib.data(), nOutBytes, nDiff0, szSrc,
                                 SteimSwapFlag(in.bBig));
    int nOurs = bPortable
                    ? SteimEncode2Portable(arSamples.data(), n, nDiff0, arOurs.data(), nOutBytes, in.bBig)
                    : SteimEncode2(arSamples.data(), n, nDiff0, arOurs.data(), nOutBytes, in.bBig);
    Check(nOurs == nLib);
    if (nLib >= 0) Check(std::memcmp(arOurs.data(), arLib.data(), nOutBytes) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool bQuiet = [] {
        ms_loginit(Keep, nullptr, Keep, nullptr);
        return true;
    }();
    (void)bQuiet;
    if (size < kHeadBytes) return 0;
    Input in;
    in.nVersion = (data[0] & 1) ? 2 : 1;
    in.bBig = (data[0] & 2) != 0;
    in.nSamples = data[1] << 8 | data[2];
    in.nBytes = static_cast<int>(size - kHeadBytes);
    in.nDrop = data[3] < in.nBytes ? data[3] : in.nBytes;
    in.arWords.assign((in.nBytes + 3) / 4, 0);
    if (in.nBytes > 0) std::memcpy(in.arWords.data(), data + kHeadBytes, in.nBytes);  // data() may be null
    in.arWords.resize(in.nBytes / 4);
    for (bool bPortable : {false, true}) {
        DecodeBoth(in, bPortable);
        EncodeBoth(in, bPortable);
    }
    return 0;
}
