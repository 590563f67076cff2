// The station replies, text and StationXML, drawn from the inventory
// (FdsnInventory.h): the database's stations and their metadata, or a
// server's configuration reply.
//
// Replies are built whole: a few MB at the scale of a network (500 stations
// of 3 channels at response level). Thread-safety: pure functions; any
// thread, but for the once-only lines (FdsnChannelWindow.h).
#ifndef RR_FDSN_FDSNMETADATA_H
#define RR_FDSN_FDSNMETADATA_H

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fdsn/FdsnChannelWindow.h"
#include "fdsn/FdsnOperatorMetadata.h"

// The spans of data of channels, by (station, channel) index of the inventory.
using FdsnSpanMap = std::map<std::pair<int, int>, std::vector<FdsnSpan>>;

// What a metadata reply needs besides the channel windows.
struct FdsnMetaContext {
    const FdsnInventory* pInv;
    double dNow;                                       // epoch seconds UTC of the request
    const CFdsnOperatorMetadata* pOperator = nullptr;  // the operator's StationXML, or null
    // The file index's spans of the windows, for includeavailability; null
    // without an index (the configuration's one span per channel is used).
    const FdsnSpanMap* pDataSpans = nullptr;
    // Asked before each read of the file index: true when the reply is no
    // longer wanted (its client has gone, the gateway stops), and the work
    // then ends as if the read had failed. Empty: never.
    std::function<bool()> fnAbandoned = nullptr;
    const CFdsnAccess* pAccess = nullptr;  // what is restricted; null: nothing
};

// Up to six decimals, trailing zeros dropped ("46.9511", "560", "0.05").
std::string FdsnNumber(double d);

// str as XML text or a double-quoted attribute value that parses back to
// str: '&', '<', '>' and '"' as entities, tab, line feed and carriage
// return as character references (an attribute would fold them to blanks),
// and each other byte below the blank, which XML 1.0 cannot hold at all, as
// a blank. str must be UTF-8.
std::string FdsnXmlText(const std::string& str);

// str as one field of the '|'-separated FDSN text formats, which have no
// escape: each '|' and each control character (line breaks among them)
// becomes a blank.
std::string FdsnTextField(const std::string& str);

// FDSN station text at q.strLevel (network, station or channel); arWins
// must not be empty. Each channel has a line for each of its epochs as
// FdsnStationXml chooses them; Scale, ScaleFreq and ScaleUnits carry the
// sensitivity (empty without one).
std::string FdsnStationText(const CFdsnQuery& q, const FdsnMetaContext& ctx,
                            const std::vector<FdsnChannelWindow>& arWins);

// StationXML 1.2 down to q.strLevel, a Network element for each network;
// arWins must not be empty. A channel's epochs are those of its metadata in
// the database that meet the request's window (dates, coordinates, depth,
// azimuth, dip, rate, and the Response as stored); else those of
// ctx.pOperator (see FdsnOperatorMetadata.h); else one epoch that starts
// with the data and is left open. A station's dates, coordinates and site
// name come from its epochs in the database that meet the window (from the
// earliest start to the latest end, the place of the latest). At response
// level an epoch without a stored Response but with a calibration (its own,
// else the earliest run's calib > 0) has a derived one: the sensitivity
// (m in, count out) and one stage of the same gain; one with neither has no
// Response. q.bIncludeAvailability adds each channel's DataAvailability:
// its Extent, and with ctx.pDataSpans a Span for each continuous span.
std::string FdsnStationXml(const CFdsnQuery& q, const FdsnMetaContext& ctx,
                           const std::vector<FdsnChannelWindow>& arWins);

#endif
