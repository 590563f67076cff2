/*
 * Decides which channels of a server configuration a parsed request selects, either for a data
 * request or for a metadata reply, and estimates how many samples the data picks ask for. Data
 * picks are made one per matching (channel, selection) pair and carry the selection's window. They
 * are then sorted by station index, channel index and start, and neighbours whose windows overlap
 * or touch are joined. Metadata picks first pass a station's box and radius test, then a
 * per-selection name and window test, then the station service's epoch filters, and carry the
 * channel's own span. FdsnSampleCount looks channels up by pick indexes, so its picks must come
 * from the same configuration.
 */
#include "fdsnws/FdsnPick.h"

#include <algorithm>
#include <cmath>

#include "formats/namematch.h"

namespace {

const double kPi = 3.14159265358979323846;

bool TimesGiven(const FdsnSelection& sel)
{
    // The bounds are compared with the default sentinels, so a request that sets neither bound
    // counts as giving no time.
    return sel.dBeg != kFdsnTimeMin || sel.dEnd != kFdsnTimeMax;
}

bool SpanMeets(const XferChannel& chn, double dBeg, double dEnd)
{
    // Closed intervals, so touching ends meet: a span of 10..20 meets a window of 20..30.
    return chn.dBeg <= dEnd && chn.dEnd >= dBeg;
}

// Great-circle distance in degrees.
double DistanceDeg(double dLat1, double dLon1, double dLat2, double dLon2)
{
    const double r = kPi / 180.0;
    // This is the spherical law of cosines on the two points, giving the cosine of the central
    // angle.
    double c = std::sin(dLat1 * r) * std::sin(dLat2 * r) +
               std::cos(dLat1 * r) * std::cos(dLat2 * r) * std::cos((dLon1 - dLon2) * r);
    // Rounding can push c slightly past ±1, where acos returns NaN; the clamp keeps two equal
    // points at distance 0.
    return std::acos(std::max(-1.0, std::min(1.0, c))) / r;
}

bool PlacePasses(const CFdsnQuery& q, const XferStation& sta)
{
    // The box bounds are inclusive, and the box is tested before any radius.
    if (sta.dLat < q.dMinLat || sta.dLat > q.dMaxLat || sta.dLon < q.dMinLon || sta.dLon > q.dMaxLon)
        return false;
    // bRadius is set only when latitude or longitude was given, so minradius and maxradius alone
    // filter nothing.
    if (!q.bRadius) return true;
    double d = DistanceDeg(q.dLat, q.dLon, sta.dLat, sta.dLon);
    return d >= q.dMinRadius && d <= q.dMaxRadius;
}

// A channel's epoch begins with its data and is open: it has no end.
bool EpochPasses(const CFdsnQuery& q, const XferChannel& chn)
{
    bool bFilters = q.dStartBefore != kFdsnTimeMax || q.dStartAfter != kFdsnTimeMin ||
                    q.dEndBefore != kFdsnTimeMax || q.dEndAfter != kFdsnTimeMin;
    if (!bFilters) return true;
    // The epoch is taken as starting at the data start and never ending, so any endbefore bound
    // rejects every channel and endafter always holds. The start must lie strictly between
    // startafter and startbefore, and a channel without data fails once any filter is set.
    return FdsnHasData(chn) && chn.dBeg < q.dStartBefore && chn.dBeg > q.dStartAfter &&
           q.dEndBefore == kFdsnTimeMax;
}

// The channel's epoch meets the window; with matchtimeseries its data must.
bool WindowPasses(const CFdsnQuery& q, const FdsnSelection& sel, const XferChannel& chn)
{
    // With no times and no matchtimeseries, even a channel without data passes.
    if (!TimesGiven(sel) && !q.bMatchTimeseries) return true;
    if (!FdsnHasData(chn)) return false;
    // Without matchtimeseries only the start is checked, since the epoch is open: a channel
    // starting at 100 fails a window ending at 50.
    return q.bMatchTimeseries ? SpanMeets(chn, sel.dBeg, sel.dEnd) : chn.dBeg <= sel.dEnd;
}

bool MetadataPasses(const CFdsnQuery& q, const std::string& strNet, const XferStation& sta,
                    const XferChannel& chn)
{
    // One selection that both names the channel and admits its window is enough.
    for (const FdsnSelection& sel : q.arSel)
        if (FdsnNamesMatch(sel, strNet, sta, chn) && WindowPasses(q, sel, chn)) return true;
    return false;
}

// Joins picks of one channel whose windows overlap or touch; arPicks is
// sorted by channel, then start.
std::vector<FdsnPick> JoinOverlaps(const std::vector<FdsnPick>& arPicks)
{
    std::vector<FdsnPick> ar;
    for (const FdsnPick& p : arPicks) {
        // Only the last kept pick is compared, which relies on the sort. For example, 0..10 then
        // 10..15 joins to 0..15, while 0..10 then 5..8 stays 0..10 through the max.
        if (!ar.empty() && ar.back().nSta == p.nSta && ar.back().nChn == p.nChn && p.dBeg <= ar.back().dEnd)
            ar.back().dEnd = std::max(ar.back().dEnd, p.dEnd);
        else
            ar.push_back(p);
    }
    return ar;
}

}  // namespace

