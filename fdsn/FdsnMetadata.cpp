#include "fdsn/FdsnMetadata.h"

#include <strings.h>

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

std::string SpanBeg(const FdsnInvChannel& chn)
{
    return FdsnHasData(chn) ? Iso(chn.dBeg) : "";
}

std::string EndText(double dEnd)
{
    return dEnd < kFdsnTimeMax ? Iso(dEnd) : "";
}

// One line of the text format.
std::string TextLine(const std::vector<std::string>& arFields)
{
    std::string str;
    for (std::size_t k = 0; k < arFields.size(); ++k) str += (k ? "|" : "") + FdsnTextField(arFields[k]);
    return str + "\n";
}

// The windows grouped by a boundary: a new group where fnSame says no.
std::vector<std::vector<FdsnChannelWindow>> GroupBy(
    const std::vector<FdsnChannelWindow>& arWins,
    const std::function<bool(const FdsnChannelWindow&, const FdsnChannelWindow&)>& fnSame)
{
    std::vector<std::vector<FdsnChannelWindow>> ar;
    for (const FdsnChannelWindow& p : arWins) {
        if (ar.empty() || !fnSame(ar.back()[0], p)) ar.emplace_back();
        ar.back().push_back(p);
    }
    return ar;
}

std::vector<std::vector<FdsnChannelWindow>> ByStation(const std::vector<FdsnChannelWindow>& arWins)
{
    return GroupBy(arWins,
                   [](const FdsnChannelWindow& a, const FdsnChannelWindow& b) { return a.nSta == b.nSta; });
}

// The inventory lists stations in network order, so a network's are together.
std::vector<std::vector<FdsnChannelWindow>> ByNetwork(const FdsnInventory& inv,
                                                      const std::vector<FdsnChannelWindow>& arWins)
{
    return GroupBy(arWins, [&inv](const FdsnChannelWindow& a, const FdsnChannelWindow& b) {
        return inv.arStas[a.nSta].strNet == inv.arStas[b.nSta].strNet;
    });
}

// Where a channel begins: its first epoch of metadata, else its data; false
// when it has neither.
bool ChannelStart(const FdsnInvChannel& chn, double* pdBeg)
{
    if (!chn.arEpochs.empty())
        *pdBeg = chn.arEpochs.front().dBeg;
    else if (FdsnHasData(chn))
        *pdBeg = chn.dBeg;
    return !chn.arEpochs.empty() || FdsnHasData(chn);
}

// Earliest start of the windows' channels; false when none has one. Epochs
// are open: the data of a live station go on, so no end is given.
bool EpochStart(const FdsnInventory& inv, const std::vector<FdsnChannelWindow>& arWins, double* pdBeg)
{
    bool bAny = false;
    for (const FdsnChannelWindow& p : arWins) {
        double dBeg = 0;
        if (!ChannelStart(FdsnChannelOf(inv, p), &dBeg)) continue;
        *pdBeg = bAny ? std::min(*pdBeg, dBeg) : dBeg;
        bAny = true;
    }
    return bAny;
}

// The start of the epoch as text (its end is left empty), or "" without data.
std::string EpochText(const FdsnInventory& inv, const std::vector<FdsnChannelWindow>& arWins)
{
    double dBeg = 0;
    if (!EpochStart(inv, arWins, &dBeg)) return "";
    return Iso(dBeg);
}

std::string DateAttrs(const std::string& strBeg, const std::string& strEnd)
{
    std::string str = strBeg.empty() ? "" : " startDate=\"" + strBeg + "\"";
    return strEnd.empty() ? str : str + " endDate=\"" + strEnd + "\"";
}

std::string GainXml(const char* pszTag, const FdsnSensitivity& sens, const std::string& strIndent)
{
    return strIndent + "<" + pszTag + ">\n" + strIndent + "  <Value>" + Gain(sens.dValue) + "</Value>\n" +
           strIndent + "  <Frequency>" + Num(sens.dFrequencyHz) + "</Frequency>\n";
}

