// Which channels of a server's configuration a request selects.
//
// Only channels that miniSEED and the FDSN query can name are ever selected
// (FdsnCodesFit): a station of 6..8 characters, or one holding a quote or a
// '<', is legal on the xfer wire but could be neither written into a record
// nor asked for, so every answer leaves it out rather than list what it
// cannot deliver. The first time a channel is left out, one line says so.
//
// Thread-safety: any thread. The functions read only the caller's values,
// but for the set of channels already said to be left out (a lock of its own).
#ifndef RR_FDSN_FDSNCHANNELWINDOW_H
#define RR_FDSN_FDSNCHANNELWINDOW_H

#include <string>
#include <vector>

#include "client/xferclient.h"
#include "fdsn/FdsnQuery.h"

// One selected channel: indexes into the configuration and, for dataselect,
// the part of the selection's window that the channel's data span covers.
struct FdsnChannelWindow {
    int nSta;     // index into XferConfig::arStas
    int nChn;     // index into that station's arChans
    double dBeg;  // epoch seconds UTC
    double dEnd;  // epoch seconds UTC
};

// A continuous stretch of a channel's data (see FdsnAvailability.h).
struct FdsnSpan {
    double dBeg, dEnd;  // epoch seconds UTC
    double dSpS;        // samples per second
};

// True when the selection's names take the channel of station sta in
// network strNet (whose location code is empty).
bool FdsnNamesMatch(const FdsnSelection& sel, const std::string& strNet, const XferStation& sta,
                    const XferChannel& chn);

// True when the station's name is an FDSN station code that miniSEED
// holds: 1..5 letters or digits.
bool FdsnStationCodeFits(const XferStation& sta);
// True when, besides, the channel's name is 1..3 letters or digits.
bool FdsnCodesFit(const XferStation& sta, const XferChannel& chn);

// True when the channel holds data (the server sends 0..0 for none).
bool FdsnHasData(const XferChannel& chn);

// Channels that fit (FdsnCodesFit) with data whose span meets a selection's window, in
// configuration order, one window per (channel, selection); windows of the same
// channel whose windows overlap or touch are joined. strNet is the gateway's
// network code; the location code is always empty.
std::vector<FdsnChannelWindow> FdsnDataWindows(const CFdsnQuery& q, const XferConfig& cnf,
                                               const std::string& strNet);

// Channels that fit (FdsnCodesFit), that any selection names and whose epoch meets its window, that
// pass the station service's time, box and radius filters; one window per
// channel, in configuration order, with its own data span. An epoch starts
// with the channel's data and has no end (a channel without data is listed
// only when no time was given); with q.bMatchTimeseries the data span itself
// must meet the window.
std::vector<FdsnChannelWindow> FdsnMetadataWindows(const CFdsnQuery& q, const XferConfig& cnf,
                                                   const std::string& strNet);

// Samples that the windows ask for at most (window length times rate).
double FdsnSampleCount(const std::vector<FdsnChannelWindow>& arWins, const XferConfig& cnf);

#endif
