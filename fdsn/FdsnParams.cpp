/*
 * Holds the single table of request parameters and the setters its rows point to. Each row gives a
 * name, an alias, a bit mask of the services that take it, a WADL type, its fixed options and
 * either a setter or a refusal text. A parser looks up a row with FdsnFindParam and calls its
 * setter with the raw value; the setter checks the value and writes one field of a CFdsnQuery.
 * Setters of selection fields write arSel[0], so the query needs at least one selection before
 * they run. The option strings that bound a value are the same ones FdsnIsOption tests.
 */
#include "fdsn/FdsnParams.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "base/Number.h"

namespace {

// FdsnReadNames refuses a name list longer than kMaxNameList, kMaxLimit bounds limit=, and
// kMaxMinimumLength bounds both minimumlength and mergegaps.
const std::size_t kMaxNameList = 1024;  // characters of one name list
const long kMaxLimit = 1000000000L;     // rows of an availability reply
const double kMaxMinimumLength = 1e9;   // seconds

// Writes *pd only when the decimal lies in [dMin, dMax], so *pd is untouched on failure; the
// negated comparison also refuses NaN, because every comparison with NaN is false.
bool ReadNumber(const std::string& str, double dMin, double dMax, double* pd)
{
    double d = 0;
    if (!util_ReadDecimal(str, &d) || !(d >= dMin && d <= dMax)) return false;
    *pd = d;
    return true;
}

// Only the all-lower and all-upper spellings are read, so "True" is refused.
bool ReadBool(const std::string& str, bool* pb)
{
    if (str == "true" || str == "TRUE") return *pb = true, true;
    if (str == "false" || str == "FALSE") return *pb = false, true;
    return false;
}

// One instantiation per selection name field, chosen by member pointer; FdsnIsSelectionParam
// recognises selection rows by these very addresses.
template <std::string FdsnSelection::*F>
bool SetName(const FdsnParamDef&, const std::string& s, CFdsnQuery* q)
{
    return FdsnReadNames(s, &(q->arSel[0].*F));
}

// Some clients send an empty location, or two blanks, for the empty code.
bool SetLocation(const FdsnParamDef&, const std::string& s, CFdsnQuery* q)
{
    // A single blank is still refused, since ' ' is not a character FdsnReadNames allows; "--" is.
    bool bEmptyCode = s.empty() || s == "  ";
    return FdsnReadNames(bEmptyCode ? "--" : s, &q->arSel[0].strLoc);
}

template <double FdsnSelection::*F>
bool SetSelTime(const FdsnParamDef&, const std::string& s, CFdsnQuery* q)
{
    return FdsnParseTime(s, &(q->arSel[0].*F));
}

template <double CFdsnQuery::*F>
bool SetTime(const FdsnParamDef&, const std::string& s, CFdsnQuery* q)
{
    return FdsnParseTime(s, &(q->*F));
}

// The value must equal one of the row's options exactly, case included, so format=MINISEED is
// refused.
template <std::string CFdsnQuery::*F>
bool SetChoice(const FdsnParamDef& def, const std::string& s, CFdsnQuery* q)
{
    if (!FdsnIsOption(def, s)) return false;
    q->*F = s;
    return true;
}

template <bool CFdsnQuery::*F>
bool SetBool(const FdsnParamDef&, const std::string& s, CFdsnQuery* q)
{
    return ReadBool(s, &(q->*F));
}

// A comma list of the options, each setting its flag.
bool SetMerge(const FdsnParamDef& def, const std::string& s, CFdsnQuery* q)
{
    std::size_t nStart = 0;
    // The loop runs while nStart <= size, so an empty item is still tested and fails: "quality,"
    // tests "quality", then "", and "" is no option, as is an empty value. Flags only ever turn
    // on, so a repeated item does no harm.
    while (nStart <= s.size()) {
        std::size_t nComma = s.find(',', nStart);
        if (nComma == std::string::npos) nComma = s.size();
        std::string strItem = s.substr(nStart, nComma - nStart);
        if (!FdsnIsOption(def, strItem)) return false;
        q->bMergeQuality |= strItem == "quality";
        q->bMergeSampleRate |= strItem == "samplerate";
        q->bMergeOverlap |= strItem == "overlap";
        nStart = nComma + 1;
    }
    return true;
}

bool SetMergeGaps(const FdsnParamDef&, const std::string& s, CFdsnQuery* q)
{
    return ReadNumber(s, 0.0, kMaxMinimumLength, &q->dMergeGapsS);
}

bool SetNoData(const FdsnParamDef& def, const std::string& s, CFdsnQuery* q)
{
    // The option check against "204|404" means atoi only ever sees one of those two strings.
    if (!FdsnIsOption(def, s)) return false;
    q->nNoData = std::atoi(s.c_str());
    return true;
}

bool SetMinimumLength(const FdsnParamDef&, const std::string& s, CFdsnQuery* q)
{
    return ReadNumber(s, 0.0, kMaxMinimumLength, &q->dMinLengthS);
}

// The bounds are template ints widened to double: SetDegrees with -90 and 90 takes "-90" and
// refuses "90.5".
template <double CFdsnQuery::*F, int nMin, int nMax>
bool SetDegrees(const FdsnParamDef&, const std::string& s, CFdsnQuery* q)
{
    return ReadNumber(s, nMin, nMax, &(q->*F));
}

// A point given makes the radius filter apply.
template <double CFdsnQuery::*F, int nMax>
bool SetPoint(const FdsnParamDef&, const std::string& s, CFdsnQuery* q)
{
    // Latitude or longitude alone switches the radius filter on; the coordinate not given keeps
    // its default 0.
    q->bRadius = true;
    return ReadNumber(s, -nMax, nMax, &(q->*F));
}

bool SetLimit(const FdsnParamDef&, const std::string& s, CFdsnQuery* q)
{
    double d;
    // Read as a double, then required to be whole: "10" gives 10, while "10.5" and "0" are
    // refused; the cap fits a 32-bit long.
    if (!ReadNumber(s, 1, kMaxLimit, &d) || d != std::floor(d)) return false;
    q->nLimit = static_cast<long>(d);
    return true;
}

const char* const kLevels = "network|station|channel|response";
// latestupdate and latestupdate_desc are left out: the file index keeps no time of update.
const char* const kOrderBy = "nslc_time_quality_samplerate|timespancount|timespancount_desc";

}  // namespace

