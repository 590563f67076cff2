/*
 * Turns FDSN web service requests, given as GET arguments or a POST body, into a CFdsnQuery, and
 * returns an error message or an empty string. A per-service table maps every accepted name, long
 * or short, to a setter that writes either into the query or into its first selection. SetParam
 * rejects unknown names, repeats of one canonical name and unreadable values. Finish then fills in
 * the default format and checks rules that span several fields. A POST body gives key=value lines
 * first and then six-field selection lines, which replace the single default selection.
 */
#include "fdsnws/FdsnQuery.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "formats/timetext.h"

namespace {

const std::size_t kMaxNameList = 1024;  // characters of one name list
const int kPostFields = 6;              // NET STA LOC CHA START END
const std::size_t kDateChars = 10;      // "YYYY-MM-DD"
// Upper bound of the limit parameter; it keeps the cast to long exact.
const long kMaxLimit = 1000000000L;

// Which services take a parameter.
const int kDs = 1, kSt = 2, kAv = 4, kAll = kDs | kSt | kAv;

int Bit(FdsnService svc)
{
    // Any service other than dataselect or station maps to the availability bit.
    return svc == FdsnService::kDataselect ? kDs : svc == FdsnService::kStation ? kSt : kAv;
}

// Parses one value into the query (or its first selection); false when the
// value cannot be read.
using Setter = std::function<bool(const std::string&, CFdsnQuery*)>;

// nServices is a mask of the kDs, kSt and kAv bits for the services that accept the parameter.
struct Param {
    int nServices;
    // The seen set holds canonical names, so "net" after "network" counts as a repeat.
    std::string strCanonical;  // long and short names share one canonical name
    Setter set;
};

bool ReadName(const std::string& str, std::string* pOut)
{
    // Commas separate list items, '*' and '?' are wildcards, and '-' allows the "--" code.
    // "BH?,HH*" passes, while "BH Z" fails.
    if (str.empty() || str.size() > kMaxNameList) return false;
    for (char c : str)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '*' && c != '?' && c != ',' && c != '-')
            return false;
    *pOut = str;
    return true;
}

bool ReadNumber(const std::string& str, double dMin, double dMax, double* pd)
{
    // An empty string must be caught here: strtod reads nothing from it, but pEnd would still
    // point at '\0'.
    if (str.empty()) return false;
    char* pEnd = nullptr;
    double d = std::strtod(str.c_str(), &pEnd);
    // The range test is written negated so that NaN, for which every comparison is false, is
    // rejected as well; any trailing character also fails.
    if (*pEnd != '\0' || !(d >= dMin && d <= dMax)) return false;
    *pd = d;
    return true;
}

bool ReadBool(const std::string& str, bool* pb)
{
    // Only all-lowercase or all-uppercase spellings are accepted, so "True" fails.
    if (str == "true" || str == "TRUE") return *pb = true, true;
    if (str == "false" || str == "FALSE") return *pb = false, true;
    return false;
}

bool ReadChoice(const std::string& str, std::initializer_list<const char*> arChoices, std::string* pOut)
{
    // The match is exact and case-sensitive.
    for (const char* psz : arChoices)
        if (str == psz) return *pOut = str, true;
    return false;
}

Setter Name(std::string FdsnSelection::*pField)
{
    // The setter writes arSel[0], so the query must already hold one selection. Both parse entry
    // points resize to 1 before any setter runs.
    return [pField](const std::string& s, CFdsnQuery* q) { return ReadName(s, &(q->arSel[0].*pField)); };
}
Setter Time(double FdsnSelection::*pField)
{
    return [pField](const std::string& s, CFdsnQuery* q) { return FdsnParseTime(s, &(q->arSel[0].*pField)); };
}
Setter QTime(double CFdsnQuery::*pField)
{
    return [pField](const std::string& s, CFdsnQuery* q) { return FdsnParseTime(s, &(q->*pField)); };
}
Setter Number(double CFdsnQuery::*pField, double dMin, double dMax)
{
    // The range is captured by value, so each setter keeps its own bounds.
    return [=](const std::string& s, CFdsnQuery* q) { return ReadNumber(s, dMin, dMax, &(q->*pField)); };
}
// Wraps a setter so that the value is checked but the request is unchanged. The check writes into
// a scratch query, which is given one selection so that selection setters have a target.
Setter Ignored(Setter check)
{
    return [check](const std::string& s, CFdsnQuery*) {
        CFdsnQuery q;
        q.arSel.resize(1);
        return check(s, &q);
    };
}

