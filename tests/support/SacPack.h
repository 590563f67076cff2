// SAC files of known samples, for tests that need archive files of the kind.
#ifndef RR_TESTS_SUPPORT_SACPACK_H
#define RR_TESTS_SUPPORT_SACPACK_H

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "formats/sacheader.h"

// The bytes of a SAC file: hdr, then arValues as 32-bit floats, in the
// host's byte order or (bSwap) the other one.
inline std::string PackSac(const SacHeader& hdr, const std::vector<float>& arValues, bool bSwap)
{
    std::string str(kSacHeaderBytes, '\0');
    SacEncode(hdr, bSwap, &str[0]);
    for (float f : arValues) {
        char ar[4];
        std::memcpy(ar, &f, 4);
        if (bSwap) std::swap(ar[0], ar[3]), std::swap(ar[1], ar[2]);
        str.append(ar, 4);
    }
    return str;
}

#endif
