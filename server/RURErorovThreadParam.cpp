#include "server/RURErorovThreadParam.h"

#include <cstring>

#include "protocol/server.h"
#include "server/ReplyBuffer.h"

CRURErorovThreadParam::CRURErorovThreadParam(int nSock, const char* pszAddress)
    : nSocket(nSock), hDBC(nullptr), pReply(new CReplyBuffer(nSock))
{
    // A longer text is cut, never overrun: every log line of the thread begins with it.
    cPeerAddress[0] = '\0';
    if (pszAddress) strncat(cPeerAddress, pszAddress, kPeerAddressSize - 1);
}

CRURErorovThreadParam::~CRURErorovThreadParam() = default;
