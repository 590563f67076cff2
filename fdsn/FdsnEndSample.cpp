#include "fdsn/FdsnEndSample.h"

#include <cmath>

double FdsnAskEnd(double dEnd, double dSpS)
{
    return dSpS > 0.0 ? dEnd + 1.0 / dSpS : dEnd;
}

int FdsnSamplesToEnd(double dTStart, int nSamp, double dSpS, double dAskEnd)
{
    if (!(dSpS > 0.0)) return nSamp;
    double dEnd = dAskEnd - 1.0 / dSpS;
    // Samples at dTStart + k / dSpS for k = 0 .. nSamp - 1; keep those with t <= dEnd.
    double dLast = std::floor((dEnd + kFdsnEndSlackS - dTStart) * dSpS);
    if (dLast < 0.0) return 0;
    return dLast + 1.0 < nSamp ? static_cast<int>(dLast) + 1 : nSamp;
}
