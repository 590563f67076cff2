// The server thread of one connection: one request in, one reply out.
#include "server/rurerorov.h"

#include <exception>
#include <memory>

#include "base/Log.h"
#include "base/String.h"
#include "catalogue/Reload.h"
#include "server/ReplyBuffer.h"
#include "server/ThreadHandlesArray.h"

namespace {

// What a server thread holds for its lifetime; together ~500 KB, so on the
// heap rather than the thread's stack.
struct ThreadBuffers {
    char cRecv[XFER_REQUEST_BUFFER_BYTES];  // body of the one request
    xfer_req req;                           // the decoded request
};

// What the reply buffer still holds is not sent: a reply cut by a failure
// must not be flushed as though it were whole.
void EndConnection(CRURErorovThreadParam* pParam)
{
    xfer_FinishSending(pParam->nSocket, XFER_LINGER_MS);
    ThreadArray.CloseSocket(pParam);
}

// Builds the thread's catalogue copy, receives, decodes and answers the
// request. Returns true when a refused request has already ended the
// connection (that path ends without the "finished" line); false when the
// caller still has to end it. Throws what the socket layer and the replies
// throw.
bool ServeConnection(CRURErorovThreadParam* pParam)
{
    WatchDatabase();
    std::unique_ptr<CStaInfo> pCat(new CStaInfo);
    *pCat = *CatalogueInUse();  // this reply's own copy, whatever a reload does meanwhile
    pCat->SetHDBC(pParam->hDBC);
    ReportLinef("[%s] - Server thread started", pParam->cPeerAddress);

    std::unique_ptr<ThreadBuffers> pBuf(new ThreadBuffers);

    long nLen = 0;
    xfer_RecvMsg(pParam->nSocket, pBuf->cRecv, XFER_REQUEST_BUFFER_BYTES, &nLen);
    if (xfer_DecodeReq(&pBuf->req, pBuf->cRecv, nLen) != 0) {
        ReportLinef("[%s] - Decode error", pParam->cPeerAddress);
        SendReplyCode(pParam, XFER_MSG_REFUSED);
        EndConnection(pParam);
        return true;
    }
    if (pfnBeforeReply) pfnBeforeReply(&pBuf->req);
    ProcessReq(&pBuf->req, pParam, *pCat);
    return false;
}

// Every failure of one connection ends that connection only: the socket
// layer's CString, and any other exception (an allocation that fails for a
// huge window, say), which would otherwise end the whole process.
bool ServeConnectionCaught(CRURErorovThreadParam* pParam)
{
    try {
        return ServeConnection(pParam);
    } catch (CString* pError) {
        ReportLinef("[%s] - %s", pParam->cPeerAddress, static_cast<const char*>(*pError));
        delete pError;
    } catch (const std::exception& e) {
        ReportLinef("[%s] - Reply cut by an exception: %s", pParam->cPeerAddress, e.what());
    } catch (...) {
        ReportLinef("[%s] - Reply cut by an unknown exception", pParam->cPeerAddress);
    }
    return false;
}

}  // namespace

void (*pfnBeforeReply)(const xfer_req* pReq) = nullptr;

void* ServerThread(void* pArg)
{
    CRURErorovThreadParam* pParam = static_cast<CRURErorovThreadParam*>(pArg);
    if (!ServeConnectionCaught(pParam)) {
        EndConnection(pParam);
        ReportLinef("[%s] - Server thread finished", pParam->cPeerAddress);
    }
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
            break;
    }
}
