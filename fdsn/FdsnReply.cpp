/*
 * Builds FdsnReply values: paths and usage URLs under kFdsnPathPrefix, the media type of a
 * service's answer, and the plain-text error body. FdsnReplyError joins FdsnErrorBody with the
 * service's WADL URL and version, and FdsnReplyBusy and FdsnReplyNoData build on it for 503 and
 * for empty results. Inside the body the client's message and request URL are escaped, while the
 * usage URL and version are inserted as given.
 */
#include "fdsn/FdsnReply.h"

#include "fdsn/FdsnWadl.h"

const char* const kFdsnMediaText = "text/plain; charset=utf-8";
const char* const kFdsnMediaXml = "application/xml";
const char* const kFdsnMediaJson = "application/json";
const char* const kFdsnMediaMseed = "application/vnd.fdsn.mseed";
const char* const kFdsnPathPrefix = "/fdsnws/";

namespace {

const int kStatusNoContent = 204;
const int kStatusNotFound = 404;
const int kStatusUnavailable = 503;

}  // namespace

std::string FdsnServicePath(FdsnService svc)
{
    return std::string(kFdsnPathPrefix) + FdsnServiceName(svc) + "/1/";
}

std::string FdsnUsageUrl(const std::string& strBase, FdsnService svc)
{
    return strBase + FdsnServicePath(svc) + "application.wadl";
}

const char* FdsnMediaType(FdsnService svc, const std::string& strFormat)
{
    // Dataselect answers miniSEED whatever strFormat holds; any other format that is neither xml
    // nor json, such as text, geocsv or request, is plain text.
    if (svc == FdsnService::kDataselect) return kFdsnMediaMseed;
    if (strFormat == "xml") return kFdsnMediaXml;
    if (strFormat == "json") return kFdsnMediaJson;
    return kFdsnMediaText;
}

const char* FdsnReason(int nStatus)
{
    switch (nStatus) {
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Request Entity Too Large";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        // Any status not listed, 500 among them, gets "Internal Server Error".
        default:
            return "Internal Server Error";
    }
}

std::string FdsnErrorBody(int nStatus, const std::string& strMessage, const std::string& strUsageUrl,
                          const std::string& strRequestUrl, double dNow, const std::string& strVersion)
{
    return "Error " + std::to_string(nStatus) + ": " + FdsnReason(nStatus) + "\n\n" + FdsnEscape(strMessage) +
           "\n\n" + "Usage details are available from " + strUsageUrl + "\n\n" + "Request:\n" +
           FdsnEscape(strRequestUrl) + "\n\n" + "Request Submitted:\n" + FdsnFormatTime(dNow) + "\n\n" +
           "Service version:\n" + strVersion + "\n";
}

FdsnReply FdsnReplyText(int nStatus, const std::string& strBody, const char* pszMedia)
{
    FdsnReply r;
    r.nStatus = nStatus;
    r.pszMedia = pszMedia;
    r.strBody = strBody;
    return r;
}

FdsnReply FdsnReplyError(const FdsnEcho& echo, FdsnService svc, int nStatus, const std::string& strMessage)
{
    return FdsnReplyText(nStatus,
                         FdsnErrorBody(nStatus, strMessage, FdsnUsageUrl(echo.strBase, svc),
                                       echo.strRequestUrl, echo.dNow, FdsnServiceVersion(svc)),
                         kFdsnMediaText);
}

FdsnReply FdsnReplyBusy(const FdsnEcho& echo, FdsnService svc, const std::string& strMessage)
{
    FdsnReply r = FdsnReplyError(echo, svc, kStatusUnavailable, strMessage);
    // These two headers are the reply's only ones, since FdsnReplyText sets none; the client is
    // told to wait kFdsnRetryAfterS seconds.
    r.arHeaders = {{"Retry-After", std::to_string(kFdsnRetryAfterS)}, {"Connection", "close"}};
    return r;
}

FdsnReply FdsnReplyNoData(const FdsnEcho& echo, FdsnService svc, const CFdsnQuery& q)
{
    // Only nodata=404 yields a body; the default 204 has no body and a null media type, so no
    // Content-Type is sent.
    if (q.nNoData == kStatusNotFound)
        return FdsnReplyError(echo, svc, kStatusNotFound, "No data matched the request.");
    return FdsnReplyText(kStatusNoContent, "", nullptr);
}
