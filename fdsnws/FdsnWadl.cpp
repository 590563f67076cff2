/*
 * Builds the WADL XML for each FDSN service, with a query resource (extent for availability) and a
 * version resource. Every service's parameters start with kCommon, followed by its own table.
 * Param turns each entry into a param element and splits the '|' options into option children.
 * Method lists the parameters only in a GET request, while POST gets an empty request element.
 * Both methods declare the same 200 media type and a shared plain-text error response.
 */
#include "fdsnws/FdsnWadl.h"

namespace {

struct WadlParam {
    const char* pszName;
    const char* pszType;     // xs: type
    // An empty string gives a self-closing param element with no options.
    const char* pszOptions;  // '|' separated choices, or empty
};

const WadlParam kCommon[] = {
    {"starttime", "xs:dateTime", ""}, {"endtime", "xs:dateTime", ""}, {"network", "xs:string", ""},
    {"station", "xs:string", ""},     {"location", "xs:string", ""},  {"channel", "xs:string", ""},
    {"nodata", "xs:int", "204|404"},
};
const WadlParam kDataselect[] = {
    {"quality", "xs:string", "D|R|Q|M|B"},
    {"minimumlength", "xs:double", ""},
    {"longestonly", "xs:boolean", ""},
    {"format", "xs:string", "miniseed"},
};
const WadlParam kStation[] = {
    {"startbefore", "xs:dateTime", ""},
    {"startafter", "xs:dateTime", ""},
    {"endbefore", "xs:dateTime", ""},
    {"endafter", "xs:dateTime", ""},
    {"minlatitude", "xs:double", ""},
    {"maxlatitude", "xs:double", ""},
    {"minlongitude", "xs:double", ""},
    {"maxlongitude", "xs:double", ""},
    {"latitude", "xs:double", ""},
    {"longitude", "xs:double", ""},
    {"minradius", "xs:double", ""},
    {"maxradius", "xs:double", ""},
    {"level", "xs:string", "network|station|channel|response"},
    {"includerestricted", "xs:boolean", ""},
    {"includeavailability", "xs:boolean", ""},
    {"matchtimeseries", "xs:boolean", ""},
    {"updatedafter", "xs:dateTime", ""},
    {"format", "xs:string", "xml|text"},
};
const WadlParam kAvailability[] = {
    {"quality", "xs:string", "D|R|Q|M|B|*"},
    {"merge", "xs:string", "quality|samplerate|overlap"},
    {"orderby", "xs:string",
     "nslc_time_quality_samplerate|latestupdate|latestupdate_desc|timespancount|timespancount_desc"},
    {"limit", "xs:int", ""},
    {"includerestricted", "xs:boolean", ""},
    {"format", "xs:string", "text|json"},
};

// For example, {"nodata","xs:int","204|404"} yields an opening param tag, option lines for 204 and
// 404, then a closing tag.
std::string Param(const WadlParam& p)
{
    std::string str =
        std::string("        <param name=\"") + p.pszName + "\" style=\"query\" type=\"" + p.pszType + "\"";
    std::string strOptions = p.pszOptions;
    if (strOptions.empty()) return str + "/>\n";
    str += ">\n";
    std::size_t nStart = 0;
    // The last piece sets nBar to the size, so nStart ends one past it and stops the loop. For
    // "a|b": nBar 1 emits "a" and nStart becomes 2; then nBar 3 emits "b" and nStart becomes 4 >
    // 3.
    while (nStart <= strOptions.size()) {
        std::size_t nBar = strOptions.find('|', nStart);
        if (nBar == std::string::npos) nBar = strOptions.size();
        str += "          <option value=\"" + strOptions.substr(nStart, nBar - nStart) + "\"/>\n";
        nStart = nBar + 1;
    }
    return str + "        </param>\n";
}

// N is deduced from the array, so each table's entries are all rendered without a separate count.
template <std::size_t N>
std::string Params(const WadlParam (&ar)[N])
{
    std::string str;
    for (const WadlParam& p : ar) str += Param(p);
    return str;
}

std::string Method(const char* pszName, const std::string& strParams, const char* pszMedia)
{
    std::string str = std::string("      <method name=\"") + pszName + "\">\n        <request>\n";
    // The name is compared as a std::string, since comparing the pointer would test the address.
    if (std::string(pszName) == "GET") str += strParams;
    str += "        </request>\n        <response status=\"200\">\n          <representation mediaType=\"";
    str += pszMedia;
    str += "\"/>\n        </response>\n";
    str +=
        "        <response status=\"204 400 404 413 503\">\n          <representation "
        "mediaType=\"text/plain\"/>\n";
    return str + "        </response>\n      </method>\n";
}

}  // namespace

const char* FdsnServiceName(FdsnService svc)
{
    // Any value other than kDataselect or kStation names availability.
    return svc == FdsnService::kDataselect ? "dataselect"
           : svc == FdsnService::kStation  ? "station"
                                           : "availability";
}

const char* FdsnServiceVersion(FdsnService svc)
{
    return svc == FdsnService::kAvailability ? "1.0.0" : "1.1.0";
}

std::string FdsnWadl(FdsnService svc, const std::string& strBase)
{
    std::string strParams = Params(kCommon);
    // These defaults remain for availability, except that its path becomes extent.
    const char* pszMedia = "text/plain";
    const char* pszPath = "query";
    if (svc == FdsnService::kDataselect) {
        strParams += Params(kDataselect);
        pszMedia = "application/vnd.fdsn.mseed";
    } else if (svc == FdsnService::kStation) {
        strParams += Params(kStation);
        pszMedia = "application/xml";
    } else {
        strParams += Params(kAvailability);
        pszPath = "extent";
    }
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
           "<application xmlns=\"http://wadl.dev.java.net/2009/02\" "
           "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n" +
           "  <resources base=\"" + strBase + "/fdsnws/" + FdsnServiceName(svc) + "/1/\">\n" +
           "    <resource path=\"" + pszPath + "\">\n" + Method("GET", strParams, pszMedia) +
           Method("POST", strParams, pszMedia) + "    </resource>\n" +
           "    <resource path=\"version\">\n      <method name=\"GET\">\n        <response status=\"200\">\n"
           "          <representation mediaType=\"text/plain\"/>\n        </response>\n      </method>\n"
           "    </resource>\n  </resources>\n</application>\n";
}