bool ReadFormat(FdsnService svc, const std::string& s, CFdsnQuery* q)
{
    // Each service has its own allowed formats; the last branch is availability.
    if (svc == FdsnService::kDataselect) return ReadChoice(s, {"miniseed"}, &q->strFormat);
    if (svc == FdsnService::kStation) return ReadChoice(s, {"xml", "text"}, &q->strFormat);
    return ReadChoice(s, {"text", "json"}, &q->strFormat);
}

bool ReadRadius(const std::string& s, double* pd)
{
    // Radii are in degrees, from 0 to 180 inclusive.
    return ReadNumber(s, 0.0, 180.0, pd);
}

// Every parameter of the service by each of its names.
std::map<std::string, Param> BuildParams(FdsnService svc)
{
    std::map<std::string, Param> all = {
        {"starttime", {kAll, "starttime", Time(&FdsnSelection::dBeg)}},
        {"endtime", {kAll, "endtime", Time(&FdsnSelection::dEnd)}},
        {"network", {kAll, "network", Name(&FdsnSelection::strNet)}},
        {"station", {kAll, "station", Name(&FdsnSelection::strSta)}},
        // Some clients send an empty location for the empty code.
        {"location",
         {kAll, "location",
          [](const std::string& s, CFdsnQuery* q) {
              // An empty value becomes "--", which ReadName accepts and FdsnNamesMatch reads as
              // the empty code.
              return ReadName(s.empty() ? "--" : s, &q->arSel[0].strLoc);
          }}},
        {"channel", {kAll, "channel", Name(&FdsnSelection::strCha)}},
        {"nodata",
         {kAll, "nodata",
          [](const std::string& s, CFdsnQuery* q) {
              if (s != "204" && s != "404") return false;
              // atoi is only reached for the exact strings "204" or "404".
              q->nNoData = std::atoi(s.c_str());
              return true;
          }}},
        {"format",
         {kAll, "format", [svc](const std::string& s, CFdsnQuery* q) { return ReadFormat(svc, s, q); }}},
        {"quality",
         {kDs | kAv, "quality",
          [](const std::string& s, CFdsnQuery* q) {
              return ReadChoice(s, {"D", "R", "Q", "M", "B", "*"}, &q->strQuality);
          }}},
        {"minimumlength", {kDs, "minimumlength", Number(&CFdsnQuery::dMinLengthS, 0.0, 1e9)}},
        {"longestonly",
         {kDs, "longestonly",
          [](const std::string& s, CFdsnQuery* q) { return ReadBool(s, &q->bLongestOnly); }}},
        {"level",
         {kSt, "level",
          [](const std::string& s, CFdsnQuery* q) {
              return ReadChoice(s, {"network", "station", "channel", "response"}, &q->strLevel);
          }}},
        {"startbefore", {kSt, "startbefore", QTime(&CFdsnQuery::dStartBefore)}},
        {"startafter", {kSt, "startafter", QTime(&CFdsnQuery::dStartAfter)}},
        {"endbefore", {kSt, "endbefore", QTime(&CFdsnQuery::dEndBefore)}},
        {"endafter", {kSt, "endafter", QTime(&CFdsnQuery::dEndAfter)}},
        {"updatedafter", {kSt, "updatedafter", Ignored(Time(&FdsnSelection::dBeg))}},
        {"minlatitude", {kSt, "minlatitude", Number(&CFdsnQuery::dMinLat, -90, 90)}},
        {"maxlatitude", {kSt, "maxlatitude", Number(&CFdsnQuery::dMaxLat, -90, 90)}},
        {"minlongitude", {kSt, "minlongitude", Number(&CFdsnQuery::dMinLon, -180, 180)}},
        {"maxlongitude", {kSt, "maxlongitude", Number(&CFdsnQuery::dMaxLon, -180, 180)}},
        {"latitude",
         {kSt, "latitude",
          [](const std::string& s, CFdsnQuery* q) {
              // The comma operator sets bRadius before the value is read, so giving latitude turns
              // the radius test on. A bad value still returns false.
              return q->bRadius = true, ReadNumber(s, -90, 90, &q->dLat);
          }}},
        {"longitude",
         {kSt, "longitude",
          [](const std::string& s, CFdsnQuery* q) {
              return q->bRadius = true, ReadNumber(s, -180, 180, &q->dLon);
          }}},
        {"minradius",
         {kSt, "minradius",
          [](const std::string& s, CFdsnQuery* q) { return ReadRadius(s, &q->dMinRadius); }}},
        {"maxradius",
         {kSt, "maxradius",
          [](const std::string& s, CFdsnQuery* q) { return ReadRadius(s, &q->dMaxRadius); }}},
        {"includerestricted", {kSt | kAv, "includerestricted", Ignored([](const std::string& s, CFdsnQuery*) {
                                   bool b;
                                   return ReadBool(s, &b);
                               })}},
        {"includeavailability", {kSt, "includeavailability", Ignored([](const std::string& s, CFdsnQuery*) {
                                     bool b;
                                     return ReadBool(s, &b);
                                 })}},
        {"matchtimeseries", {kSt, "matchtimeseries", Ignored([](const std::string& s, CFdsnQuery*) {
                                 bool b;
                                 return ReadBool(s, &b);
                             })}},
        {"limit",
         {kAv, "limit",
          [](const std::string& s, CFdsnQuery* q) {
              double d;
              // This rejects fractions such as 2.5. The range keeps the cast exact.
              if (!ReadNumber(s, 1, kMaxLimit, &d) || d != std::floor(d)) return false;
              q->nLimit = static_cast<long>(d);
              return true;
          }}},
        {"merge", {kAv, "merge", Ignored([](const std::string& s, CFdsnQuery*) {
                       std::string str;
                       return ReadChoice(s, {"quality", "samplerate", "overlap"}, &str);
                   })}},
        {"orderby", {kAv, "orderby", Ignored([](const std::string& s, CFdsnQuery*) {
                         std::string str;
                         return ReadChoice(s,
                                           {"nslc_time_quality_samplerate", "latestupdate",
                                            "latestupdate_desc", "timespancount", "timespancount_desc"},
                                           &str);
                     })}},
    };
    const std::pair<const char*, const char*> arAliases[] = {
        {"start", "starttime"},     {"end", "endtime"},        {"net", "network"},
        {"sta", "station"},         {"loc", "location"},       {"cha", "channel"},
        {"minlat", "minlatitude"},  {"maxlat", "maxlatitude"}, {"minlon", "minlongitude"},
        {"maxlon", "maxlongitude"}, {"lat", "latitude"},       {"lon", "longitude"},
    };
    // Each alias copies the whole Param, canonical name included, so an alias and its long name
    // share one seen entry. emplace never overwrites an entry.
    for (const auto& alias : arAliases) all.emplace(alias.first, all.at(alias.second));
    std::map<std::string, Param> ar;
    for (const auto& kv : all)
        if (kv.second.nServices & Bit(svc)) ar.insert(kv);
    return ar;
}

