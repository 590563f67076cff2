// Which channels of a server's configuration a request selects.
//
// Thread-safety: pure functions on the caller's values; any thread.
#ifndef RR_FDSNWS_FDSNPICK_H
#define RR_FDSNWS_FDSNPICK_H

#include <string>
#include <vector>

#include "client/xferclient.h"
#include "fdsnws/FdsnQuery.h"

// One selected channel: indexes into the configuration and, for dataselect,
// the part of the selection's window that the channel's data span covers.
struct FdsnPick {
    int nSta;     // index into XferConfig::arStas
    int nChn;     // index into that station's arChans
    double dBeg;  // epoch seconds UTC
    double dEnd;  // epoch seconds UTC
};

// True when the channel holds data (the server sends 0..0 for none).
bool FdsnHasData(const XferChannel& chn);

// Channels with data whose span meets a selection's window, in
// configuration order, one pick per (channel, selection); picks of the same
// channel whose windows overlap or touch are joined. strNet is the gateway's
// network code; the location code is always empty.
std::vector<FdsnPick> FdsnPickData(const CFdsnQuery& q, const XferConfig& cnf, const std::string& strNet);

// Channels that any selection names and whose span meets its window (a
// channel without data only when no time was given), that pass the
// station service's time, box and radius filters; one pick per channel, in
// configuration order, with its own data span.
std::vector<FdsnPick> FdsnPickMetadata(const CFdsnQuery& q, const XferConfig& cnf, const std::string& strNet);

// Samples that the picks ask for at most (window length times rate).
double FdsnSampleCount(const std::vector<FdsnPick>& arPicks, const XferConfig& cnf);

#endif
