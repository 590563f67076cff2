// The end of a dataselect window. An FDSN window holds the samples with
// start <= t <= end; an xfer server's window leaves out a sample that falls
// on its end. So the gateway asks a server for one sample period more and
// cuts what lies past the end; the server's own rule stays as it is.
//
// Thread-safety: pure functions; any thread.
#ifndef RR_FDSN_FDSNENDSAMPLE_H
#define RR_FDSN_FDSNENDSAMPLE_H

#include "client/xferclient.h"

// A sample this close past the end is taken as on it: request times carry
// microseconds, and sample times are sums of periods.
const double kFdsnEndSlackS = 1e-6;

// The end to ask a server for: dEnd plus one sample period (dEnd itself for
// a rate that is not positive).
double FdsnAskEnd(double dEnd, double dSpS);

// How many of the nSamp samples from dTStart lie within the window whose end
// was asked as dAskEnd (by FdsnAskEnd with the same rate): 0..nSamp.
int FdsnSamplesToEnd(double dTStart, int nSamp, double dSpS, double dAskEnd);

#endif