const std::map<std::string, Param>& Params(FdsnService svc)
{
    // The tables are built once, on first use. The array is indexed by the enum's integer value,
    // so its order must match the enum's.
    static const std::map<std::string, Param> arTables[3] = {BuildParams(FdsnService::kDataselect),
                                                             BuildParams(FdsnService::kStation),
                                                             BuildParams(FdsnService::kAvailability)};
    return arTables[static_cast<int>(svc)];
}

std::string SetParam(FdsnService svc, const std::string& strKey, const std::string& strValue,
                     std::set<std::string>* pSeen, CFdsnQuery* pOut)
{
    const std::map<std::string, Param>& params = Params(svc);
    auto it = params.find(strKey);
    if (it == params.end()) return "Unrecognized parameter: " + strKey;
    // The repeat check comes before the value check, so a repeat is reported even when its value
    // is bad.
    if (!pSeen->insert(it->second.strCanonical).second) return "Parameter given more than once: " + strKey;
    if (!it->second.set(strValue, pOut)) return "Bad value of " + strKey + ": " + strValue;
    return "";
}

std::string CheckWindow(const FdsnSelection& sel)
{
    // An end equal to the start is rejected as well.
    if (sel.dEnd <= sel.dBeg) return "The end time must be after the start time";
    return "";
}

std::string Finish(FdsnService svc, CFdsnQuery* pOut)
{
    if (pOut->strFormat.empty())
        pOut->strFormat = svc == FdsnService::kDataselect ? "miniseed"
                          : svc == FdsnService::kStation  ? "xml"
                                                          : "text";
    // This check runs after the default is filled in, so an explicit format=text is the only way
    // to reach it.
    if (svc == FdsnService::kStation && pOut->strFormat == "text" && pOut->strLevel == "response")
        return "The text format has no response level";
    // Equal minimum and maximum are allowed.
    if (pOut->dMinLat > pOut->dMaxLat || pOut->dMinLon > pOut->dMaxLon || pOut->dMinRadius > pOut->dMaxRadius)
        return "A minimum is above its maximum";
    // Only the first failing selection's error is returned.
    for (const FdsnSelection& sel : pOut->arSel) {
        std::string strErr = CheckWindow(sel);
        if (!strErr.empty()) return strErr;
    }
    return "";
}

}  // namespace