// Input and output units of a sensitivity or a stage, at strIndent.
std::string UnitsXml(const std::string& strUnits, const std::string& strIndent)
{
    std::string strDescription = strcasecmp(strUnits.c_str(), kInputUnits) == 0
                                     ? strIndent + "  <Description>displacement</Description>\n"
                                     : "";
    return strIndent + "<InputUnits>\n" + strIndent + "  <Name>" + FdsnXmlText(strUnits) + "</Name>\n" +
           strDescription + strIndent + "</InputUnits>\n" + strIndent + "<OutputUnits>\n" + strIndent +
           "  <Name>count</Name>\n" + strIndent + "</OutputUnits>\n";
}

// The sensitivity, and one stage of the same gain: common clients remove a
// sensitivity only from a response that has a stage, and read a stage's
// units from its filter. The filter is poles and zeros with none of either
// and a normalization of 1: flat, which is all that a calib says.
std::string ResponseXml(const FdsnSensitivity& sens, const std::string& strUnits)
{
    const std::string strPz = "              ";
    return "        <Response>\n" + GainXml("InstrumentSensitivity", sens, "          ") +
           UnitsXml(strUnits, "            ") +
           "          </InstrumentSensitivity>\n          <Stage number=\"1\">\n" +
           "            <PolesZeros>\n" + UnitsXml(strUnits, strPz) + strPz +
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
// spans where there is an index, else the inventory's one span.
std::string AvailabilityXml(const CFdsnQuery& q, const FdsnMetaContext& ctx, const FdsnChannelWindow& p)
{
    const FdsnInvChannel& chn = FdsnChannelOf(*ctx.pInv, p);
    if (!q.bIncludeAvailability) return "";
    if (ctx.pDataSpans != nullptr) {
        auto it = ctx.pDataSpans->find({p.nSta, p.nChn});
        return it == ctx.pDataSpans->end() ? "" : DataSpansXml(it->second);
    }
    if (!FdsnHasData(chn)) return "";
    return "        <DataAvailability>\n          <Extent start=\"" + Iso(chn.dBeg) + "Z\" end=\"" +
           Iso(chn.dEnd) + "Z\"/>\n        </DataAvailability>\n";
}

// What one Channel element or text line says of an epoch: from the
// database's metadata, from the operator's StationXML, or derived.
struct Epoch {
    std::string strBeg, strEnd;  // ISO times; empty when not known or open
    double dLat, dLon, dElev, dDepth;
    std::string strAzimuth, strDip;
    double dSpS;
    std::string strResponseXml;        // at response level
    std::vector<std::string> arScale;  // Scale, ScaleFreq, ScaleUnits
};

// The station's place and the channel's rate, for an epoch that gives none.
Epoch Base(const FdsnInvStation& sta, const FdsnInvChannel& chn)
{
    return Epoch{"", "", sta.dLat, sta.dLon, sta.dElev, sta.dDepth, "", "", chn.dSpS, "", {"", "", ""}};
}

// The response and scale a calibration gives; none without one.
void FromCalib(double dCalib, double dCalper, Epoch* pE)
{
    FdsnSensitivity sens;
    if (!FdsnSensitivityOfCalib(dCalib, dCalper, &sens)) return;
    pE->strResponseXml = ResponseXml(sens, kInputUnits);
    pE->arScale = {Gain(sens.dValue), Num(sens.dFrequencyHz), kInputUnits};
}

Epoch Derived(const FdsnInvStation& sta, const FdsnInvChannel& chn)
{
    Epoch e = Base(sta, chn);
    e.strBeg = SpanBeg(chn);
    FromCalib(chn.dCalib, chn.dCalper, &e);
    return e;
}

Epoch FromDatabase(const FdsnInvStation& sta, const FdsnInvChannel& chn, const FdsnChanEpoch& d)
{
    Epoch e = Base(sta, chn);
    e.strBeg = Iso(d.dBeg);
    e.strEnd = EndText(d.dEnd);
    if (d.bPlace) e.dLat = d.dLat, e.dLon = d.dLon, e.dElev = d.dElev, e.dDepth = d.dDepth;
    e.strAzimuth = d.strAzimuth;
    e.strDip = d.strDip;
    if (d.dSpS > 0) e.dSpS = d.dSpS;
    FromCalib(d.dCalib > 0 ? d.dCalib : chn.dCalib, d.dCalib > 0 ? d.dCalper : chn.dCalper, &e);
    if (d.bSens) {
        FdsnSensitivity sens{d.dSensValue, d.dSensFrequencyHz};
        e.arScale = {Gain(sens.dValue), Num(sens.dFrequencyHz), d.strSensUnits};
        e.strResponseXml = ResponseXml(sens, d.strSensUnits);
    }
    if (!d.strResponseXml.empty()) e.strResponseXml = d.strResponseXml + "\n";
    return e;
}

Epoch FromOperator(const FdsnInvStation& sta, const FdsnInvChannel& chn, const FdsnOperatorEpoch& o)
{
    Epoch e = Base(sta, chn);
    e.strBeg = Iso(o.dBeg);
    e.strEnd = EndText(o.dEnd);
    e.strAzimuth = o.strAzimuth;
    e.strDip = o.strDip;
    e.strResponseXml = o.strResponseXml;
    if (o.bSensitivity) e.arScale = {Gain(o.dSensValue), Num(o.dSensFrequencyHz), o.strSensUnits};
    return e;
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

// The database's epochs of the channel that meet the request's window, else
// the operator's, else the derived one.
std::vector<Epoch> EpochsOf(const CFdsnQuery& q, const FdsnMetaContext& ctx, const FdsnChannelWindow& p)
{
    const FdsnInvStation& sta = ctx.pInv->arStas[p.nSta];
    const FdsnInvChannel& chn = sta.arChans[p.nChn];
    double dBeg = 0, dEnd = 0;
    Window(q, &dBeg, &dEnd);
    std::vector<Epoch> ar;
    for (const FdsnChanEpoch& d : chn.arEpochs)
        if (d.dBeg <= dEnd && d.dEnd >= dBeg) ar.push_back(FromDatabase(sta, chn, d));
    if (ar.empty() && chn.arEpochs.empty() && ctx.pOperator != nullptr) {
        const SeedId& id = chn.id;
        for (const FdsnOperatorEpoch* o :
             ctx.pOperator->Find(id.strNet, id.strSta, id.strLoc, id.strCha, dBeg, dEnd))
            ar.push_back(FromOperator(sta, chn, *o));
    }
    if (ar.empty()) ar.push_back(Derived(sta, chn));
    return ar;
}

// What a Station element or line says: from its epochs in the database
// that meet the window, else from its site row and data.
struct StationView {
    std::string strBeg, strEnd;
    double dLat, dLon, dElev;
    std::string strSiteName;
};

StationView ViewOf(const CFdsnQuery& q, const FdsnMetaContext& ctx,
                   const std::vector<FdsnChannelWindow>& arWins)
{
    const FdsnInvStation& sta = ctx.pInv->arStas[arWins[0].nSta];
    StationView v{EpochText(*ctx.pInv, arWins), "", sta.dLat, sta.dLon, sta.dElev, sta.strSiteName};
    double dBeg = 0, dEnd = 0;
    Window(q, &dBeg, &dEnd);
    const FdsnStaEpoch* pLatest = nullptr;
    double dFirst = kFdsnTimeMax, dLast = kFdsnTimeMin;
    for (const FdsnStaEpoch& e : sta.arEpochs) {
        if (e.dBeg > dEnd || e.dEnd < dBeg) continue;
        pLatest = &e;  // epochs come earliest first
        dFirst = std::min(dFirst, e.dBeg);
        dLast = std::max(dLast, e.dEnd);
    }
    if (pLatest != nullptr) {
        v = StationView{
            Iso(dFirst),    EndText(dLast),
            pLatest->dLat,  pLatest->dLon,
            pLatest->dElev, pLatest->strSiteName.empty() ? sta.strSiteName : pLatest->strSiteName};
    }
    if (v.strSiteName.empty() && ctx.pOperator != nullptr)
        v.strSiteName = ctx.pOperator->SiteName(sta.strNet, sta.strSta);
    if (v.strSiteName.empty()) v.strSiteName = sta.strSta;
    return v;
}

std::string ChannelLines(const CFdsnQuery& q, const FdsnMetaContext& ctx, const FdsnChannelWindow& p)
{
    const FdsnInvChannel& chn = FdsnChannelOf(*ctx.pInv, p);
    std::string str;
    for (const Epoch& e : EpochsOf(q, ctx, p)) {
        // Network to SensorDescription, then the scale's three and SampleRate to EndTime.
        std::vector<std::string> ar = {chn.id.strNet, chn.id.strSta, chn.id.strLoc, chn.id.strCha};
        for (double d : {e.dLat, e.dLon, e.dElev, e.dDepth}) ar.push_back(Num(d));
        ar.insert(ar.end(), {e.strAzimuth, e.strDip, ""});
        ar.insert(ar.end(), e.arScale.begin(), e.arScale.end());
        ar.insert(ar.end(), {Num(e.dSpS), e.strBeg, e.strEnd});
        str += TextLine(ar);
    }
    return str;
}

std::string StationLine(const CFdsnQuery& q, const FdsnMetaContext& ctx,
                        const std::vector<FdsnChannelWindow>& arWins)
{
    const FdsnInvStation& sta = ctx.pInv->arStas[arWins[0].nSta];
    StationView v = ViewOf(q, ctx, arWins);
    return TextLine(
        {sta.strNet, sta.strSta, Num(v.dLat), Num(v.dLon), Num(v.dElev), v.strSiteName, v.strBeg, v.strEnd});
}

std::string Element(const char* pszTag, const std::string& strText)
{
    if (strText.empty()) return "";
    return std::string("        <") + pszTag + ">" + FdsnXmlText(strText) + "</" + pszTag + ">\n";
}

// Restricted channels say so; open ones keep the attribute's absence, which
// StationXML reads as nothing said.
std::string ClosedAttr(const FdsnMetaContext& ctx, const FdsnInvChannel& chn)
{
    bool b = ctx.pAccess != nullptr && FdsnIsRestricted(*ctx.pAccess, chn.id);
    return b ? " restrictedStatus=\"closed\"" : "";
}

std::string ChannelXml(const CFdsnQuery& q, const FdsnMetaContext& ctx, const FdsnChannelWindow& p)
{
    const FdsnInvChannel& chn = FdsnChannelOf(*ctx.pInv, p);
    std::string str;
    for (const Epoch& e : EpochsOf(q, ctx, p)) {
        str += "      <Channel code=\"" + FdsnXmlText(chn.id.strCha) + "\" locationCode=\"" +
               FdsnXmlText(chn.id.strLoc) + "\"" + DateAttrs(e.strBeg, e.strEnd) + ClosedAttr(ctx, chn) +
               ">\n" + AvailabilityXml(q, ctx, p) + Element("Latitude", Num(e.dLat)) +
               Element("Longitude", Num(e.dLon)) + Element("Elevation", Num(e.dElev)) +
               Element("Depth", Num(e.dDepth)) + Element("Azimuth", e.strAzimuth) + Element("Dip", e.strDip) +
               Element("SampleRate", Num(e.dSpS)) + (q.strLevel == "response" ? e.strResponseXml : "") +
               "      </Channel>\n";
    }
    return str;
}

// The channels and stations an answer can list (FdsnCodesFit).
std::size_t FittingChannels(const FdsnInvStation& sta)
{
    std::size_t n = 0;
    for (const FdsnInvChannel& chn : sta.arChans) n += FdsnCodesFit(chn);
    return n;
}

std::size_t FittingStations(const FdsnInventory& inv, const std::string& strNet)
{
    std::size_t n = 0;
    for (const FdsnInvStation& sta : inv.arStas) n += sta.strNet == strNet && FittingChannels(sta) > 0;
    return n;
}

// "closed" when every channel selected is restricted, "partial" when some are.
std::string StationStatus(const FdsnMetaContext& ctx, const std::vector<FdsnChannelWindow>& arWins)
{
    std::size_t n = 0;
    for (const FdsnChannelWindow& p : arWins) n += !ClosedAttr(ctx, FdsnChannelOf(*ctx.pInv, p)).empty();
    if (n == 0) return "";
    return std::string(" restrictedStatus=\"") + (n == arWins.size() ? "closed" : "partial") + "\"";
}

std::string StationXml(const CFdsnQuery& q, const FdsnMetaContext& ctx,
                       const std::vector<FdsnChannelWindow>& arWins)
{
    const FdsnInvStation& sta = ctx.pInv->arStas[arWins[0].nSta];
    StationView v = ViewOf(q, ctx, arWins);
    std::string str =
        "    <Station code=\"" + FdsnXmlText(sta.strSta) + "\"" + DateAttrs(v.strBeg, v.strEnd) +
        StationStatus(ctx, arWins) + ">\n" + "      <Latitude>" + Num(v.dLat) + "</Latitude>\n" +
        "      <Longitude>" + Num(v.dLon) + "</Longitude>\n" + "      <Elevation>" + Num(v.dElev) +
        "</Elevation>\n" + "      <Site>\n        <Name>" + FdsnXmlText(v.strSiteName) +
        "</Name>\n      </Site>\n" + "      <TotalNumberChannels>" + std::to_string(FittingChannels(sta)) +
        "</TotalNumberChannels>\n" + "      <SelectedNumberChannels>" + std::to_string(arWins.size()) +
        "</SelectedNumberChannels>\n";
    if (q.strLevel == "channel" || q.strLevel == "response")
        for (const FdsnChannelWindow& p : arWins) str += ChannelXml(q, ctx, p);
    return str + "    </Station>\n";
}

std::string NetworkXml(const CFdsnQuery& q, const FdsnMetaContext& ctx,
                       const std::vector<FdsnChannelWindow>& arWins)
{
    const std::string& strNet = ctx.pInv->arStas[arWins[0].nSta].strNet;
    std::vector<std::vector<FdsnChannelWindow>> arStas = ByStation(arWins);
    std::string strBeg = EpochText(*ctx.pInv, arWins);
    std::string str = "  <Network code=\"" + FdsnXmlText(strNet) + "\"" + DateAttrs(strBeg, "") + ">\n" +
                      "    <TotalNumberStations>" + std::to_string(FittingStations(*ctx.pInv, strNet)) +
                      "</TotalNumberStations>\n" + "    <SelectedNumberStations>" +
                      std::to_string(arStas.size()) + "</SelectedNumberStations>\n";
    if (q.strLevel != "network")
        for (const auto& arSta : arStas) str += StationXml(q, ctx, arSta);
    return str + "  </Network>\n";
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
    if (q.strLevel == "network") {
        std::string str = "#Network|Description|StartTime|EndTime|TotalStations\n";
        for (const auto& arNet : ByNetwork(*ctx.pInv, arWins))
            str += TextLine({ctx.pInv->arStas[arNet[0].nSta].strNet, "", EpochText(*ctx.pInv, arNet), "",
                             std::to_string(ByStation(arNet).size())});
        return str;
    }
    if (q.strLevel == "station") {
        std::string str = "#Network|Station|Latitude|Longitude|Elevation|SiteName|StartTime|EndTime\n";
        for (const auto& arSta : ByStation(arWins)) str += StationLine(q, ctx, arSta);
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
    std::string str = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                      "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.2\">\n" +
                      "  <Source>" + kFdsnSource + "</Source>\n" + "  <Sender>" + kFdsnSource +
                      "</Sender>\n" + "  <Created>" + Iso(ctx.dNow) + "</Created>\n";
    for (const auto& arNet : ByNetwork(*ctx.pInv, arWins)) str += NetworkXml(q, ctx, arNet);
    return str + "</FDSNStationXML>\n";
}
