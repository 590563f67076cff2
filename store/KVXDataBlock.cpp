/*
 * Manages one block's owned sample array and converts time spans to sample counts. The copy
 * constructor and assignment give each block its own array through CopyDataArray, and copy nCounts
 * and the other fields themselves. The destructor and DeleteData free the array.
 */
#include "store/KVXDataBlock.h"

#include <climits>
#include <cstring>

int SamplesIn(double dSeconds, double dSpS)
{
    // Example: 0.999999 s at 100 sps gives (0.999999 + 0.000002) × 100 = 100.0001, so 100 samples
    // rather than 99.
    double d = (dSeconds + kTimeTolerance) * dSpS;
    // Only NaN compares unequal to itself.
    if (d != d) return 0;
    // Clamping comes before the cast, because converting an out-of-range double to int is
    // undefined.
    if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(d);
}

KVXDataBlock::KVXDataBlock() : pData(nullptr), dSpS(0.0), nCounts(0), dTBegin(0.0), dCalib(1.0), dCalper(1.0)
{
}

KVXDataBlock::KVXDataBlock(KVXDataBlock const& src)
    : pData(nullptr),
      dSpS(src.dSpS),
      nCounts(src.nCounts),
      dTBegin(src.dTBegin),
      dCalib(src.dCalib),
      dCalper(src.dCalper)
{
    if (src.pData) CopyDataArray(src);
}

KVXDataBlock& KVXDataBlock::operator=(KVXDataBlock const& src)
{
    // Without this check, the delete below would free src's own array before it is copied.
    if (this == &src) return *this;
    delete[] pData;
    pData = nullptr;
    if (src.pData) CopyDataArray(src);
    dSpS = src.dSpS;
    nCounts = src.nCounts;
    dTBegin = src.dTBegin;
    dCalib = src.dCalib;
    dCalper = src.dCalper;
    return *this;
}

KVXDataBlock::~KVXDataBlock()
{
    delete[] pData;
}

void KVXDataBlock::CopyDataArray(KVXDataBlock const& src)
{
    // A negative count allocates an empty array instead of asking for a negative size.
    int n = src.nCounts > 0 ? src.nCounts : 0;
    pData = new float[n];
    if (n > 0) memcpy(pData, src.pData, sizeof(float) * n);
}

void KVXDataBlock::DeleteData()
{
    delete[] pData;
    pData = nullptr;
    nCounts = 0;
    dSpS = 1.0;
    dTBegin = 0.0;
}

int KVXDataBlock::TimeIntersect(double a1, double a2, double b1, double b2, double* pBegin, double* pEnd)
{
    double dBegin;
    // Example: [0, 5] and [3, 8] take the second branch, giving begin 3 and end 5.
    if (b1 <= a1 && a1 <= b2)
        dBegin = a1;
    else if (a1 <= b1 && b1 <= a2)
        dBegin = b1;
    else
        return 0;
    *pBegin = dBegin;
    *pEnd = b2 > a2 ? a2 : b2;
    return 1;
}
