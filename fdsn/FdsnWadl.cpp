/*
 * Builds a service's WADL document as text. FdsnWadl picks the media type and the resource paths,
 * Method writes one GET or POST element for a resource, Params gathers the service's parameters
 * from the table and Param writes each one with its options. Only GET lists the parameters, and
 * every document ends with a plain-text version resource.
 */
#include "fdsn/FdsnWadl.h"

#include "fdsn/FdsnParams.h"
#include "fdsn/FdsnReply.h"

namespace {

// pszOptions is a '|'-separated list: "a|b" gives options a and b. The loop runs while nStart <=
// size, so the text after the last bar is written too, even when it is empty.
std::string Param(const FdsnParamDef& p)
{
    std::string str =
        std::string("        <param name=\"") + p.pszName + "\" style=\"query\" type=\"" + p.pszType + "\"";
    std::string strOptions = p.pszOptions;
    // No options: a self-closing param element.
    if (strOptions.empty()) return str + "/>\n";
    str += ">\n";
    std::size_t nStart = 0;
    while (nStart <= strOptions.size()) {
        std::size_t nBar = strOptions.find('|', nStart);
        if (nBar == std::string::npos) nBar = strOptions.size();
        str += "          <option value=\"" + strOptions.substr(nStart, nBar - nStart) + "\"/>\n";
        nStart = nBar + 1;
    }
    return str + "        </param>\n";
}

// The parameters of the service by their canonical names, in table order.
std::string Params(FdsnService svc)
{
    std::string str;
    // A parameter is listed when the service's bit is set in nServices and pszRefused is an empty
    // string.
    for (std::size_t k = 0; k < kFdsnParamCount; ++k)
        if ((kFdsnParams[k].nServices & FdsnServiceBit(svc)) && !*kFdsnParams[k].pszRefused)
            str += Param(kFdsnParams[k]);
    return str;
}

std::string Method(const char* pszName, const std::string& strParams, const char* pszMedia)
{
    std::string str = std::string("      <method name=\"") + pszName + "\">\n        <request>\n";
    // POST's request element stays empty; its parameters travel in the body.
    if (std::string(pszName) == "GET") str += strParams;
    str += "        </request>\n        <response status=\"200\">\n          <representation mediaType=\"";
    str += pszMedia;
    str += "\"/>\n        </response>\n";
    str +=
        "        <response status=\"204 400 404 413 501 503\">\n          <representation "
        "mediaType=\"text/plain\"/>\n";
    return str + "        </response>\n      </method>\n";
}

}  // namespace

const char* FdsnServiceName(FdsnService svc)
{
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
    std::string strParams = Params(svc);
    // The WADL names the media type without its parameters (no charset).
    std::string strMedia = FdsnMediaType(svc, FdsnDefaultFormat(svc));
    // find gives npos when there is no ';', and substr then keeps the whole string.
    strMedia = strMedia.substr(0, strMedia.find(';'));
    // Points into strMedia, which outlives every Method call below.
    const char* pszMedia = strMedia.c_str();
    const char* arPaths[2] = {"query", "queryauth"};
    // Availability's second resource is extent instead of queryauth.
    if (svc == FdsnService::kAvailability) arPaths[1] = "extent";
    std::string strResources;
    for (const char* pszPath : arPaths)
        strResources += std::string("    <resource path=\"") + pszPath + "\">\n" +
                        Method("GET", strParams, pszMedia) + Method("POST", strParams, pszMedia) +
                        "    </resource>\n";
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
           "<application xmlns=\"http://wadl.dev.java.net/2009/02\" "
           "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n" +
           "  <resources base=\"" + strBase + FdsnServicePath(svc) + "\">\n" + strResources +
           "    <resource path=\"version\">\n      <method name=\"GET\">\n        <response status=\"200\">\n"
           "          <representation mediaType=\"text/plain\"/>\n        </response>\n      </method>\n"
           "    </resource>\n  </resources>\n</application>\n";
}
