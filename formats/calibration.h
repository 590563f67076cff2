// The one place where a sensor's sensitivity and the file index's calib
// meet. calib is nanometres of ground displacement per count at the period
// calper (seconds); a sensitivity S (counts per input unit) at f Hz of a
// sensor whose input is displacement, velocity or acceleration corresponds
// to a displacement sensitivity of S, S*w or S*w*w counts per metre
// (w = 2*pi*f), taken as flat around f. The indexer turns StationXML into
// calib this way, and the gateway turns calib back into a sensitivity and
// checks an operator's StationXML against it.
//
// Unit names compare without regard to letter case ("M/S" is "m/s") and
// surrounding blanks. Accepted: m (displacement); m/s (velocity); m/s**2,
// m/s^2 and m/s2 (acceleration: all three spellings occur in real
// metadata and none can mean anything else). Any other unit (counts, V, Pa,
// nm/s, ...) has no calib.
//
// Thread-safety: pure functions; any thread.
#ifndef RR_FORMATS_CALIBRATION_H
#define RR_FORMATS_CALIBRATION_H

#include <string>

// Nanometres per metre: calib's length unit.
const double kCalibNmPerM = 1e9;
// Where calper is missing or not positive, a calib is said to hold at 1 Hz,
// inside the band of most short-period and broadband sensors.
const double kCalibDefaultHz = 1.0;

// What a sensitivity's input unit measures: the power of w that turns it
// into a displacement sensitivity (0, 1, 2), or kCalibNoGroundUnit.
const int kCalibNoGroundUnit = -1;
int CalibGroundUnitPower(const std::string& strInputUnits);

// dValue (counts per input unit) at dHz given as counts per metre of
// displacement at dAtHz, into *pdPerM. False (*pdPerM untouched) for a unit
// CalibGroundUnitPower does not know.
bool CalibDisplacementSensitivity(double dValue, double dAtHz, const std::string& strInputUnits,
                                  double* pdPerM);

// calib (nm/count) and calper (s) of a sensitivity dValue at dHz. False
// (outputs untouched) for an unknown unit, or a value or frequency that is
// not finite and above 0.
bool CalibFromSensitivity(double dValue, double dHz, const std::string& strInputUnits, double* pdCalib,
                          double* pdCalper);

// The reverse: counts per metre of displacement and the frequency (Hz) it
// holds at, from calib and calper (kCalibDefaultHz where calper is not above
// 0). False (outputs untouched) when calib is not above 0.
bool CalibToSensitivity(double dCalib, double dCalper, double* pdPerM, double* pdHz);

#endif
