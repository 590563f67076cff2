// The difference decoders on arbitrary code: they must stay inside the
// input, whatever they accept must code and decode back to itself, and
// every implementation the processor runs must agree with the portable one.
// The first input byte picks the width (bit 0) and the sample count (the
// other bits, plus one).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "protocol/compress.h"

namespace {

template <class S>
void Check(const char* code, long size, long n, long (*dcmp)(S*, const char*, long, long, long*),
           long (*comp)(char*, const S*, long, long), long maxBytes, std::vector<S>* pOut, long* pUsed)
{
    std::vector<S>& out = *pOut;
    out.assign(n, 0);
    long& used = *pUsed;
    const long last = dcmp(out.data(), code, n, size, &used);
    if (used < 0) return;
    if (used > size || last != static_cast<long>(out[n - 1])) abort();
    std::vector<char> again(n * maxBytes);
    const long r = comp(again.data(), out.data(), n, again.size());
    if (r < 0) return;  // a sample or step of the most negative value has no code
    std::vector<S> back(n);
    long used2 = 0;
    dcmp(back.data(), again.data(), n, r, &used2);
    if (used2 != r || back != out) abort();
}

// Every path the processor runs must take the same code the same way.
template <class S>
void CheckPaths(const char* code, long size, long n, long maxBytes)
{
    int count = 0;
    const util_codec_path* paths = util_codec_paths(&count);
    std::vector<S> first, out;
    long usedFirst = 0, used = 0;
    for (int k = 0; k < count; ++k) {
        if constexpr (sizeof(S) == sizeof(int16_t))
            Check<S>(code, size, n, paths[k].sdcmp, paths[k].scomp, maxBytes, &out, &used);
        else
            Check<S>(code, size, n, paths[k].ldcmp, paths[k].lcomp, maxBytes, &out, &used);
        if (k == 0) {
            first.swap(out);
            usedFirst = used;
        } else if (used != usedFirst || (used >= 0 && out != first)) {
            abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool bShort = data[0] & 1;
    const long n = 1 + (data[0] >> 1);
    // Exactly the code's bytes, so that a read one past them is caught.
    std::unique_ptr<char[]> code(new char[size - 1]);
    if (size > 1) memcpy(code.get(), data + 1, size - 1);
    if (bShort)
        CheckPaths<int16_t>(code.get(), size - 1, n, UTIL_MAX_SCODE_BYTES);
    else
        CheckPaths<int32_t>(code.get(), size - 1, n, UTIL_MAX_LCODE_BYTES);
    return 0;
}
