#include "fdsn/FdsnSensitivity.h"

#include "formats/calibration.h"

// The formula lives once, beside its forward form (formats/calibration.h).
bool FdsnSensitivityOfCalib(double dCalib, double dCalper, FdsnSensitivity* pOut)
{
    return CalibToSensitivity(dCalib, dCalper, &pOut->dValue, &pOut->dFrequencyHz);
}

bool FdsnSensitivityOf(const XferChannel& chn, FdsnSensitivity* pOut)
{
    return FdsnSensitivityOfCalib(chn.dCalib, chn.dCalper, pOut);
}