// Rows are searched in order and the first row of the service that matches wins; "format" has
// three rows with different service bits, so each service checks its own options. Rows with a null
// setter are reached only through their refusal text, which SetParam returns before calling a
// setter.
const FdsnParamDef kFdsnParams[] = {
    {"starttime", "start", kFdsnAll, "xs:dateTime", "", SetSelTime<&FdsnSelection::dBeg>, ""},
    {"endtime", "end", kFdsnAll, "xs:dateTime", "", SetSelTime<&FdsnSelection::dEnd>, ""},
    {"network", "net", kFdsnAll, "xs:string", "", SetName<&FdsnSelection::strNet>, ""},
    {"station", "sta", kFdsnAll, "xs:string", "", SetName<&FdsnSelection::strSta>, ""},
    {"location", "loc", kFdsnAll, "xs:string", "", SetLocation, ""},
    {"channel", "cha", kFdsnAll, "xs:string", "", SetName<&FdsnSelection::strCha>, ""},
    {"nodata", "", kFdsnAll, "xs:int", "204|404", SetNoData, ""},
    {"quality", "", kFdsnDs | kFdsnAv, "xs:string", "D|R|Q|M|B|*", SetChoice<&CFdsnQuery::strQuality>, ""},
    {"minimumlength", "", kFdsnDs, "xs:double", "", SetMinimumLength, ""},
    {"longestonly", "", kFdsnDs, "xs:boolean", "", SetBool<&CFdsnQuery::bLongestOnly>, ""},
    {"format", "", kFdsnDs, "xs:string", "miniseed", SetChoice<&CFdsnQuery::strFormat>, ""},
    {"startbefore", "", kFdsnSt, "xs:dateTime", "", SetTime<&CFdsnQuery::dStartBefore>, ""},
    {"startafter", "", kFdsnSt, "xs:dateTime", "", SetTime<&CFdsnQuery::dStartAfter>, ""},
    {"endbefore", "", kFdsnSt, "xs:dateTime", "", SetTime<&CFdsnQuery::dEndBefore>, ""},
    {"endafter", "", kFdsnSt, "xs:dateTime", "", SetTime<&CFdsnQuery::dEndAfter>, ""},
    {"minlatitude", "minlat", kFdsnSt, "xs:double", "", SetDegrees<&CFdsnQuery::dMinLat, -90, 90>, ""},
    {"maxlatitude", "maxlat", kFdsnSt, "xs:double", "", SetDegrees<&CFdsnQuery::dMaxLat, -90, 90>, ""},
    {"minlongitude", "minlon", kFdsnSt, "xs:double", "", SetDegrees<&CFdsnQuery::dMinLon, -180, 180>, ""},
    {"maxlongitude", "maxlon", kFdsnSt, "xs:double", "", SetDegrees<&CFdsnQuery::dMaxLon, -180, 180>, ""},
    {"latitude", "lat", kFdsnSt, "xs:double", "", SetPoint<&CFdsnQuery::dLat, 90>, ""},
    {"longitude", "lon", kFdsnSt, "xs:double", "", SetPoint<&CFdsnQuery::dLon, 180>, ""},
    {"minradius", "", kFdsnSt, "xs:double", "", SetDegrees<&CFdsnQuery::dMinRadius, 0, 180>, ""},
    {"maxradius", "", kFdsnSt, "xs:double", "", SetDegrees<&CFdsnQuery::dMaxRadius, 0, 180>, ""},
    {"level", "", kFdsnSt, "xs:string", kLevels, SetChoice<&CFdsnQuery::strLevel>, ""},
    {"includerestricted", "", kFdsnSt | kFdsnAv, "xs:boolean", "", SetBool<&CFdsnQuery::bIncludeRestricted>,
     ""},
    {"includeavailability", "", kFdsnSt, "xs:boolean", "", SetBool<&CFdsnQuery::bIncludeAvailability>, ""},
    {"matchtimeseries", "", kFdsnSt, "xs:boolean", "", SetBool<&CFdsnQuery::bMatchTimeseries>, ""},
    {"updatedafter", "", kFdsnSt, "xs:dateTime", "", nullptr,
     "updatedafter cannot be honoured: the servers keep no time of change of their metadata"},
    {"format", "", kFdsnSt, "xs:string", "xml|text", SetChoice<&CFdsnQuery::strFormat>, ""},
    {"merge", "", kFdsnAv, "xs:string", "quality|samplerate|overlap", SetMerge, ""},
    {"mergegaps", "", kFdsnAv, "xs:double", "", SetMergeGaps, ""},
    {"orderby", "", kFdsnAv, "xs:string", kOrderBy, SetChoice<&CFdsnQuery::strOrderBy>, ""},
    {"limit", "", kFdsnAv, "xs:int", "", SetLimit, ""},
    {"show", "", kFdsnAv, "xs:string", "latestupdate", nullptr,
     "show=latestupdate cannot be honoured: the file index keeps no time of update"},
    {"format", "", kFdsnAv, "xs:string", "text|geocsv|json|request", SetChoice<&CFdsnQuery::strFormat>, ""},
};
const std::size_t kFdsnParamCount = sizeof kFdsnParams / sizeof kFdsnParams[0];