bool FdsnParseTime(const std::string& str, double* pdT)
{
    // Only calendar forms: a bare number would otherwise be read as epoch seconds.
    if (str.size() < kDateChars || str[4] != '-') return false;
    return ParseTimeText(str, pdT);
}

std::string FdsnFormatTime(double dT)
{
    std::string str = FormatTimeText(dT, 6);  // "YYYY-MM-DDTHH:MM:SS.ffffffZ"
    // This drops the trailing 'Z'.
    str.pop_back();
    // A zero fraction is removed: "2020-01-01T00:00:00.000000" becomes "2020-01-01T00:00:00",
    // while ".500000" is kept.
    if (str.compare(str.size() - 7, 7, ".000000") == 0) str.resize(str.size() - 7);
    return str;
}

std::string FdsnParseArgs(FdsnService svc, const FdsnArgs& arArgs, CFdsnQuery* pOut)
{
    *pOut = CFdsnQuery();
    // The single selection is what the selection setters write into.
    pOut->arSel.resize(1);
    std::set<std::string> seen;
    for (const auto& kv : arArgs) {
        std::string strErr = SetParam(svc, kv.first, kv.second, &seen, pOut);
        if (!strErr.empty()) return strErr;
    }
    // seen holds canonical names, so "start" and "end" satisfy this check too.
    if (svc == FdsnService::kDataselect && (!seen.count("starttime") || !seen.count("endtime")))
        return "Both starttime and endtime are required";
    return Finish(svc, pOut);
}

std::string FdsnParsePost(FdsnService svc, const std::string& strBody, CFdsnQuery* pOut)
{
    *pOut = CFdsnQuery();
    pOut->arSel.resize(1);
    std::set<std::string> seen;
    std::vector<FdsnSelection> arSel;
    std::istringstream in(strBody);
    for (std::string strLine; std::getline(in, strLine);) {
        // This strips the carriage return of CRLF bodies.
        if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
        if (strLine.find_first_not_of(" \t") == std::string::npos) continue;
        std::size_t nEq = strLine.find('=');
        // Key=value lines are read only before the first selection. After it, a line with '=' is
        // parsed as a selection and fails the six-field check.
        if (nEq != std::string::npos && arSel.empty()) {
            std::string strKey = strLine.substr(0, nEq);
            // rfind at 0 is a prefix test, so any key that begins with net, sta, loc or cha is
            // refused along with the time keys.
            if (strKey == "starttime" || strKey == "endtime" || strKey == "start" || strKey == "end" ||
                strKey.rfind("net", 0) == 0 || strKey.rfind("sta", 0) == 0 || strKey.rfind("loc", 0) == 0 ||
                strKey.rfind("cha", 0) == 0)
                return "Parameter not allowed in a POST body: " + strKey;
            // The value is everything after the first '=', so it may itself contain '='.
            std::string strErr = SetParam(svc, strKey, strLine.substr(nEq + 1), &seen, pOut);
            if (!strErr.empty()) return strErr;
            continue;
        }
        std::istringstream fields(strLine);
        std::vector<std::string> ar;
        for (std::string f; fields >> f;) ar.push_back(f);
        FdsnSelection sel;
        // Fields are split on whitespace, so a location cannot be empty here and must be written
        // as "--".
        if (ar.size() != kPostFields || !ReadName(ar[0], &sel.strNet) || !ReadName(ar[1], &sel.strSta) ||
            !ReadName(ar[2], &sel.strLoc) || !ReadName(ar[3], &sel.strCha) ||
            !FdsnParseTime(ar[4], &sel.dBeg) || !FdsnParseTime(ar[5], &sel.dEnd))
            return "Bad selection line: " + strLine;
        arSel.push_back(sel);
    }
    // A body holding only key=value lines has no selection and fails here.
    if (arSel.empty()) return "The request body holds no selection";
    // The selections replace the default one that the key setters wrote into; values written into
    // that default selection are dropped.
    pOut->arSel = arSel;
    return Finish(svc, pOut);
}
