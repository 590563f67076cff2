// The difference codec's public unit: its paths, each one instance of the
// drivers (protocol/compress_drivers.h) compiled for its own target, and
// the choice among them by the processor's features. The code's layout is
// in protocol/compress_tables.h.
#include "protocol/compress.h"

#include "base/CpuFeatures.h"
#include "protocol/compress_avx512.h"
#include "protocol/compress_drivers.h"
#include "protocol/compress_tables.h"
#include "protocol/compress_word.h"

namespace {

// One coder and decoder for each sample width, built from the word
// operations Word, with the two-byte shuffles or without.
template <class Word, int kVec>
struct Portable {
    template <class S, long kMaxBytes>
    static long Code(char* out, const S* in, long n, long outsize)
    {
        return CodeFast<S, kMaxBytes, Word, kVec>(out, in, n, outsize);
    }
    template <class S, long kMaxBytes>
    static long Decode(S* out, const char* in, long n, long insize, long* used)
    {
        return DecodeAll<S, kMaxBytes, Word, kVec>(out, in, n, insize, used);
    }
};

#if defined(__x86_64__)
struct Shuffle {
    template <class S, long kMaxBytes>
    RR_SHUFFLE_TARGET static long Code(char* out, const S* in, long n, long outsize)
    {
        return CodeFast<S, kMaxBytes, WordShift, kSsse3>(out, in, n, outsize);
    }
    template <class S, long kMaxBytes>
    RR_SHUFFLE_TARGET static long Decode(S* out, const char* in, long n, long insize, long* used)
    {
        return DecodeAll<S, kMaxBytes, WordShift, kSsse3>(out, in, n, insize, used);
    }
};

struct Wide {
    template <class S, long kMaxBytes>
    RR_WIDE_TARGET static long Code(char* out, const S* in, long n, long outsize)
    {
        return CodeFast<S, kMaxBytes, WordBmi2, kAvx2>(out, in, n, outsize);
    }
    template <class S, long kMaxBytes>
    RR_WIDE_TARGET static long Decode(S* out, const char* in, long n, long insize, long* used)
    {
        return DecodeAll<S, kMaxBytes, WordBmi2, kAvx2>(out, in, n, insize, used);
    }
};

struct Compress {
    template <class S, long kMaxBytes>
    RR_COMPRESS_TARGET static long Code(char* out, const S* in, long n, long outsize)
    {
        return CodeFast<S, kMaxBytes, WordBmi2, kAvx512>(out, in, n, outsize);
    }
    template <class S, long kMaxBytes>
    RR_COMPRESS_TARGET static long Decode(S* out, const char* in, long n, long insize, long* used)
    {
        return DecodeWindows<S, kMaxBytes>(out, in, n, insize, used);
    }
};
#endif

// The four functions of a path, with the contract's handling of n <= 0
// and of a negative bound.
template <class Impl>
struct Entry {
    static long LComp(char* out, const int32_t* in, long n, long outsize)
    {
        if (n <= 0) return 0;
        return Impl::template Code<int32_t, UTIL_MAX_LCODE_BYTES>(out, in, n, outsize > 0 ? outsize : 0);
    }
    static long SComp(char* out, const int16_t* in, long n, long outsize)
    {
        if (n <= 0) return 0;
        return Impl::template Code<int16_t, UTIL_MAX_SCODE_BYTES>(out, in, n, outsize > 0 ? outsize : 0);
    }
    static long LDcmp(int32_t* out, const char* in, long n, long insize, long* used)
    {
        return Impl::template Decode<int32_t, UTIL_MAX_LCODE_BYTES>(out, in, n, insize, used);
    }
    static long SDcmp(int16_t* out, const char* in, long n, long insize, long* used)
    {
        return Impl::template Decode<int16_t, UTIL_MAX_SCODE_BYTES>(out, in, n, insize, used);
    }
    static constexpr util_codec_path Path(const char* name) { return {name, LComp, SComp, LDcmp, SDcmp}; }
};

// The paths this processor runs, portable first, best last. The AVX2 path
// reads and writes long values with pdep and pext, so it is taken only
// where they are fast; the AVX-512 path reads its long values the same way.
struct Paths {
    util_codec_path path[4];
    int count;
    Paths() : path(), count(0)
    {
        path[count++] = Entry<Portable<WordShift, kNoVec>>::Path("portable");
#if defined(__x86_64__)
        const CpuFeatures& cpu = util_cpu_features();
        if (!cpu.bSsse3) return;
        path[count++] = Entry<Shuffle>::Path("ssse3");
        if (!cpu.bAvx2 || !cpu.bFastBmi2) return;
        path[count++] = Entry<Wide>::Path("avx2+bmi2");
        if (cpu.bAvx512Vbmi2) path[count++] = Entry<Compress>::Path("avx512vbmi2");
#endif
    }
};

const Paths& Available()
{
    static const Paths paths;
    return paths;
}

const util_codec_path& Best()
{
    static const util_codec_path& best = Available().path[Available().count - 1];
    return best;
}

}  // namespace

const util_codec_path* util_codec_paths(int* count)
{
    *count = Available().count;
    return Available().path;
}

long util_lcomp(char* out, const int32_t* in, long n, long outsize)
{
    return Best().lcomp(out, in, n, outsize);
}

long util_scomp(char* out, const int16_t* in, long n, long outsize)
{
    return Best().scomp(out, in, n, outsize);
}

long util_ldcmp(int32_t* out, const char* in, long n, long insize, long* used)
{
    return Best().ldcmp(out, in, n, insize, used);
}

long util_sdcmp(int16_t* out, const char* in, long n, long insize, long* used)
{
    return Best().sdcmp(out, in, n, insize, used);
}
