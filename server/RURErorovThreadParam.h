// What a server thread is handed for its one connection.
#ifndef RR_SERVER_RUREROROVTHREADPARAM_H
#define RR_SERVER_RUREROROVTHREADPARAM_H

class CReplyBuffer;

// Created by the accept loop, then used by the one server thread it is
// handed to; the registry (ThreadHandlesArray.h) owns and frees it.
class CRURErorovThreadParam {
   public:
    static constexpr int kPeerAddressSize = 128;  // text and its NUL

    // Copies at most kPeerAddressSize - 1 characters of pszAddress (null is
    // taken as empty) and stores nSock; hDBC and pReply start null.
    CRURErorovThreadParam(int nSock, const char* pszAddress);
    virtual ~CRURErorovThreadParam() {}

    char cPeerAddress[kPeerAddressSize];  // client's dotted IPv4 address, always NUL-terminated
    int nSocket;                          // the connected socket
    void* hDBC;                           // the shared ODBC connection; not owned
    // Frames of the running reply gather here when set (owned by the server
    // thread, set only while it replies); null sends each frame at once.
    CReplyBuffer* pReply;
};

#endif
