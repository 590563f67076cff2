/*
 * Formats the station and availability-extent replies from the transfer configuration.
 * FdsnStationText and FdsnStationXml group the picked channels by station and write the network,
 * station or channel level. FdsnExtent writes one text or JSON row per picked channel whose data
 * span meets a selection window. Numbers go through Num and times through FdsnFormatTime, and a
 * channel without data (FdsnHasData) gets no dates.
 */
#include "fdsnws/FdsnMetadata.h"

#include <algorithm>
#include <cstdio>

// Written as both Source and Sender of every StationXML document.
const char* const kFdsnSource = "rurerorov-fdsnws";

namespace {

const int kCoordDecimals = 6;  // degrees and metres as the configuration carries them (1e-6)

// Up to six decimals, trailing zeros dropped ("46.9511", "560", "0.05").
std::string Num(double d)
{
    char sz[64];
    std::snprintf(sz, sizeof sz, "%.*f", kCoordDecimals, d);
    std::string str = sz;
    // "%.*f" with six decimals always prints a point, so the trimming stops at the point at the
    // latest: "46.951100" becomes "46.9511", and "560.000000" becomes "560." before the point is
    // dropped.
    str.erase(str.find_last_not_of('0') + 1);
    if (str.back() == '.') str.pop_back();
    // A small negative value such as -0.0000001 prints "-0.000000" and trims to "-0", which is
    // written as "0".
    return str == "-0" ? "0" : str;
}

std::string Iso(double dT)
{
    return FdsnFormatTime(dT);
}

std::string SpanBeg(const XferChannel& chn)
{
    // An empty string leaves the StartTime or EndTime column blank for a channel without data.
    return FdsnHasData(chn) ? Iso(chn.dBeg) : "";
}
std::string SpanEnd(const XferChannel& chn)
{
    return FdsnHasData(chn) ? Iso(chn.dEnd) : "";
}

std::string XmlEscape(const std::string& str)
{
    // Attributes are written in double quotes, so the quote and the three markup characters are
    // the ones replaced.
    std::string out;
    for (char c : str) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// The picks grouped by station, in order.
std::vector<std::vector<FdsnPick>> ByStation(const std::vector<FdsnPick>& arPicks)
{
    std::vector<std::vector<FdsnPick>> ar;
    for (const FdsnPick& p : arPicks) {
        // Picks of a station go into one group only when they are adjacent: stations 3, 3, 5, 3
        // give the groups [3,3], [5] and [3].
        if (ar.empty() || ar.back()[0].nSta != p.nSta) ar.emplace_back();
        ar.back().push_back(p);
    }
    return ar;
}

// Earliest start and latest end of the picks' channels with data; false when none has data.
bool Span(const XferConfig& cnf, const std::vector<FdsnPick>& arPicks, double* pdBeg, double* pdEnd)
{
    // The first channel with data sets both bounds, and each later one only widens them.
    bool bAny = false;
    for (const FdsnPick& p : arPicks) {
        const XferChannel& chn = cnf.arStas[p.nSta].arChans[p.nChn];
        if (!FdsnHasData(chn)) continue;
        *pdBeg = bAny ? std::min(*pdBeg, chn.dBeg) : chn.dBeg;
        *pdEnd = bAny ? std::max(*pdEnd, chn.dEnd) : chn.dEnd;
        bAny = true;
    }
    return bAny;
}

std::string SpanText(const XferConfig& cnf, const std::vector<FdsnPick>& arPicks)
{
    double dBeg = 0, dEnd = 0;
    // With no data anywhere, "|" keeps both time columns, empty.
    if (!Span(cnf, arPicks, &dBeg, &dEnd)) return "|";
    return Iso(dBeg) + "|" + Iso(dEnd);
}

std::string SpanAttrs(const XferConfig& cnf, const std::vector<FdsnPick>& arPicks)
{
    double dBeg = 0, dEnd = 0;
    // With no data, the element gets no date attributes at all.
    if (!Span(cnf, arPicks, &dBeg, &dEnd)) return "";
    return " startDate=\"" + Iso(dBeg) + "\" endDate=\"" + Iso(dEnd) + "\"";
}

std::string ScaleColumns(const XferChannel& chn)
{
    // The scale frequency is the inverse of the calibration period, so a period of 0.5 gives "2";
    // a period of zero or less leaves it blank. ScaleUnits is always blank.
    std::string strFreq = chn.dCalper > 0.0 ? Num(1.0 / chn.dCalper) : "";
    return Num(chn.dCalib) + "|" + strFreq + "|";
}

std::string ChannelLine(const FdsnMetaContext& ctx, const FdsnPick& p)
{
    const XferStation& sta = ctx.pCnf->arStas[p.nSta];
    const XferChannel& chn = sta.arChans[p.nChn];
    // Location, Azimuth, Dip and SensorDescription are written empty, which is where the runs of
    // bars come from.
    return ctx.strNet + "|" + sta.strName + "||" + chn.strName + "|" + Num(sta.dLat) + "|" + Num(sta.dLon) +
           "|" + Num(sta.dElev) + "|" + Num(sta.dDepth) + "||||" + ScaleColumns(chn) + "|" +
           Num(XferNominalSpS(chn)) + "|" + SpanBeg(chn) + "|" + SpanEnd(chn) + "\n";
}

std::string StationLine(const FdsnMetaContext& ctx, const std::vector<FdsnPick>& arPicks)
{
    // Groups from ByStation are never empty, so arPicks[0] exists and names the station.
    const XferStation& sta = ctx.pCnf->arStas[arPicks[0].nSta];
    // SiteName repeats the station name, since no other site name is used.
    return ctx.strNet + "|" + sta.strName + "|" + Num(sta.dLat) + "|" + Num(sta.dLon) + "|" + Num(sta.dElev) +
           "|" + sta.strName + "|" + SpanText(*ctx.pCnf, arPicks) + "\n";
}

std::string ChannelXml(const FdsnMetaContext& ctx, const FdsnPick& p)
{
    const XferStation& sta = ctx.pCnf->arStas[p.nSta];
    const XferChannel& chn = sta.arChans[p.nChn];
    // A channel without data gets no startDate or endDate attributes.
    std::string strSpan =
        FdsnHasData(chn) ? " startDate=\"" + Iso(chn.dBeg) + "\" endDate=\"" + Iso(chn.dEnd) + "\"" : "";
    return "      <Channel code=\"" + XmlEscape(chn.strName) + "\" locationCode=\"\"" + strSpan + ">\n" +
           "        <Latitude>" + Num(sta.dLat) + "</Latitude>\n" + "        <Longitude>" + Num(sta.dLon) +
           "</Longitude>\n" + "        <Elevation>" + Num(sta.dElev) + "</Elevation>\n" + "        <Depth>" +
           Num(sta.dDepth) + "</Depth>\n" + "        <SampleRate>" + Num(XferNominalSpS(chn)) +
           "</SampleRate>\n" + "      </Channel>\n";
}

std::string StationXml(const CFdsnQuery& q, const FdsnMetaContext& ctx, const std::vector<FdsnPick>& arPicks)
{
    const XferStation& sta = ctx.pCnf->arStas[arPicks[0].nSta];
    std::string str =
        "    <Station code=\"" + XmlEscape(sta.strName) + "\"" + SpanAttrs(*ctx.pCnf, arPicks) + ">\n" +
        "      <Latitude>" + Num(sta.dLat) + "</Latitude>\n" + "      <Longitude>" + Num(sta.dLon) +
        "</Longitude>\n" + "      <Elevation>" + Num(sta.dElev) + "</Elevation>\n" +
        "      <Site>\n        <Name>" + XmlEscape(sta.strName) + "</Name>\n      </Site>\n" +
        "      <TotalNumberChannels>" + std::to_string(sta.arChans.size()) + "</TotalNumberChannels>\n" +
        "      <SelectedNumberChannels>" + std::to_string(arPicks.size()) + "</SelectedNumberChannels>\n";
    // The response level writes the same channel elements as the channel level.
    if (q.strLevel == "channel" || q.strLevel == "response")
        for (const FdsnPick& p : arPicks) str += ChannelXml(ctx, p);
    return str + "    </Station>\n";
}

std::string ExtentRowText(const FdsnMetaContext& ctx, const FdsnPick& p, double dBeg, double dEnd)
{
    const XferStation& sta = ctx.pCnf->arStas[p.nSta];
    const XferChannel& chn = sta.arChans[p.nChn];
    // Each row has location "--", quality D, one timespan and OPEN. The updated time is ctx.dNow,
    // and a Z is appended to each time.
    return ctx.strNet + " " + sta.strName + " -- " + chn.strName + " D " + Num(XferNominalSpS(chn)) + " " +
           Iso(dBeg) + "Z " + Iso(dEnd) + "Z " + Iso(ctx.dNow) + "Z 1 OPEN\n";
}

std::string ExtentRowJson(const FdsnMetaContext& ctx, const FdsnPick& p, double dBeg, double dEnd)
{
    const XferStation& sta = ctx.pCnf->arStas[p.nSta];
    const XferChannel& chn = sta.arChans[p.nChn];
    return "{\"network\":\"" + ctx.strNet + "\",\"station\":\"" + sta.strName +
           "\",\"location\":\"\",\"channel\":\"" + chn.strName +
           "\",\"quality\":\"D\",\"samplerate\":" + Num(XferNominalSpS(chn)) + ",\"earliest\":\"" +
           Iso(dBeg) + "Z\",\"latest\":\"" + Iso(dEnd) + "Z\",\"updated\":\"" + Iso(ctx.dNow) +
           "Z\",\"timespanCount\":1,\"restriction\":\"OPEN\"}";
}

// The part of the channel's span that the selections' windows cover.
bool ExtentOf(const CFdsnQuery& q, const XferChannel& chn, double* pdBeg, double* pdEnd)
{
    bool bAny = false;
    for (const FdsnSelection& sel : q.arSel) {
        // Each window is cut to the channel's span and the kept parts are merged: a channel from
        // 100 to 500 with windows 0..200 and 300..400 gives 100..400. A window that only touches
        // the span still counts.
        double dBeg = std::max(chn.dBeg, sel.dBeg), dEnd = std::min(chn.dEnd, sel.dEnd);
        if (dEnd < dBeg) continue;
        *pdBeg = bAny ? std::min(*pdBeg, dBeg) : dBeg;
        *pdEnd = bAny ? std::max(*pdEnd, dEnd) : dEnd;
        bAny = true;
    }
    return bAny;
}

}  // namespace

std::string FdsnStationText(const CFdsnQuery& q, const FdsnMetaContext& ctx,
                            const std::vector<FdsnPick>& arPicks)
{
    std::vector<std::vector<FdsnPick>> arStas = ByStation(arPicks);
    // The network level gives a single line, and its station count is the number of picked station
    // groups.
    if (q.strLevel == "network")
        return "#Network|Description|StartTime|EndTime|TotalStations\n" + ctx.strNet + "||" +
               SpanText(*ctx.pCnf, arPicks) + "|" + std::to_string(arStas.size()) + "\n";
    if (q.strLevel == "station") {
        std::string str = "#Network|Station|Latitude|Longitude|Elevation|SiteName|StartTime|EndTime\n";
        for (const auto& arSta : arStas) str += StationLine(ctx, arSta);
        return str;
    }
    // Any level other than network or station gets one line per channel.
    std::string str =
        "#Network|Station|Location|Channel|Latitude|Longitude|Elevation|Depth|Azimuth|Dip|SensorDescription|"
        "Scale|ScaleFreq|ScaleUnits|SampleRate|StartTime|EndTime\n";
    for (const FdsnPick& p : arPicks) str += ChannelLine(ctx, p);
    return str;
}

std::string FdsnStationXml(const CFdsnQuery& q, const FdsnMetaContext& ctx,
                           const std::vector<FdsnPick>& arPicks)
{
    std::vector<std::vector<FdsnPick>> arStas = ByStation(arPicks);
    // TotalNumberStations counts every configured station, while SelectedNumberStations counts
    // only the picked groups.
    std::string str = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                      "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.2\">\n" +
                      "  <Source>" + kFdsnSource + "</Source>\n" + "  <Sender>" + kFdsnSource +
                      "</Sender>\n" + "  <Created>" + Iso(ctx.dNow) + "</Created>\n" + "  <Network code=\"" +
                      XmlEscape(ctx.strNet) + "\"" + SpanAttrs(*ctx.pCnf, arPicks) + ">\n" +
                      "    <TotalNumberStations>" + std::to_string(ctx.pCnf->arStas.size()) +
                      "</TotalNumberStations>\n" + "    <SelectedNumberStations>" +
                      std::to_string(arStas.size()) + "</SelectedNumberStations>\n";
    // At the network level the Network element holds only its counts.
    if (q.strLevel != "network")
        for (const auto& arSta : arStas) str += StationXml(q, ctx, arSta);
    return str + "  </Network>\n</FDSNStationXML>\n";
}

std::string FdsnExtent(const CFdsnQuery& q, const FdsnMetaContext& ctx, const std::vector<FdsnPick>& arPicks)
{
    std::string strRows;
    long nRows = 0;
    for (const FdsnPick& p : arPicks) {
        const XferChannel& chn = ctx.pCnf->arStas[p.nSta].arChans[p.nChn];
        double dBeg = 0, dEnd = 0;
        // A channel without data, or outside every window, is skipped without using up the limit.
        if (!FdsnHasData(chn) || !ExtentOf(q, chn, &dBeg, &dEnd)) continue;
        // A negative nLimit means no limit. With nLimit 2, the third channel that qualifies stops
        // the loop.
        if (q.nLimit >= 0 && nRows >= q.nLimit) break;
        if (q.strFormat == "json")
            strRows += (nRows ? "," : "") + ExtentRowJson(ctx, p, dBeg, dEnd);
        else
            strRows += ExtentRowText(ctx, p, dBeg, dEnd);
        ++nRows;
    }
    // When no row qualifies the result is empty, with no header or JSON wrapper.
    if (nRows == 0) return "";
    if (q.strFormat == "json")
        return "{\"created\":\"" + Iso(ctx.dNow) + "Z\",\"version\":1.0,\"datasources\":[" + strRows + "]}\n";
    return "#Network Station Location Channel Quality SampleRate Earliest Latest Updated TimeSpans "
           "Restriction\n" +
           strRows;
}
