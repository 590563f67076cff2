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
bool Servable(const XferStation& sta, const XferChannel& chn)
{
    if (FdsnCodesFit(sta, chn)) return true;
    std::string strName = Printable(sta.strName) + "." + Printable(chn.strName);
    bool bNew = false;
    {
        std::lock_guard<std::mutex> lock(mtxToldOf);
        bNew = setToldOf.size() < kMaxToldOf && setToldOf.insert(strName).second;
    }
    if (bNew)
        ReportLinef(
            "[fdsnws] - Warning: channel %s is left out of every answer: miniSEED and the FDSN services "
            "name a station with 1..%d letters or digits, a channel with 1..%d",
            strName.c_str(), kMseedStaChars, kMseedChanChars);
    return false;
}

bool TimesGiven(const FdsnSelection& sel)
{
    return sel.dBeg != kFdsnTimeMin || sel.dEnd != kFdsnTimeMax;
}

bool SpanMeets(const XferChannel& chn, double dBeg, double dEnd)
{
    return chn.dBeg <= dEnd && chn.dEnd >= dBeg;
}

// Great-circle distance in degrees.
double DistanceDeg(double dLat1, double dLon1, double dLat2, double dLon2)
{
    const double r = kPi / 180.0;
    double c = std::sin(dLat1 * r) * std::sin(dLat2 * r) +
               std::cos(dLat1 * r) * std::cos(dLat2 * r) * std::cos((dLon1 - dLon2) * r);
    return std::acos(std::max(-1.0, std::min(1.0, c))) / r;
}

bool PlacePasses(const CFdsnQuery& q, const XferStation& sta)
{
    if (sta.dLat < q.dMinLat || sta.dLat > q.dMaxLat || sta.dLon < q.dMinLon || sta.dLon > q.dMaxLon)
        return false;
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
    return FdsnHasData(chn) && chn.dBeg < q.dStartBefore && chn.dBeg > q.dStartAfter &&
           q.dEndBefore == kFdsnTimeMax;
}

// The channel's epoch meets the window; with matchtimeseries its data must.
bool WindowPasses(const CFdsnQuery& q, const FdsnSelection& sel, const XferChannel& chn)
{
    if (!TimesGiven(sel) && !q.bMatchTimeseries) return true;
    if (!FdsnHasData(chn)) return false;
    return q.bMatchTimeseries ? SpanMeets(chn, sel.dBeg, sel.dEnd) : chn.dBeg <= sel.dEnd;
}

bool MetadataPasses(const CFdsnQuery& q, const std::string& strNet, const XferStation& sta,
                    const XferChannel& chn)
{
    for (const FdsnSelection& sel : q.arSel)
        if (FdsnNamesMatch(sel, strNet, sta, chn) && WindowPasses(q, sel, chn)) return true;
    return false;
}

// Joins windows of one channel whose windows overlap or touch; arWins is
// sorted by channel, then start.
std::vector<FdsnChannelWindow> JoinOverlaps(const std::vector<FdsnChannelWindow>& arWins)
{
    std::vector<FdsnChannelWindow> ar;
    for (const FdsnChannelWindow& p : arWins) {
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
    bool bLoc = NameListMatches(sel.strLoc, "") || NameListMatches(sel.strLoc, "--");
    return bLoc && NameListMatches(sel.strNet, strNet) && NameListMatches(sel.strSta, sta.strName) &&
           NameListMatches(sel.strCha, chn.strName);
}

bool FdsnStationCodeFits(const XferStation& sta)
{
    return IsCode(sta.strName, kMseedStaChars);
}

bool FdsnCodesFit(const XferStation& sta, const XferChannel& chn)
{
    return FdsnStationCodeFits(sta) && IsCode(chn.strName, kMseedChanChars);
}

bool FdsnHasData(const XferChannel& chn)
{
    return chn.dEnd > chn.dBeg || chn.dBeg != 0.0;
}

std::vector<FdsnChannelWindow> FdsnDataWindows(const CFdsnQuery& q, const XferConfig& cnf,
                                               const std::string& strNet)
{
    std::vector<FdsnChannelWindow> ar;
    for (std::size_t s = 0; s < cnf.arStas.size(); ++s)
        for (std::size_t c = 0; c < cnf.arStas[s].arChans.size(); ++c) {
            const XferChannel& chn = cnf.arStas[s].arChans[c];
            if (!FdsnHasData(chn) || !Servable(cnf.arStas[s], chn)) continue;
            for (const FdsnSelection& sel : q.arSel)
                if (FdsnNamesMatch(sel, strNet, cnf.arStas[s], chn) && SpanMeets(chn, sel.dBeg, sel.dEnd))
                    ar.push_back({static_cast<int>(s), static_cast<int>(c), sel.dBeg, sel.dEnd});
        }
    std::stable_sort(ar.begin(), ar.end(), [](const FdsnChannelWindow& a, const FdsnChannelWindow& b) {
        return a.nSta != b.nSta ? a.nSta < b.nSta : a.nChn != b.nChn ? a.nChn < b.nChn : a.dBeg < b.dBeg;
    });
    return JoinOverlaps(ar);
}

std::vector<FdsnChannelWindow> FdsnMetadataWindows(const CFdsnQuery& q, const XferConfig& cnf,
                                                   const std::string& strNet)
{
    std::vector<FdsnChannelWindow> ar;
    for (std::size_t s = 0; s < cnf.arStas.size(); ++s) {
        const XferStation& sta = cnf.arStas[s];
        if (!PlacePasses(q, sta)) continue;
        for (std::size_t c = 0; c < sta.arChans.size(); ++c) {
            const XferChannel& chn = sta.arChans[c];
            if (Servable(sta, chn) && MetadataPasses(q, strNet, sta, chn) && EpochPasses(q, chn))
                ar.push_back({static_cast<int>(s), static_cast<int>(c), chn.dBeg, chn.dEnd});
        }
    }
    return ar;
}

double FdsnSampleCount(const std::vector<FdsnChannelWindow>& arWins, const XferConfig& cnf)
{
    double dTotal = 0.0;
    for (const FdsnChannelWindow& p : arWins) {
        const XferChannel& chn = cnf.arStas[p.nSta].arChans[p.nChn];
        double dBeg = std::max(p.dBeg, chn.dBeg), dEnd = std::min(p.dEnd, chn.dEnd);
        if (dEnd > dBeg) dTotal += (dEnd - dBeg) * XferNominalSpS(chn) + 1.0;
    }
    return dTotal;
}
