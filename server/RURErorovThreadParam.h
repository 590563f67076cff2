// What a server thread is handed for its one connection.
#ifndef RR_SERVER_RUREROROVTHREADPARAM_H
#define RR_SERVER_RUREROROVTHREADPARAM_H

#include <memory>
#include <string>
#include <vector>

#include "server/ServerMetrics.h"

class CReplyBuffer;
struct xfer_req;

// Created by the accept loop once the connection's request is whole and
// decoded, then used by the one server thread it is handed to; the registry
// (ThreadHandlesArray.h) owns and frees it.
class CRURErorovThreadParam {
   public:
    static constexpr int kPeerAddressSize = 128;  // text and its NUL

    // Copies at most kPeerAddressSize - 1 characters of pszAddress (null is
    // taken as empty), stores nSock and makes the reply buffer on it; hDBC
    // starts null.
    CRURErorovThreadParam(int nSock, const char* pszAddress);
    virtual ~CRURErorovThreadParam();

    char
        cPeerAddress[kPeerAddressSize];  // client's address (dotted IPv4 or IPv6 text), always NUL-terminated
    int nSocket;                         // the connected socket
    void* hDBC;                          // the shared ODBC connection; not owned
    // The one way from a reply to nSocket (ReplyBuffer.h); never null.
    std::unique_ptr<CReplyBuffer> pReply;
    // The decoded request to answer; null until the accept loop sets it.
    std::unique_ptr<xfer_req> pReq;
    // What the reply did, for its line and its metrics; filled by the reply.
    ReplyTally tally;
    // The RESTRICTED entries this client may not see (its address is not in
    // RESTRICTEDALLOW); null or empty: it sees every station.
    std::shared_ptr<const std::vector<std::string>> pHidden;
};

#endif
