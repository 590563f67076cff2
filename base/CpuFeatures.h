// What the processor running this program offers, for code that picks a
// vector path once at start. Safe to call from static constructors: the
// compiler's feature table is filled on the first call.
#ifndef RR_BASE_CPUFEATURES_H
#define RR_BASE_CPUFEATURES_H

inline bool util_cpu_has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#endif
