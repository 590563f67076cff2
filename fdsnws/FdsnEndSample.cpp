#include "fdsnws/FdsnEndSample.h"

#include <cmath>

double FdsnAskEnd(double dEnd, double dSpS)
{
    return dSpS > 0.0 ? dEnd + 1.0 / dSpS : dEnd;
}

bool FdsnCutPastEnd(XferPacket* pPkt, double dSpS, double dAskEnd)
{
    if (!(dSpS > 0.0)) return pPkt->nSamp > 0;
    double dEnd = dAskEnd - 1.0 / dSpS;
    // Samples at dTStart + k / dSpS for k = 0 .. nSamp - 1; keep those with t <= dEnd.
    double dLast = std::floor((dEnd + kFdsnEndSlackS - pPkt->dTStart) * dSpS);
    if (dLast < 0.0) return false;
    if (dLast + 1.0 < pPkt->nSamp) {
        pPkt->nSamp = static_cast<int>(dLast) + 1;
        pPkt->arSamples.resize(pPkt->nSamp);
    }
    return pPkt->nSamp > 0;
}
