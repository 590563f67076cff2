#include "fdsn/FdsnMetadata.h"

#include <algorithm>
#include <cstdio>

#include "fdsn/FdsnSensitivity.h"

const char* const kFdsnSource = "rurerorov-fdsnws";

namespace {

const int kCoordDecimals = 6;         // degrees and metres as the configuration carries them (1e-6)
const int kGainDigits = 10;           // significant digits of a sensitivity
const char* const kInputUnits = "m";  // calib is nm of ground displacement per count
// Bytes below the blank, and DEL, are control characters.
const unsigned char kFirstPrintable = 0x20;
const unsigned char kDelete = 0x7f;

std::string Num(double d)
{
    return FdsnNumber(d);
}

// A gain with its significant digits, whatever its size ("2000000000", "1.5e-05").
std::string Gain(double d)
{
    char sz[64];
    std::snprintf(sz, sizeof sz, "%.*g", kGainDigits, d);
    return sz;
}

std::string Iso(double dT)
{
    return FdsnFormatTime(dT);
}

std::string SpanBeg(const XferChannel& chn)
{
    return FdsnHasData(chn) ? Iso(chn.dBeg) : "";
}

// One line of the text format.
std::string TextLine(const std::vector<std::string>& arFields)
{
    std::string str;
    for (std::size_t k = 0; k < arFields.size(); ++k) str += (k ? "|" : "") + FdsnTextField(arFields[k]);
    return str + "\n";
}

// The windows grouped by station, in order.
std::vector<std::vector<FdsnChannelWindow>> ByStation(const std::vector<FdsnChannelWindow>& arWins)
{
    std::vector<std::vector<FdsnChannelWindow>> ar;
    for (const FdsnChannelWindow& p : arWins) {
        if (ar.empty() || ar.back()[0].nSta != p.nSta) ar.emplace_back();
        ar.back().push_back(p);
    }
    return ar;
}

// Earliest start of the windows' channels with data; false when none has data.
// Epochs are open: the data of a live station go on, so no end is given.
bool EpochStart(const XferConfig& cnf, const std::vector<FdsnChannelWindow>& arWins, double* pdBeg)
{
    bool bAny = false;
    for (const FdsnChannelWindow& p : arWins) {
        const XferChannel& chn = cnf.arStas[p.nSta].arChans[p.nChn];
        if (!FdsnHasData(chn)) continue;
        *pdBeg = bAny ? std::min(*pdBeg, chn.dBeg) : chn.dBeg;
        bAny = true;
    }
    return bAny;
}

// The start of the epoch as text (its end is left empty), or "" without data.
std::string EpochText(const XferConfig& cnf, const std::vector<FdsnChannelWindow>& arWins)
{
    double dBeg = 0;
    if (!EpochStart(cnf, arWins, &dBeg)) return "";
    return Iso(dBeg);
}

std::string EpochAttrs(const XferConfig& cnf, const std::vector<FdsnChannelWindow>& arWins)
{
    double dBeg = 0;
    if (!EpochStart(cnf, arWins, &dBeg)) return "";
    return " startDate=\"" + Iso(dBeg) + "\"";
}

// Scale, ScaleFreq and ScaleUnits; empty without calib.
std::vector<std::string> ScaleColumns(const XferChannel& chn)
{
    FdsnSensitivity sens;
    if (!FdsnSensitivityOf(chn, &sens)) return {"", "", ""};
    return {Gain(sens.dValue), Num(sens.dFrequencyHz), kInputUnits};
}

std::string GainXml(const char* pszTag, const FdsnSensitivity& sens, const std::string& strIndent)
{
    return strIndent + "<" + pszTag + ">\n" + strIndent + "  <Value>" + Gain(sens.dValue) + "</Value>\n" +
           strIndent + "  <Frequency>" + Num(sens.dFrequencyHz) + "</Frequency>\n";
}

// Input and output units of a sensitivity or a stage, at strIndent.
std::string UnitsXml(const std::string& strIndent)
{
    return strIndent + "<InputUnits>\n" + strIndent + "  <Name>" + kInputUnits + "</Name>\n" + strIndent +
           "  <Description>displacement</Description>\n" + strIndent + "</InputUnits>\n" + strIndent +
           "<OutputUnits>\n" + strIndent + "  <Name>count</Name>\n" + strIndent + "</OutputUnits>\n";
}

// The sensitivity, and one stage of the same gain: common clients remove a
// sensitivity only from a response that has a stage, and read a stage's
// units from its filter. The filter is poles and zeros with none of either
// and a normalization of 1: flat, which is all that calib says.
std::string ResponseXml(const XferChannel& chn)
{
    FdsnSensitivity sens;
    if (!FdsnSensitivityOf(chn, &sens)) return "";
    const std::string strPz = "              ";
    return "        <Response>\n" + GainXml("InstrumentSensitivity", sens, "          ") +
           UnitsXml("            ") + "          </InstrumentSensitivity>\n          <Stage number=\"1\">\n" +
           "            <PolesZeros>\n" + UnitsXml(strPz) + strPz +
           "<PzTransferFunctionType>LAPLACE (RADIANS/SECOND)</PzTransferFunctionType>\n" + strPz +
           "<NormalizationFactor>1</NormalizationFactor>\n" + strPz + "<NormalizationFrequency>" +
           Num(sens.dFrequencyHz) + "</NormalizationFrequency>\n            </PolesZeros>\n" +
           GainXml("StageGain", sens, "            ") + "            </StageGain>\n" +
           "          </Stage>\n        </Response>\n";
}

// The channel's data span, asked for with includeavailability=true.
std::string DataSpansXml(const std::vector<FdsnSpan>& arSpans)
{
    if (arSpans.empty()) return "";
    double dEnd = arSpans.front().dEnd;
    for (const FdsnSpan& span : arSpans) dEnd = std::max(dEnd, span.dEnd);
    std::string str = "        <DataAvailability>\n          <Extent start=\"" + Iso(arSpans.front().dBeg) +
                      "Z\" end=\"" + Iso(dEnd) + "Z\"/>\n";
    for (const FdsnSpan& span : arSpans)
        str += "          <Span start=\"" + Iso(span.dBeg) + "Z\" end=\"" + Iso(span.dEnd) +
               "Z\" numberSegments=\"1\"/>\n";
    return str + "        </DataAvailability>\n";
}

// The channel's data, asked for with includeavailability=true: the index's
// spans where there is an index, else the configuration's one span.
std::string AvailabilityXml(const CFdsnQuery& q, const FdsnMetaContext& ctx, const FdsnChannelWindow& p)
{
    const XferChannel& chn = ctx.pCnf->arStas[p.nSta].arChans[p.nChn];
    if (!q.bIncludeAvailability) return "";
    if (ctx.pDataSpans != nullptr) {
        auto it = ctx.pDataSpans->find({p.nSta, p.nChn});
        return it == ctx.pDataSpans->end() ? "" : DataSpansXml(it->second);
    }
    if (!FdsnHasData(chn)) return "";
    return "        <DataAvailability>\n          <Extent start=\"" + Iso(chn.dBeg) + "Z\" end=\"" +
           Iso(chn.dEnd) + "Z\"/>\n        </DataAvailability>\n";
}

// What one Channel element or text line says of an epoch, derived from the
// configuration or taken from the operator's StationXML.
struct Epoch {
    std::string strBeg, strEnd;  // ISO times; empty when not known or open
    std::string strAzimuth, strDip;
    std::string strResponseXml;        // at response level
    std::vector<std::string> arScale;  // Scale, ScaleFreq, ScaleUnits
};

Epoch Derived(const XferChannel& chn)
{
    return Epoch{SpanBeg(chn), "", "", "", ResponseXml(chn), ScaleColumns(chn)};
}

Epoch FromOperator(const FdsnOperatorEpoch& e)
{
    std::vector<std::string> arScale = {"", "", ""};
    if (e.bSensitivity) arScale = {Gain(e.dSensValue), Num(e.dSensFrequencyHz), e.strSensUnits};
    std::string strEnd = e.dEnd < kFdsnTimeMax ? Iso(e.dEnd) : "";
    return Epoch{Iso(e.dBeg), strEnd, e.strAzimuth, e.strDip, e.strResponseXml, arScale};
}

// The earliest start and latest end of the request's selections.
void Window(const CFdsnQuery& q, double* pdBeg, double* pdEnd)
{
    *pdBeg = kFdsnTimeMax;
    *pdEnd = kFdsnTimeMin;
    for (const FdsnSelection& sel : q.arSel) {
        *pdBeg = std::min(*pdBeg, sel.dBeg);
        *pdEnd = std::max(*pdEnd, sel.dEnd);
    }
}

// The operator's epochs of the channel that meet the request's window, else the derived one.
std::vector<Epoch> EpochsOf(const CFdsnQuery& q, const FdsnMetaContext& ctx, const FdsnChannelWindow& p)
{
    const XferStation& sta = ctx.pCnf->arStas[p.nSta];
    const XferChannel& chn = sta.arChans[p.nChn];
    std::vector<Epoch> ar;
    if (ctx.pOperator != nullptr) {
        double dBeg = 0, dEnd = 0;
        Window(q, &dBeg, &dEnd);
        for (const FdsnOperatorEpoch* e :
             ctx.pOperator->Find(ctx.strNet, sta.strName, "", chn.strName, dBeg, dEnd))
            ar.push_back(FromOperator(*e));
    }
    if (ar.empty()) ar.push_back(Derived(chn));
    return ar;
}

std::string SiteName(const FdsnMetaContext& ctx, const XferStation& sta)
{
    std::string str = ctx.pOperator != nullptr ? ctx.pOperator->SiteName(ctx.strNet, sta.strName) : "";
    return str.empty() ? sta.strName : str;
}

std::string ChannelLines(const CFdsnQuery& q, const FdsnMetaContext& ctx, const FdsnChannelWindow& p)
{
    const XferStation& sta = ctx.pCnf->arStas[p.nSta];
    const XferChannel& chn = sta.arChans[p.nChn];
    std::string str;
    for (const Epoch& e : EpochsOf(q, ctx, p)) {
        // Network to SensorDescription, then the scale's three and SampleRate to EndTime.
        std::vector<std::string> ar = {ctx.strNet, sta.strName, "", chn.strName};
        for (double d : {sta.dLat, sta.dLon, sta.dElev, sta.dDepth}) ar.push_back(Num(d));
        ar.insert(ar.end(), {e.strAzimuth, e.strDip, ""});
        ar.insert(ar.end(), e.arScale.begin(), e.arScale.end());
        ar.insert(ar.end(), {Num(XferNominalSpS(chn)), e.strBeg, e.strEnd});
        str += TextLine(ar);
    }
    return str;
}

std::string StationLine(const FdsnMetaContext& ctx, const std::vector<FdsnChannelWindow>& arWins)
{
    const XferStation& sta = ctx.pCnf->arStas[arWins[0].nSta];
    return TextLine({ctx.strNet, sta.strName, Num(sta.dLat), Num(sta.dLon), Num(sta.dElev),
                     SiteName(ctx, sta), EpochText(*ctx.pCnf, arWins), ""});
}

std::string Element(const char* pszTag, const std::string& strText)
{
    if (strText.empty()) return "";
    return std::string("        <") + pszTag + ">" + FdsnXmlText(strText) + "</" + pszTag + ">\n";
}

std::string ChannelXml(const CFdsnQuery& q, const FdsnMetaContext& ctx, const FdsnChannelWindow& p)
{
    const XferStation& sta = ctx.pCnf->arStas[p.nSta];
    const XferChannel& chn = sta.arChans[p.nChn];
    std::string str;
    for (const Epoch& e : EpochsOf(q, ctx, p)) {
        std::string strDates = e.strBeg.empty() ? "" : " startDate=\"" + e.strBeg + "\"";
        if (!e.strEnd.empty()) strDates += " endDate=\"" + e.strEnd + "\"";
        str += "      <Channel code=\"" + FdsnXmlText(chn.strName) + "\" locationCode=\"\"" + strDates +
               ">\n" + AvailabilityXml(q, ctx, p) + Element("Latitude", Num(sta.dLat)) +
               Element("Longitude", Num(sta.dLon)) + Element("Elevation", Num(sta.dElev)) +
               Element("Depth", Num(sta.dDepth)) + Element("Azimuth", e.strAzimuth) +
               Element("Dip", e.strDip) + Element("SampleRate", Num(XferNominalSpS(chn))) +
               (q.strLevel == "response" ? e.strResponseXml : "") + "      </Channel>\n";
    }
    return str;
}

// The channels and stations an answer can list (FdsnCodesFit).
std::size_t FittingChannels(const XferStation& sta)
{
    std::size_t n = 0;
    for (const XferChannel& chn : sta.arChans) n += FdsnCodesFit(sta, chn);
    return n;
}

std::size_t FittingStations(const XferConfig& cnf)
{
    std::size_t n = 0;
    for (const XferStation& sta : cnf.arStas) n += FdsnStationCodeFits(sta);
    return n;
}

std::string StationXml(const CFdsnQuery& q, const FdsnMetaContext& ctx,
                       const std::vector<FdsnChannelWindow>& arWins)
{
    const XferStation& sta = ctx.pCnf->arStas[arWins[0].nSta];
    std::string str =
        "    <Station code=\"" + FdsnXmlText(sta.strName) + "\"" + EpochAttrs(*ctx.pCnf, arWins) + ">\n" +
        "      <Latitude>" + Num(sta.dLat) + "</Latitude>\n" + "      <Longitude>" + Num(sta.dLon) +
        "</Longitude>\n" + "      <Elevation>" + Num(sta.dElev) + "</Elevation>\n" +
        "      <Site>\n        <Name>" + FdsnXmlText(SiteName(ctx, sta)) + "</Name>\n      </Site>\n" +
        "      <TotalNumberChannels>" + std::to_string(FittingChannels(sta)) + "</TotalNumberChannels>\n" +
        "      <SelectedNumberChannels>" + std::to_string(arWins.size()) + "</SelectedNumberChannels>\n";
    if (q.strLevel == "channel" || q.strLevel == "response")
        for (const FdsnChannelWindow& p : arWins) str += ChannelXml(q, ctx, p);
    return str + "    </Station>\n";
}

}  // namespace

