// Which channels of the inventory (FdsnInventory.h) a request selects.
//
// Only channels that miniSEED and the FDSN query can name are ever selected
// (FdsnCodesFit): a station of 6..8 characters, or one holding a quote or a
// '<', is legal on the xfer wire and in the database but could be neither
// written into a record nor asked for, so every answer leaves it out rather
// than list what it cannot deliver. The first time a channel is left out,
// one line says so.
//
// Thread-safety: any thread. The functions read only the caller's values,
// but for the set of channels already said to be left out (a lock of its own).
#ifndef RR_FDSN_FDSNCHANNELWINDOW_H
#define RR_FDSN_FDSNCHANNELWINDOW_H

#include <string>
#include <vector>

#include "fdsn/FdsnInventory.h"
#include "fdsn/FdsnQuery.h"
#include "fdsn/FdsnRestricted.h"

// One selected channel: indexes into the inventory and, for dataselect,
// the part of the selection's window that the channel's data span covers.
struct FdsnChannelWindow {
    int nSta;     // index into FdsnInventory::arStas
    int nChn;     // index into that station's arChans
    double dBeg;  // epoch seconds UTC
    double dEnd;  // epoch seconds UTC
};

// A continuous stretch of a channel's data (see FdsnAvailability.h).
struct FdsnSpan {
    double dBeg, dEnd;  // epoch seconds UTC
    double dSpS;        // samples per second
};

// True when the selection's names take the channel (its own network and
// location codes; "--" or an empty location list names the empty code).
bool FdsnNamesMatch(const FdsnSelection& sel, const FdsnInvChannel& chn);

// True when the station's code is an FDSN station code that miniSEED
// holds: 1..5 letters or digits.
bool FdsnStationCodeFits(const std::string& strSta);
// True when, besides, the network code is 1..2 letters or digits, the
// location code 0..2 and the channel code 1..3.
bool FdsnCodesFit(const FdsnInvChannel& chn);

// True when the channel holds data (the server sends 0..0 for none).
bool FdsnHasData(const FdsnInvChannel& chn);

// Channels that fit (FdsnCodesFit) with data whose span meets a selection's
// window, in inventory order, one window per (channel, selection); windows
// of the same channel whose windows overlap or touch are joined.
std::vector<FdsnChannelWindow> FdsnDataWindows(const CFdsnQuery& q, const FdsnInventory& inv);

// Channels that fit (FdsnCodesFit), that any selection names and whose epoch
// meets its window, that pass the station service's time, box and radius
// filters; one window per channel, in inventory order, with its own data
// span. A channel with epochs of metadata has those; one without has one
// epoch that starts with its data and has no end (a channel without data is
// listed only when no time was given). With q.bMatchTimeseries the data span
// itself must meet the window. Without bEpochs (the availability services,
// which are about data) a window is met as by a channel without epochs.
std::vector<FdsnChannelWindow> FdsnMetadataWindows(const CFdsnQuery& q, const FdsnInventory& inv,
                                                   bool bEpochs = true);

// Leaves out of *pWins the restricted channels (FdsnRestricted.h) that
// strUser holds no grant for (every restricted one when strUser is empty).
// Returns how many windows were left out.
std::size_t FdsnWithholdRestricted(const CFdsnAccess& a, const std::string& strUser, const FdsnInventory& inv,
                                   std::vector<FdsnChannelWindow>* pWins);

// Samples that the windows ask for at most (window length times rate).
double FdsnSampleCount(const std::vector<FdsnChannelWindow>& arWins, const FdsnInventory& inv);

// The channel of a window.
inline const FdsnInvChannel& FdsnChannelOf(const FdsnInventory& inv, const FdsnChannelWindow& p)
{
    return inv.arStas[p.nSta].arChans[p.nChn];
}

#endif
