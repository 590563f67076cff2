/*
 * Converts between a sensitivity in counts per ground unit and calib (nm per count) with calper.
 * The unit name, lower-cased and trimmed, selects a power of w from kUnits.
 * CalibDisplacementSensitivity multiplies by w that many times to get counts per metre.
 * CalibFromSensitivity checks its inputs and inverts that result into calib with calper = 1/f, and
 * CalibToSensitivity reverses the step.
 */
#include "formats/calibration.h"

#include <cctype>
#include <cmath>

namespace {

const double kTwoPi = 2 * 3.14159265358979323846;

struct UnitName {
    const char* pszName;  // lower case
    int nPower;           // of w
};

const UnitName kUnits[] = {
    {"m", 0}, {"m/s", 1}, {"m/s**2", 2}, {"m/s^2", 2}, {"m/s2", 2},
};

// Blanks are space, tab, CR and LF; an all-blank string gives "".
std::string LowerTrimmed(const std::string& str)
{
    std::size_t nBeg = str.find_first_not_of(" \t\r\n");
    if (nBeg == std::string::npos) return "";
    std::size_t nEnd = str.find_last_not_of(" \t\r\n");
    std::string strOut;
    for (std::size_t i = nBeg; i <= nEnd; ++i)
        strOut += static_cast<char>(std::tolower(static_cast<unsigned char>(str[i])));
    return strOut;
}

bool Positive(double d)
{
    return std::isfinite(d) && d > 0.0;
}

}  // namespace

int CalibGroundUnitPower(const std::string& strInputUnits)
{
    const std::string str = LowerTrimmed(strInputUnits);
    for (const UnitName& u : kUnits)
        if (str == u.pszName) return u.nPower;
    return kCalibNoGroundUnit;
}

bool CalibDisplacementSensitivity(double dValue, double dAtHz, const std::string& strInputUnits,
                                  double* pdPerM)
{
    const int nPower = CalibGroundUnitPower(strInputUnits);
    if (nPower == kCalibNoGroundUnit) return false;
    const double w = kTwoPi * dAtHz;
    double d = dValue;
    // Velocity example: 1000 counts per m/s at 1 Hz gives w ≈ 6.283 and d ≈ 6283 counts/m.
    // CalibFromSensitivity then gives calib ≈ 159155 nm/count and calper 1 s.
    for (int i = 0; i < nPower; ++i) d *= w;
    *pdPerM = d;
    return true;
}

bool CalibFromSensitivity(double dValue, double dHz, const std::string& strInputUnits, double* pdCalib,
                          double* pdCalper)
{
    double dPerM = 0;
    if (!Positive(dValue) || !Positive(dHz) ||
        !CalibDisplacementSensitivity(dValue, dHz, strInputUnits, &dPerM))
        return false;
    *pdCalib = kCalibNmPerM / dPerM;
    *pdCalper = 1.0 / dHz;
    return true;
}

bool CalibToSensitivity(double dCalib, double dCalper, double* pdPerM, double* pdHz)
{
    // Written as a negated comparison so that NaN is refused as well.
    if (!(dCalib > 0.0)) return false;
    *pdPerM = kCalibNmPerM / dCalib;
    *pdHz = dCalper > 0.0 ? 1.0 / dCalper : kCalibDefaultHz;
    return true;
}