int FdsnServiceBit(FdsnService svc)
{
    // Any service that is neither dataselect nor station maps to the availability bit.
    return svc == FdsnService::kDataselect ? kFdsnDs : svc == FdsnService::kStation ? kFdsnSt : kFdsnAv;
}

const FdsnParamDef* FdsnFindParam(FdsnService svc, const std::string& strName)
{
    // Without this guard an empty name would match every row whose alias is "".
    if (strName.empty()) return nullptr;
    for (const FdsnParamDef& def : kFdsnParams)
        if ((def.nServices & FdsnServiceBit(svc)) && (strName == def.pszName || strName == def.pszAlias))
            return &def;
    return nullptr;
}

bool FdsnIsSelectionParam(const FdsnParamDef& def)
{
    // These six setters are the only ones that write arSel[0]; a new selection row has to use one
    // of them or be added here, or a POST body could set it as key=value.
    const FdsnSetter arSelection[] = {SetSelTime<&FdsnSelection::dBeg>,
                                      SetSelTime<&FdsnSelection::dEnd>,
                                      SetName<&FdsnSelection::strNet>,
                                      SetName<&FdsnSelection::strSta>,
                                      SetLocation,
                                      SetName<&FdsnSelection::strCha>};
    for (FdsnSetter pfn : arSelection)
        if (def.pfnSet == pfn) return true;
    return false;
}

bool FdsnReadNames(const std::string& str, std::string* pOut)
{
    // The list is stored as given, not split; the cast to unsigned char keeps std::isalnum defined
    // for bytes above 127.
    if (str.empty() || str.size() > kMaxNameList) return false;
    for (char c : str)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '*' && c != '?' && c != ',' && c != '-')
            return false;
    *pOut = str;
    return true;
}

bool FdsnIsOption(const FdsnParamDef& def, const std::string& strValue)
{
    std::string strOptions = def.pszOptions;
    std::size_t nStart = 0;
    // Compares each whole '|' separated option with strValue: against "204|404", "204" matches and
    // "20" does not. An empty option string accepts nothing.
    while (nStart < strOptions.size()) {
        std::size_t nBar = strOptions.find('|', nStart);
        if (nBar == std::string::npos) nBar = strOptions.size();
        if (strOptions.compare(nStart, nBar - nStart, strValue) == 0) return true;
        nStart = nBar + 1;
    }
    return false;
}
