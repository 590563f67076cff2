// What the processor running this program offers, for code that picks a
// vector path: the one list of the features any path of the project is
// chosen by, so that every caller decides by the same rules.
//
// Thread-safety: util_cpu_features() may be called from any thread and
// from static constructors; the list is worked out once, on the first call,
// and never changes.
#ifndef RR_BASE_CPUFEATURES_H
#define RR_BASE_CPUFEATURES_H

struct CpuFeatures {
    bool bSsse3;        // SSSE3's byte shuffles
    bool bAvx2;         // AVX2's 256-bit integer registers
    bool bFastBmi2;     // BMI2, with pdep and pext as fast as a shift
    bool bAvx512Vbmi2;  // AVX-512 F and BW with its byte fields (VBMI) and byte compress (VBMI2)
};

// The features of this processor, as util_cpu_features() keeps them.
inline CpuFeatures util_cpu_probe()
{
    CpuFeatures f{};
#if defined(__x86_64__)
    // The compiler's feature table is filled here, not by its own static
    // constructor, which may run after those of the units that ask.
    __builtin_cpu_init();
    f.bSsse3 = __builtin_cpu_supports("ssse3");
    f.bAvx2 = __builtin_cpu_supports("avx2");
    // The first two generations of one maker's cores run pdep and pext in
    // microcode, far slower than the shifts they replace.
    f.bFastBmi2 =
        __builtin_cpu_supports("bmi2") && !__builtin_cpu_is("znver1") && !__builtin_cpu_is("znver2");
    f.bAvx512Vbmi2 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                     __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
#endif
    return f;
}

// The features of this processor; all false on processors other than x86-64.
// The returned list lives as long as the program (one copy for all units).
inline const CpuFeatures& util_cpu_features()
{
    static const CpuFeatures features = util_cpu_probe();
    return features;
}

#endif
