// The edges of a dataselect window. An FDSN window holds the samples with
// start <= t <= end. An xfer server's window begins with the sample at or
// before its start and leaves out a sample that falls on its end. So the
// gateway asks a server for one sample period more and cuts what lies before
// the start and past the end; the server's own rule stays as it is.
//
// Times are compared in whole microseconds, rounded as the wire carries
// them: a sample within half a microsecond of an edge is on it (sample times
// are sums of periods, and a request's times carry microseconds), one a whole
// microsecond outside is cut. Half a microsecond is far below any period
// served (1,000 sps is 1,000 microseconds a sample), so the rounding never
// takes in a sample that truly lies outside.
//
// Thread-safety: pure functions; any thread.
#ifndef RR_FDSN_FDSNENDSAMPLE_H
#define RR_FDSN_FDSNENDSAMPLE_H

#include "client/xferclient.h"

// The end to ask a server for: dEnd plus one sample period in whole
// microseconds (dEnd itself for a rate that is not positive), so that the
// end comes back from the wire exactly.
double FdsnAskEnd(double dEnd, double dSpS);

// How many of the nSamp samples from dTStart (at dTStart + k / dSpS) lie at
// or before the end of the window whose end was asked as dAskEnd (by
// FdsnAskEnd with the same rate): 0..nSamp; nSamp for a rate that is not
// positive.
int FdsnSamplesToEnd(double dTStart, int nSamp, double dSpS, double dAskEnd);

// How many of the nSamp samples from dTStart lie before the window's start
// dBeg: 0..nSamp; 0 for a rate that is not positive.
int FdsnSamplesBeforeStart(double dTStart, int nSamp, double dSpS, double dBeg);

#endif
