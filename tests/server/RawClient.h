// A bare TCP client for requests that the client library would not send,
// and for hanging up in the middle of a reply.
#ifndef RR_TESTS_SERVER_RAWCLIENT_H
#define RR_TESTS_SERVER_RAWCLIENT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <vector>

// Used by one thread.
class CRawClient {
   public:
    // Connects to 127.0.0.1:nPort; nRecvBuffer > 0 shrinks the receive
    // buffer first, so that a large reply backs up in the server. pszFrom,
    // when given, is the local address to connect from (another loopback
    // address, e.g. "127.0.0.2", is another client host to the server).
    explicit CRawClient(int nPort, int nRecvBuffer = 0, const char* pszFrom = nullptr)
    {
        nSock = socket(AF_INET, SOCK_STREAM, 0);
        if (nRecvBuffer > 0) setsockopt(nSock, SOL_SOCKET, SO_RCVBUF, &nRecvBuffer, sizeof nRecvBuffer);
        if (pszFrom != nullptr) BindTo(pszFrom);
        struct sockaddr_in addr;
        memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(nPort));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(nSock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
    }
    ~CRawClient() { Close(); }
    CRawClient(const CRawClient&) = delete;
    CRawClient& operator=(const CRawClient&) = delete;

    void Send(const std::vector<char>& ar)
    {
        for (size_t at = 0; at < ar.size();) {
            ssize_t n = send(nSock, ar.data() + at, ar.size() - at, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            at += static_cast<size_t>(n);
        }
    }
    // Up to n bytes, or fewer when the server closes first; waits at most
    // nTimeoutMs for each piece.
    std::vector<char> Read(size_t n, int nTimeoutMs = 20000)
    {
        std::vector<char> ar;
        char buf[65536];
        while (ar.size() < n) {
            struct pollfd pfd = {nSock, POLLIN, 0};
            if (poll(&pfd, 1, nTimeoutMs) <= 0) throw std::runtime_error("read timed out");
            size_t nWant = n - ar.size() < sizeof buf ? n - ar.size() : sizeof buf;
            ssize_t got = recv(nSock, buf, nWant, 0);
            if (got <= 0) break;
            ar.insert(ar.end(), buf, buf + got);
        }
        return ar;
    }
    // Closes with a reset (SO_LINGER 0) instead of an orderly end.
    void ResetClose()
    {
        struct linger lg = {1, 0};
        setsockopt(nSock, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        Close();
    }
    void Close()
    {
        if (nSock >= 0) close(nSock);
        nSock = -1;
    }

   private:
    void BindTo(const char* pszFrom)
    {
        struct sockaddr_in from;
        memset(&from, 0, sizeof from);
        from.sin_family = AF_INET;
        inet_pton(AF_INET, pszFrom, &from.sin_addr);
        if (bind(nSock, reinterpret_cast<struct sockaddr*>(&from), sizeof from) != 0)
            throw std::runtime_error("bind failed");
    }

    int nSock;
};

#endif
