// How the channels of an archive are named on the xfer wire, which carries
// one station name and one channel name of 8 bytes each and no network or
// location code. The names stay short where nothing is shared, so an
// archive of one network without location codes is named exactly as the
// database names it:
//
//   station code held by one network        its code            ANMO
//   station code held by several networks   NET.STA in each     XX.RRA, YY.RRA
//   channel code at one location only       its code            BHZ
//   channel code at several locations       the empty location   BHZ
//                                           keeps its code,
//                                           others LOC.CHA       00.BHZ, 10.BHZ
//
// Codes compare without regard to letter case, as the server compares
// names. A name that would pass 8 characters cannot be offered (its name is
// left empty). The server's catalogue and the gateway name channels with
// this one rule, so a name the gateway asks for is the one the server
// offers (docs/protocol.md, "Networks and locations").
//
// Thread-safety: pure functions.
#ifndef RR_CATALOGUE_XFERNAMES_H
#define RR_CATALOGUE_XFERNAMES_H

#include <string>
#include <vector>

#include "base/SeedId.h"

// Longest station or channel name the wire carries.
const std::size_t kXferNameMax = 8;

// One channel of the archive and its names on the wire.
struct XferNamedChannel {
    SeedId id;
    std::string strXferSta;   // "" when it cannot be named in 8 characters
    std::string strXferChan;  // the same
};

// Fills strXferSta and strXferChan of every element. ar must hold every
// channel of every network whose station code occurs in ar (as
// "select ... from sitechan where sta=?" gives them): whether a code is
// shared is judged within ar.
void XferNameChannels(std::vector<XferNamedChannel>& ar);

// Whether XferNameChannels qualifies ar[i]'s station name (NET.STA: its
// code is held by another network in ar) or its channel name (LOC.CHA: its
// code is at another location of its station and its own location is not
// empty). A name that is not qualified is the code itself, which the
// catalogue offers even past 8 characters, as an older database has always
// been offered (the wire then carries its first 8).
bool XferStationQualified(const std::vector<XferNamedChannel>& ar, std::size_t i);
bool XferChannelQualified(const std::vector<XferNamedChannel>& ar, std::size_t i);

// The network and station code an xfer station name stands for: "XX.RRA"
// gives XX and RRA; a name without '.' gives an empty network and the name.
void XferSplitStationName(const std::string& strName, std::string* pstrNet, std::string* pstrSta);

#endif
