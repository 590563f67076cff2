// The server thread of one connection: one request in, one reply out.
#include "server/rurerorov.h"

#include <exception>
#include <memory>

#include "base/Clock.h"
#include "base/Log.h"
#include "base/String.h"
#include "catalogue/Reload.h"
#include "server/ReplyBuffer.h"
#include "server/ServerSettings.h"
#include "server/ThreadHandlesArray.h"

namespace {

// A station this client may not see is taken out of its copy, so that
// every reply treats it as a station the server does not have.
void HideRestricted(CStaInfo& cat, const std::vector<std::string>& arHidden)
{
    for (int i = cat.arStas.GetSize() - 1; i >= 0; i--) {
        if (!StationIsRestricted(arHidden, *cat.arStas[i])) continue;
        delete cat.arStas[i];
        cat.arStas.RemoveAt(i, 1);
    }
}

// What the reply buffer still holds is not sent: a reply cut by a failure
// must not be flushed as though it were whole.
void EndConnection(CRURErorovThreadParam* pParam)
{
    xfer_FinishSending(pParam->nSocket, XFER_LINGER_MS);
    ThreadArray.CloseSocket(pParam);
}

// Builds the thread's catalogue copy and answers the request that the accept
// loop has received and decoded. Throws what the socket layer and the
// replies throw.
void ServeConnection(CRURErorovThreadParam* pParam)
{
    WatchDatabase();
    std::unique_ptr<CStaInfo> pCat(new CStaInfo);
    *pCat = *CatalogueInUse();  // this reply's own copy, whatever a reload does meanwhile
    pCat->SetHDBC(pParam->hDBC);
    if (pParam->pHidden && !pParam->pHidden->empty()) HideRestricted(*pCat, *pParam->pHidden);
    if (pfnBeforeReply) pfnBeforeReply(pParam->pReq.get());
    ProcessReq(pParam->pReq.get(), pParam, *pCat);
}

// Every failure of one connection ends that connection only: the socket
// layer's CString, and any other exception (an allocation that fails for a
// huge window, say), which would otherwise end the whole process.
void ServeConnectionCaught(CRURErorovThreadParam* pParam)
{
    try {
        ServeConnection(pParam);
    } catch (CString* pError) {
        ReportLinef("[%s] - %s", pParam->cPeerAddress, static_cast<const char*>(*pError));
        delete pError;
    } catch (const std::exception& e) {
        ReportLinef("[%s] - Reply cut by an exception: %s", pParam->cPeerAddress, e.what());
    } catch (...) {
        ReportLinef("[%s] - Reply cut by an unknown exception", pParam->cPeerAddress);
    }
}

// The reply's own line, beside the lines the reply wrote as it went, and its
// metrics. A reply cut by a failure keeps the outcome "cut".
void ReportReply(CRURErorovThreadParam* pParam, double dSeconds)
{
    const long long nBytes = pParam->pReply->GetSent();
    ReportLine(ReplyLine(pParam->cPeerAddress, pParam->tally, nBytes, dSeconds).c_str());
    CountReply(pParam->tally, nBytes, dSeconds);
}

}  // namespace

void (*pfnBeforeReply)(const xfer_req* pReq) = nullptr;

void* ServerThread(void* pArg)
{
    CRURErorovThreadParam* pParam = static_cast<CRURErorovThreadParam*>(pArg);
    const long nStartMs = util_MonotonicMs();
    ServeConnectionCaught(pParam);
    EndConnection(pParam);
    ReportReply(pParam, (util_MonotonicMs() - nStartMs) / 1000.0);
    ReportLinef("[%s] - Server thread finished", pParam->cPeerAddress);
    ThreadArray.Remove(pParam);  // frees pParam
    return nullptr;
}

void ProcessReq(xfer_req* pReq, CRURErorovThreadParam* pParam, CStaInfo& cat)
{
    switch (pReq->type) {
        case XFER_REQ_CONFIG:
            SendConfig(pReq, pParam, cat);
            break;
        case XFER_REQ_WAVEFORM:
            SendData(pReq, pParam, cat);
            break;
        default:
            ReportLinef("[%s] - Wrong request type", pParam->cPeerAddress);
            SendReplyCode(pParam, XFER_MSG_REFUSED);
            pParam->tally.pszOutcome = "refused";
            break;
    }
}
