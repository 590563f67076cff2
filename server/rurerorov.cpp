// The server thread of one connection: one request in, one reply out.
#include "server/rurerorov.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "base/String.h"
#include "server/Log.h"
#include "server/ReplyBuffer.h"
#include "server/ThreadHandlesArray.h"

namespace {

// What a server thread holds for its lifetime; together ~500 KB, so on the
// heap rather than the thread's stack.
struct ThreadBuffers {
    char cRecv[XFER_REQUEST_BUFFER_BYTES];  // body of the one request
    xfer_req req;                           // the decoded request
};

// Receives, decodes and answers the request. Returns true when a refused
// request has already closed the socket (that path ends without the
// "finished" line); false when the caller still has to end the connection.
bool ServeRequest(CRURErorovThreadParam* pParam, CStaInfo& cat, ThreadBuffers& buf)
{
    try {
        long nLen = 0;
        xfer_RecvMsg(pParam->nSocket, buf.cRecv, XFER_REQUEST_BUFFER_BYTES, &nLen);
        if (xfer_DecodeReq(&buf.req, buf.cRecv, nLen) != 0) {
            ReportLinef("[%s] - Decode error", pParam->cPeerAddress);
            SendReplyCode(pParam, XFER_MSG_REFUSED);
            close(pParam->nSocket);
            return true;
        }
        ProcessReq(&buf.req, pParam, cat);
    } catch (CString* pError) {
        ReportLinef("[%s] - %s", pParam->cPeerAddress, static_cast<const char*>(*pError));
        delete pError;
    }
    return false;
}

}  // namespace

void* ServerThread(void* pArg)
{
    CRURErorovThreadParam* pParam = static_cast<CRURErorovThreadParam*>(pArg);
    std::unique_ptr<CStaInfo> pCat(new CStaInfo);
    *pCat = Stations;
    pCat->SetHDBC(pParam->hDBC);
    ReportLinef("[%s] - Server thread started", pParam->cPeerAddress);

    std::unique_ptr<ThreadBuffers> pBuf(new ThreadBuffers);
    if (!ServeRequest(pParam, *pCat, *pBuf)) {
        shutdown(pParam->nSocket, SHUT_RDWR);
        close(pParam->nSocket);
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