bool FdsnNamesMatch(const FdsnSelection& sel, const std::string& strNet, const XferStation& sta,
                    const XferChannel& chn)
{
    // Configuration channels have no location code, so the selection must accept an empty code or
    // "--".
    bool bLoc = NameListMatches(sel.strLoc, "") || NameListMatches(sel.strLoc, "--");
    return bLoc && NameListMatches(sel.strNet, strNet) && NameListMatches(sel.strSta, sta.strName) &&
           NameListMatches(sel.strCha, chn.strName);
}

bool FdsnHasData(const XferChannel& chn)
{
    // Only a zero start with an end not above it counts as no data. A nonzero start counts as data
    // even when the end equals the start.
    return chn.dEnd > chn.dBeg || chn.dBeg != 0.0;
}

std::vector<FdsnPick> FdsnPickData(const CFdsnQuery& q, const XferConfig& cnf, const std::string& strNet)
{
    std::vector<FdsnPick> ar;
    for (std::size_t s = 0; s < cnf.arStas.size(); ++s)
        for (std::size_t c = 0; c < cnf.arStas[s].arChans.size(); ++c) {
            const XferChannel& chn = cnf.arStas[s].arChans[c];
            if (!FdsnHasData(chn)) continue;
            for (const FdsnSelection& sel : q.arSel)
                if (FdsnNamesMatch(sel, strNet, cnf.arStas[s], chn) && SpanMeets(chn, sel.dBeg, sel.dEnd))
                    ar.push_back({static_cast<int>(s), static_cast<int>(c), sel.dBeg, sel.dEnd});
        }
    // The joining step only compares neighbours, so the picks must be sorted first. A stable sort
    // keeps selection order among equal keys.
    std::stable_sort(ar.begin(), ar.end(), [](const FdsnPick& a, const FdsnPick& b) {
        return a.nSta != b.nSta ? a.nSta < b.nSta : a.nChn != b.nChn ? a.nChn < b.nChn : a.dBeg < b.dBeg;
    });
    return JoinOverlaps(ar);
}

std::vector<FdsnPick> FdsnPickMetadata(const CFdsnQuery& q, const XferConfig& cnf, const std::string& strNet)
{
    std::vector<FdsnPick> ar;
    for (std::size_t s = 0; s < cnf.arStas.size(); ++s) {
        const XferStation& sta = cnf.arStas[s];
        // Place filters depend only on the station, so a failing station skips all of its
        // channels.
        if (!PlacePasses(q, sta)) continue;
        for (std::size_t c = 0; c < sta.arChans.size(); ++c) {
            const XferChannel& chn = sta.arChans[c];
            if (MetadataPasses(q, strNet, sta, chn) && EpochPasses(q, chn))
                ar.push_back({static_cast<int>(s), static_cast<int>(c), chn.dBeg, chn.dEnd});
        }
    }
    return ar;
}

double FdsnSampleCount(const std::vector<FdsnPick>& arPicks, const XferConfig& cnf)
{
    double dTotal = 0.0;
    for (const FdsnPick& p : arPicks) {
        const XferChannel& chn = cnf.arStas[p.nSta].arChans[p.nChn];
        // The pick is clipped to the channel's data span. The +1 counts both end samples: 10 s at
        // 100 samples per second gives 1001. An empty overlap adds nothing.
        double dBeg = std::max(p.dBeg, chn.dBeg), dEnd = std::min(p.dEnd, chn.dEnd);
        if (dEnd > dBeg) dTotal += (dEnd - dBeg) * XferNominalSpS(chn) + 1.0;
    }
    return dTotal;
}
