// Small blocks for the block tests.
#ifndef RR_TESTS_STORE_BLOCKS_H
#define RR_TESTS_STORE_BLOCKS_H

#include <vector>

#include "store/KVXDataBlock.h"

// A block holding the given samples; the calibration is set so that tests
// can see whether an operation carries it over.
inline KVXDataBlock MakeBlock(double dTBegin, double dSpS, std::vector<float> samples, double dCalib = 1.0)
{
    KVXDataBlock b;
    b.dTBegin = dTBegin;
    b.dSpS = dSpS;
    b.nCounts = static_cast<int>(samples.size());
    b.pData = new float[samples.size()];
    for (size_t i = 0; i < samples.size(); i++) b.pData[i] = samples[i];
    b.dCalib = b.dCalper = dCalib;
    return b;
}

// Samples fFirst, fFirst + 1, ...: with fFirst 0 a sample's value is its index.
inline KVXDataBlock Ramp(double dTBegin, double dSpS, int n, float fFirst = 0, double dCalib = 1.0)
{
    std::vector<float> v(n);
    for (int i = 0; i < n; i++) v[i] = fFirst + static_cast<float>(i);
    return MakeBlock(dTBegin, dSpS, v, dCalib);
}

inline std::vector<float> Samples(const KVXDataBlock& b)
{
    return std::vector<float>(b.pData, b.pData + b.nCounts);
}

#endif
