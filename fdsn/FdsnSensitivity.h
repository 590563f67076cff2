// A channel's overall sensitivity as the servers' calibration gives it:
// calib is nanometres of ground displacement per count at period calper, so
// the sensitivity is 10^9 / calib counts per metre at 1 / calper Hz (1 Hz
// where calper is missing or not positive). The station replies serve it and
// the start-up check compares the operator's StationXML with it, so both
// read it here; the formula itself is formats/calibration.h's, beside the
// one that turns a StationXML sensitivity into calib.
//
// Thread-safety: pure function; any thread.
#ifndef RR_FDSN_FDSNSENSITIVITY_H
#define RR_FDSN_FDSNSENSITIVITY_H

#include "client/xferclient.h"

struct FdsnSensitivity {
    double dValue;        // counts per metre
    double dFrequencyHz;  // where the value holds
};

// Fills *pOut from dCalib (nm per count) at dCalper (seconds); false (and
// *pOut untouched) when dCalib is not above 0.
bool FdsnSensitivityOfCalib(double dCalib, double dCalper, FdsnSensitivity* pOut);
// The same for a channel of a configuration reply.
bool FdsnSensitivityOf(const XferChannel& chn, FdsnSensitivity* pOut);

#endif
