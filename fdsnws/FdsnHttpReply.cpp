#include "fdsnws/FdsnHttpReply.h"

#include <microhttpd.h>
#include <sys/socket.h>

#include "fdsn/FdsnWadl.h"

const char* const kFdsnMediaText = "text/plain; charset=utf-8";
const char* const kFdsnMediaXml = "application/xml";
const char* const kFdsnMediaJson = "application/json";
const char* const kFdsnMediaMseed = "application/vnd.fdsn.mseed";

namespace {

const char* const kPathPrefix = "/fdsnws/";

std::string UsageUrl(const FdsnEcho& echo, FdsnService svc)
{
    return echo.strBase + kPathPrefix + FdsnServiceName(svc) + "/1/application.wadl";
}

std::string ErrorText(const FdsnEcho& echo, FdsnService svc, int nStatus, const std::string& strMessage)
{
    return FdsnErrorBody(nStatus, strMessage, UsageUrl(echo, svc), echo.strRequestUrl, echo.dNow,
                         FdsnServiceVersion(svc));
}

}  // namespace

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

FdsnAnswer FdsnAnswerText(int nStatus, const std::string& strBody, const char* pszMedia)
{
    FdsnAnswer a;
    a.nStatus = nStatus;
    a.pResp = MHD_create_response_from_buffer(strBody.size(), const_cast<char*>(strBody.data()),
                                              MHD_RESPMEM_MUST_COPY);
    if (a.pResp != nullptr && pszMedia != nullptr)
        MHD_add_response_header(a.pResp, MHD_HTTP_HEADER_CONTENT_TYPE, pszMedia);
    return a;
}

FdsnAnswer FdsnAnswerError(const FdsnEcho& echo, FdsnService svc, int nStatus, const std::string& strMessage)
{
    return FdsnAnswerText(nStatus, ErrorText(echo, svc, nStatus, strMessage), kFdsnMediaText);
}

FdsnAnswer FdsnAnswerBusy(const FdsnEcho& echo, FdsnService svc, const std::string& strMessage)
{
    FdsnAnswer a = FdsnAnswerError(echo, svc, MHD_HTTP_SERVICE_UNAVAILABLE, strMessage);
    if (a.pResp == nullptr) return a;
    MHD_add_response_header(a.pResp, MHD_HTTP_HEADER_RETRY_AFTER, std::to_string(kFdsnRetryAfterS).c_str());
    MHD_add_response_header(a.pResp, MHD_HTTP_HEADER_CONNECTION, "close");
    return a;
}

FdsnAnswer FdsnAnswerNoData(const FdsnEcho& echo, FdsnService svc, const CFdsnQuery& q)
{
    if (q.nNoData == 404) return FdsnAnswerError(echo, svc, 404, "No data matched the request.");
    return FdsnAnswerText(MHD_HTTP_NO_CONTENT, "", nullptr);
}

MHD_Result FdsnSendAnswer(MHD_Connection* pConn, FdsnAnswer answer, int* pnStatus)
{
    if (answer.pResp == nullptr) return MHD_NO;
    MHD_Result res = MHD_queue_response(pConn, static_cast<unsigned>(answer.nStatus), answer.pResp);
    MHD_destroy_response(answer.pResp);
    *pnStatus = answer.nStatus;
    return res;
}

void FdsnDropAnswer(FdsnAnswer* pAnswer)
{
    if (pAnswer->pResp != nullptr) MHD_destroy_response(pAnswer->pResp);
    pAnswer->pResp = nullptr;
}

void FdsnAnswerRaw(int fd, int nStatus, const std::string& strBody)
{
    std::string str = "HTTP/1.1 " + std::to_string(nStatus) + " " + FdsnReason(nStatus) +
                      "\r\nConnection: close\r\nContent-Type: " + kFdsnMediaText +
                      "\r\nContent-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
    (void)send(fd, str.data(), str.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    shutdown(fd, SHUT_RDWR);
}
