#include "server/ReplyBuffer.h"

#include <cstring>

#include "base/String.h"
#include "db/Sql.h"
#include "protocol/common.h"

const char* const kDbCutText = "Database error, reply cut";

namespace {

// Each server thread serves one connection, so the thread's failure count
// read at its start marks the start of the connection.
thread_local unsigned nDbFailuresAtStart = 0;

void ThrowIfDatabaseFailed()
{
    if (SqlFailureCount() != nDbFailuresAtStart) throw new CString(kDbCutText);
}

}  // namespace

void WatchDatabase()
{
    nDbFailuresAtStart = SqlFailureCount();
}

int CReplyBuffer::AddFrame(const char* pPayload, long nLen)
{
    if (nLen < 0 || nLen > kCapacity - XFER_PREFIX_BYTES) return -1;
    if (nUsed + XFER_PREFIX_BYTES + nLen > nLimit) Flush();
    xfer_PutU32(cData + nUsed, static_cast<uint32_t>(nLen));
    if (nLen > 0) memcpy(cData + nUsed + XFER_PREFIX_BYTES, pPayload, static_cast<size_t>(nLen));
    nUsed += XFER_PREFIX_BYTES + nLen;
    return 0;
}

void CReplyBuffer::AddMessageCode(long nCode)
{
    if (nUsed + XFER_MSGCODE_BYTES > nLimit) Flush();
    xfer_PutMessageCode(cData + nUsed, nCode);
    nUsed += XFER_MSGCODE_BYTES;
}

void CReplyBuffer::Flush()
{
    long n = nUsed;
    nUsed = 0;  // dropped also when the send throws: the reply is over then
    if (n > 0) pace.Write(nSocket, cData, n);
    nSent += n;
}

long SendReplyFrame(CRURErorovThreadParam* pParam, char* pFrame, long nPayload)
{
    ThrowIfDatabaseFailed();
    return pParam->pReply->AddFrame(pFrame + XFER_PREFIX_BYTES, nPayload) == 0 ? nPayload : -1;
}

int SendReplyCode(CRURErorovThreadParam* pParam, long nCode)
{
    ThrowIfDatabaseFailed();
    pParam->pReply->AddMessageCode(nCode);
    pParam->pReply->Flush();
    return 4;
}

void FlushReply(CRURErorovThreadParam* pParam)
{
    pParam->pReply->Flush();
}