std::string FdsnNumber(double d)
{
    char sz[64];
    std::snprintf(sz, sizeof sz, "%.*f", kCoordDecimals, d);
    std::string str = sz;
    str.erase(str.find_last_not_of('0') + 1);
    if (str.back() == '.') str.pop_back();
    return str == "-0" ? "0" : str;
}

std::string FdsnXmlText(const std::string& str)
{
    std::string out;
    for (char c : str) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '\t' || c == '\n' || c == '\r')
            out += "&#" + std::to_string(u) + ";";
        else
            out += u < kFirstPrintable ? ' ' : c;
    }
    return out;
}

std::string FdsnTextField(const std::string& str)
{
    std::string out = str;
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '|' || u < kFirstPrintable || u == kDelete) c = ' ';
    }
    return out;
}

std::string FdsnStationText(const CFdsnQuery& q, const FdsnMetaContext& ctx,
                            const std::vector<FdsnChannelWindow>& arWins)
{
    std::vector<std::vector<FdsnChannelWindow>> arStas = ByStation(arWins);
    if (q.strLevel == "network")
        return "#Network|Description|StartTime|EndTime|TotalStations\n" +
               TextLine({ctx.strNet, "", EpochText(*ctx.pCnf, arWins), "", std::to_string(arStas.size())});
    if (q.strLevel == "station") {
        std::string str = "#Network|Station|Latitude|Longitude|Elevation|SiteName|StartTime|EndTime\n";
        for (const auto& arSta : arStas) str += StationLine(ctx, arSta);
        return str;
    }
    std::string str =
        "#Network|Station|Location|Channel|Latitude|Longitude|Elevation|Depth|Azimuth|Dip|SensorDescription|"
        "Scale|ScaleFreq|ScaleUnits|SampleRate|StartTime|EndTime\n";
    for (const FdsnChannelWindow& p : arWins) str += ChannelLines(q, ctx, p);
    return str;
}

std::string FdsnStationXml(const CFdsnQuery& q, const FdsnMetaContext& ctx,
                           const std::vector<FdsnChannelWindow>& arWins)
{
    std::vector<std::vector<FdsnChannelWindow>> arStas = ByStation(arWins);
    std::string str = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                      "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.2\">\n" +
                      "  <Source>" + kFdsnSource + "</Source>\n" + "  <Sender>" + kFdsnSource +
                      "</Sender>\n" + "  <Created>" + Iso(ctx.dNow) + "</Created>\n" + "  <Network code=\"" +
                      FdsnXmlText(ctx.strNet) + "\"" + EpochAttrs(*ctx.pCnf, arWins) + ">\n" +
                      "    <TotalNumberStations>" + std::to_string(FittingStations(*ctx.pCnf)) +
                      "</TotalNumberStations>\n" + "    <SelectedNumberStations>" +
                      std::to_string(arStas.size()) + "</SelectedNumberStations>\n";
    if (q.strLevel != "network")
        for (const auto& arSta : arStas) str += StationXml(q, ctx, arSta);
    return str + "  </Network>\n</FDSNStationXML>\n";
}
