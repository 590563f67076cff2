#include "fdsn/FdsnEndSample.h"

#include <algorithm>
#include <cmath>

namespace {

const double kMicrosPerS = 1e6;
// Times are held within this many seconds of the epoch before they are
// counted in microseconds, so that no count overflows; every time the wire
// carries lies well inside.
const double kTimeBoundS = 1e12;

// The whole microsecond the wire would carry for dT: the seconds and their
// fraction apart, as the wire's encoder splits them, so that the product
// with a million is exact to far below one.
long long WholeMicros(double dT)
{
    double dBound = std::max(-kTimeBoundS, std::min(dT, kTimeBoundS));
    double dSec = std::floor(dBound);
    return static_cast<long long>(dSec) * static_cast<long long>(kMicrosPerS) +
           std::llround((dBound - dSec) * kMicrosPerS);
}

long long PeriodMicros(double dSpS)
{
    return std::llround(kMicrosPerS / dSpS);
}

// Of the nSamp samples from dTStart, the first whose time in whole
// microseconds is not below nUs (nSamp when none is), or with bThrough the
// first above it. nGuess is the estimate to start from.
int FirstSampleFrom(double dTStart, int nSamp, double dSpS, long long nUs, bool bThrough, double dGuess)
{
    auto inside = [&](int k) {
        long long nSampleUs = WholeMicros(dTStart + k / dSpS);
        return bThrough ? nSampleUs <= nUs : nSampleUs < nUs;
    };
    // The division gives the index to within a sample or two; the
    // microseconds settle it.
    int k = !(dGuess > 0.0) ? 0 : dGuess >= nSamp ? nSamp : static_cast<int>(dGuess);
    while (k > 0 && !inside(k - 1)) --k;
    while (k < nSamp && inside(k)) ++k;
    return k;
}

}  // namespace

double FdsnAskEnd(double dEnd, double dSpS)
{
    return dSpS > 0.0 ? dEnd + static_cast<double>(PeriodMicros(dSpS)) / kMicrosPerS : dEnd;
}

int FdsnSamplesToEnd(double dTStart, int nSamp, double dSpS, double dAskEnd)
{
    if (!(dSpS > 0.0)) return nSamp;
    if (nSamp <= 0) return 0;
    long long nEndUs = WholeMicros(dAskEnd) - PeriodMicros(dSpS);
    double dGuess = std::floor((static_cast<double>(nEndUs) / kMicrosPerS - dTStart) * dSpS) + 1.0;
    return FirstSampleFrom(dTStart, nSamp, dSpS, nEndUs, true, dGuess);
}

int FdsnSamplesBeforeStart(double dTStart, int nSamp, double dSpS, double dBeg)
{
    if (!(dSpS > 0.0) || nSamp <= 0) return 0;
    return FirstSampleFrom(dTStart, nSamp, dSpS, WholeMicros(dBeg), false,
                           std::ceil((dBeg - dTStart) * dSpS));
}
