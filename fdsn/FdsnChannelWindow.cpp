/*
 * Turns a request's selections into windows over an inventory, each a station index, a channel
 * index and a begin and end. FdsnDataWindows serves dataselect: it keeps channels that have data
 * and fit the miniSEED codes, adds one window per selection that names the channel and meets its
 * data span, sorts them, and joins windows that overlap. FdsnMetadataWindows serves the listing
 * services: it filters by place, names, time window and epoch dates, and gives one window per
 * channel carrying its data span. FdsnSampleCount and FdsnWithholdRestricted then work on either
 * list. The only shared state is the locked set of channels already reported as left out.
 */
#include "fdsn/FdsnChannelWindow.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <set>

#include "base/Log.h"
#include "formats/mseedout.h"
#include "formats/namematch.h"

namespace {

const double kPi = 3.14159265358979323846;
// Channels remembered as told of; past this many (a server that keeps
// renaming), further ones are left out without a line.
const std::size_t kMaxToldOf = 4096;

bool IsCode(const std::string& str, int nMaxChars)
{
    // An empty code is rejected here, so a caller that allows an empty location must test for it
    // before calling.
    if (str.empty() || str.size() > static_cast<std::size_t>(nMaxChars)) return false;
    for (char c : str)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// The name for a log line: a control character would break the line.
std::string Printable(const std::string& str)
{
    std::string out = str;
    for (char& c : out)
        if (std::iscntrl(static_cast<unsigned char>(c))) c = '?';
    return out;
}

std::mutex mtxToldOf;
std::set<std::string> setToldOf;  // "STA.CHN" of channels said to be left out

// True when the channel fits; otherwise says so, once per channel.
bool Servable(const FdsnInvChannel& chn)
{
    if (FdsnCodesFit(chn)) return true;
    std::string strName = Printable(SeedIdText(chn.id));
    bool bNew = false;
    {
        std::lock_guard<std::mutex> lock(mtxToldOf);
        // The size test comes first, so once the set is full nothing is inserted and the channel
        // goes unreported. insert().second is false for a name already in the set, so each name is
        // logged at most once.
        bNew = setToldOf.size() < kMaxToldOf && setToldOf.insert(strName).second;
    }
    if (bNew)
        ReportLinef(
            "[fdsnws] - Warning: channel %s is left out of every answer: miniSEED and the FDSN services "
            "name a network with 1..%d letters or digits, a station with 1..%d, a location with 0..%d, a "
            "channel with 1..%d",
            strName.c_str(), kMseedNetChars, kMseedStaChars, kMseedLocChars, kMseedChanChars);
    return false;
}

bool TimesGiven(const FdsnSelection& sel)
{
    // A selection that still holds both default bounds gave neither a start time nor an end time.
    return sel.dBeg != kFdsnTimeMin || sel.dEnd != kFdsnTimeMax;
}

bool SpanMeets(const FdsnInvChannel& chn, double dBeg, double dEnd)
{
    // The intervals are closed: data from 0 to 10 meet a window from 10 to 20.
    return chn.dBeg <= dEnd && chn.dEnd >= dBeg;
}

// Great-circle distance in degrees.
double DistanceDeg(double dLat1, double dLon1, double dLat2, double dLon2)
{
    const double r = kPi / 180.0;
    double c = std::sin(dLat1 * r) * std::sin(dLat2 * r) +
               std::cos(dLat1 * r) * std::cos(dLat2 * r) * std::cos((dLon1 - dLon2) * r);
    // For nearly equal points, rounding can push the cosine slightly past 1. Clamping it keeps
    // acos from returning NaN.
    return std::acos(std::max(-1.0, std::min(1.0, c))) / r;
}

bool PlacePasses(const CFdsnQuery& q, const FdsnInvStation& sta)
{
    // The box is always checked. With bRadius, the distance from (q.dLat, q.dLon) must also lie
    // within dMinRadius..dMaxRadius, and both ends of that range pass.
    if (sta.dLat < q.dMinLat || sta.dLat > q.dMaxLat || sta.dLon < q.dMinLon || sta.dLon > q.dMaxLon)
        return false;
    if (!q.bRadius) return true;
    double d = DistanceDeg(q.dLat, q.dLon, sta.dLat, sta.dLon);
    return d >= q.dMinRadius && d <= q.dMaxRadius;
}

// The epoch's dates pass the startbefore .. endafter filters.
bool DatesPass(const CFdsnQuery& q, double dBeg, double dEnd)
{
    // The comparisons are strict, so an epoch that begins exactly at startbefore or at startafter
    // fails.
    if (!(dBeg < q.dStartBefore && dBeg > q.dStartAfter)) return false;
    // An open epoch ends after any time, and before none.
    if (dEnd >= kFdsnTimeMax) return q.dEndBefore == kFdsnTimeMax;
    return dEnd < q.dEndBefore && dEnd > q.dEndAfter;
}

// Without epochs of metadata a channel's epoch begins with its data and is
// open: it has no end.
bool EpochPasses(const CFdsnQuery& q, const FdsnInvChannel& chn)
{
    bool bFilters = q.dStartBefore != kFdsnTimeMax || q.dStartAfter != kFdsnTimeMin ||
                    q.dEndBefore != kFdsnTimeMax || q.dEndAfter != kFdsnTimeMin;
    // When none of the four date filters is given, every channel passes, including one without
    // data.
    if (!bFilters) return true;
    // Without epochs and without data there is no begin to test, so any date filter rejects the
    // channel.
    if (chn.arEpochs.empty()) return FdsnHasData(chn) && DatesPass(q, chn.dBeg, kFdsnTimeMax);
    for (const FdsnChanEpoch& e : chn.arEpochs)
        if (DatesPass(q, e.dBeg, e.dEnd)) return true;
    return false;
}

// The channel's epoch meets the window; with matchtimeseries its data must.
bool WindowPasses(const CFdsnQuery& q, const FdsnSelection& sel, const FdsnInvChannel& chn, bool bEpochs)
{
    // matchtimeseries is decided on the data span alone, before epochs are looked at. Without it,
    // with no epochs or without bEpochs, the open epoch that starts with the data meets the window
    // when it begins by the window's end.
    if (!TimesGiven(sel) && !q.bMatchTimeseries) return true;
    if (q.bMatchTimeseries) return FdsnHasData(chn) && SpanMeets(chn, sel.dBeg, sel.dEnd);
    if (chn.arEpochs.empty() || !bEpochs) return FdsnHasData(chn) && chn.dBeg <= sel.dEnd;
    for (const FdsnChanEpoch& e : chn.arEpochs)
        if (e.dBeg <= sel.dEnd && e.dEnd >= sel.dBeg) return true;
    return false;
}

bool MetadataPasses(const CFdsnQuery& q, const FdsnInvChannel& chn, bool bEpochs)
{
    for (const FdsnSelection& sel : q.arSel)
        if (FdsnNamesMatch(sel, chn) && WindowPasses(q, sel, chn, bEpochs)) return true;
    return false;
}

// Joins windows of one channel whose windows overlap or touch; arWins is
// sorted by channel, then start.
std::vector<FdsnChannelWindow> JoinOverlaps(const std::vector<FdsnChannelWindow>& arWins)
{
    std::vector<FdsnChannelWindow> ar;
    for (const FdsnChannelWindow& p : arWins) {
        // This relies on the sort in FdsnDataWindows, which leaves only the last kept window able
        // to overlap the next one. Windows 0..10 and 10..20 of one channel become 0..20; 0..10 and
        // 5..8 stay 0..10 because of the max.
        if (!ar.empty() && ar.back().nSta == p.nSta && ar.back().nChn == p.nChn && p.dBeg <= ar.back().dEnd)
            ar.back().dEnd = std::max(ar.back().dEnd, p.dEnd);
        else
            ar.push_back(p);
    }
    return ar;
}

}  // namespace

bool FdsnNamesMatch(const FdsnSelection& sel, const FdsnInvChannel& chn)
{
    const SeedId& id = chn.id;
    // An empty location code is matched by a list that names it either as empty or as "--".
    bool bLoc = id.strLoc.empty() ? NameListMatches(sel.strLoc, "") || NameListMatches(sel.strLoc, "--")
                                  : NameListMatches(sel.strLoc, id.strLoc);
    return bLoc && NameListMatches(sel.strNet, id.strNet) && NameListMatches(sel.strSta, id.strSta) &&
           NameListMatches(sel.strCha, id.strCha);
}

bool FdsnStationCodeFits(const std::string& strSta)
{
    return IsCode(strSta, kMseedStaChars);
}

bool FdsnCodesFit(const FdsnInvChannel& chn)
{
    const SeedId& id = chn.id;
    return IsCode(id.strNet, kMseedNetChars) && FdsnStationCodeFits(id.strSta) &&
           (id.strLoc.empty() || IsCode(id.strLoc, kMseedLocChars)) && IsCode(id.strCha, kMseedChanChars);
}

bool FdsnHasData(const FdsnInvChannel& chn)
{
    // A span with both bounds zero is the server's no-data value. Any nonzero begin counts as
    // data, even when the end equals the begin.
    return chn.dEnd > chn.dBeg || chn.dBeg != 0.0;
}

std::vector<FdsnChannelWindow> FdsnDataWindows(const CFdsnQuery& q, const FdsnInventory& inv)
{
    std::vector<FdsnChannelWindow> ar;
    for (std::size_t s = 0; s < inv.arStas.size(); ++s)
        for (std::size_t c = 0; c < inv.arStas[s].arChans.size(); ++c) {
            const FdsnInvChannel& chn = inv.arStas[s].arChans[c];
            // Channels without data are skipped before Servable is called, so they are never
            // logged as left out from here.
            if (!FdsnHasData(chn) || !Servable(chn)) continue;
            for (const FdsnSelection& sel : q.arSel)
                if (FdsnNamesMatch(sel, chn) && SpanMeets(chn, sel.dBeg, sel.dEnd))
                    ar.push_back({static_cast<int>(s), static_cast<int>(c), sel.dBeg, sel.dEnd});
        }
    // Ordering by station, channel and start puts each channel's windows next to each other, which
    // JoinOverlaps needs. The stable sort keeps selection order among equal starts.
    std::stable_sort(ar.begin(), ar.end(), [](const FdsnChannelWindow& a, const FdsnChannelWindow& b) {
        return a.nSta != b.nSta ? a.nSta < b.nSta : a.nChn != b.nChn ? a.nChn < b.nChn : a.dBeg < b.dBeg;
    });
    return JoinOverlaps(ar);
}

std::vector<FdsnChannelWindow> FdsnMetadataWindows(const CFdsnQuery& q, const FdsnInventory& inv,
                                                   bool bEpochs)
{
    std::vector<FdsnChannelWindow> ar;
    for (std::size_t s = 0; s < inv.arStas.size(); ++s) {
        const FdsnInvStation& sta = inv.arStas[s];
        if (!PlacePasses(q, sta)) continue;
        for (std::size_t c = 0; c < sta.arChans.size(); ++c) {
            const FdsnInvChannel& chn = sta.arChans[c];
            // Servable runs first, so a channel that does not fit is logged even when no selection
            // names it.
            if (Servable(chn) && MetadataPasses(q, chn, bEpochs) && EpochPasses(q, chn))
                ar.push_back({static_cast<int>(s), static_cast<int>(c), chn.dBeg, chn.dEnd});
        }
    }
    return ar;
}

double FdsnSampleCount(const std::vector<FdsnChannelWindow>& arWins, const FdsnInventory& inv)
{
    double dTotal = 0.0;
    for (const FdsnChannelWindow& p : arWins) {
        const FdsnInvChannel& chn = FdsnChannelOf(inv, p);
        // Each window is clipped to the channel's data span. The +1 counts the samples at both
        // ends: 10 s at 100 sps give 1001. A window that misses the span adds nothing.
        double dBeg = std::max(p.dBeg, chn.dBeg), dEnd = std::min(p.dEnd, chn.dEnd);
        if (dEnd > dBeg) dTotal += (dEnd - dBeg) * chn.dSpS + 1.0;
    }
    return dTotal;
}

std::size_t FdsnWithholdRestricted(const CFdsnAccess& a, const std::string& strUser, const FdsnInventory& inv,
                                   std::vector<FdsnChannelWindow>* pWins)
{
    const std::size_t nBefore = pWins->size();
    // remove_if keeps the surviving windows in their order. A restricted channel is withheld when
    // no user is given or when the user holds no grant for it.
    auto itEnd = std::remove_if(pWins->begin(), pWins->end(), [&](const FdsnChannelWindow& p) {
        const SeedId& id = FdsnChannelOf(inv, p).id;
        return FdsnIsRestricted(a, id) && (strUser.empty() || !FdsnIsGranted(a, strUser, id));
    });
    pWins->erase(itEnd, pWins->end());
    // The count is the drop in size, so it is 0 when nothing was withheld.
    return nBefore - pWins->size();
}
