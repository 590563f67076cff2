#include "fdsn/FdsnSensitivity.h"

namespace {

const double kNmPerM = 1e9;

}  // namespace

bool FdsnSensitivityOf(const XferChannel& chn, FdsnSensitivity* pOut)
{
    if (!(chn.dCalib > 0.0)) return false;
    pOut->dValue = kNmPerM / chn.dCalib;
    pOut->dFrequencyHz = chn.dCalper > 0.0 ? 1.0 / chn.dCalper : kFdsnDefaultSensitivityHz;
    return true;
}
