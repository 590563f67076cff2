#include "fdsn/FdsnSensitivity.h"

namespace {

const double kNmPerM = 1e9;

}  // namespace

bool FdsnSensitivityOfCalib(double dCalib, double dCalper, FdsnSensitivity* pOut)
{
    if (!(dCalib > 0.0)) return false;
    pOut->dValue = kNmPerM / dCalib;
    pOut->dFrequencyHz = dCalper > 0.0 ? 1.0 / dCalper : kFdsnDefaultSensitivityHz;
    return true;
}

bool FdsnSensitivityOf(const XferChannel& chn, FdsnSensitivity* pOut)
{
    return FdsnSensitivityOfCalib(chn.dCalib, chn.dCalper, pOut);
}
