// The metadata replies: station text and StationXML, availability extents
// as text and JSON, all drawn from a server's configuration reply.
//
// Replies are bounded by the protocol's 64 stations of 64 channels, so they
// are built whole. Thread-safety: pure functions; any thread.
#ifndef RR_FDSNWS_FDSNMETADATA_H
#define RR_FDSNWS_FDSNMETADATA_H

#include <string>
#include <vector>

#include "fdsnws/FdsnPick.h"

// What a metadata reply needs besides the picks.
struct FdsnMetaContext {
    const XferConfig* pCnf;
    std::string strNet;  // network code of every station
    double dNow;         // epoch seconds UTC of the request
};

// FDSN station text at q.strLevel (network, station or channel); arPicks
// must not be empty. Calibration goes into Scale, 1/calper into ScaleFreq.
std::string FdsnStationText(const CFdsnQuery& q, const FdsnMetaContext& ctx,
                            const std::vector<FdsnPick>& arPicks);

// StationXML 1.2 down to q.strLevel (response is served as channel: the
// servers hold no responses); arPicks must not be empty.
std::string FdsnStationXml(const CFdsnQuery& q, const FdsnMetaContext& ctx,
                           const std::vector<FdsnPick>& arPicks);

// availability extent, format q.strFormat ("text" or "json"): one row per
// pick with data, its span cut to the selection's window; at most q.nLimit
// rows. Returns an empty string when no row is left.
std::string FdsnExtent(const CFdsnQuery& q, const FdsnMetaContext& ctx, const std::vector<FdsnPick>& arPicks);

#endif
