// What a reply function wrote, seen from the client's end of a socket pair.
#ifndef RR_TESTS_SERVER_WIRECAPTURE_H
#define RR_TESTS_SERVER_WIRECAPTURE_H

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/RURErorovThreadParam.h"

// A connected pair: the server writes on nServer, the test reads nClient.
struct CSocketPair {
    CSocketPair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
        nServer = fds[0];
        nClient = fds[1];
    }
    ~CSocketPair()
    {
        CloseServer();
        if (nClient >= 0) close(nClient);
    }
    void CloseServer()
    {
        if (nServer >= 0) close(nServer);
        nServer = -1;
    }
    int nServer;
    int nClient;
};

// Bytes queued on fd now, without waiting.
inline std::vector<char> ReadQueued(int fd)
{
    std::vector<char> ar;
    char buf[65536];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) ar.insert(ar.end(), buf, buf + n);
    return ar;
}

// Everything until the other end is closed.
inline std::vector<char> ReadToEnd(int fd)
{
    std::vector<char> ar;
    char buf[65536];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) ar.insert(ar.end(), buf, buf + n);
    return ar;
}

inline uint32_t BigU32(const char* p)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}
inline uint32_t BigU16(const char* p)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 8) | u[1];
}

// The frames of a byte stream, payloads only; throws when one is cut.
inline std::vector<std::vector<char>> SplitFrames(const std::vector<char>& ar)
{
    std::vector<std::vector<char>> frames;
    size_t at = 0;
    while (at < ar.size()) {
        if (ar.size() - at < 4) throw std::runtime_error("cut length prefix");
        uint32_t n = BigU32(&ar[at]);
        if (ar.size() - at - 4 < n) throw std::runtime_error("cut payload");
        frames.emplace_back(ar.begin() + at + 4, ar.begin() + at + 4 + n);
        at += 4 + n;
    }
    return frames;
}

// The 12 bytes of message code nCode.
inline std::vector<char> MessageCodeBytes(uint32_t nCode)
{
    return {0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, static_cast<char>(nCode)};
}

inline std::string Hex(const std::vector<char>& ar)
{
    static const char* const kDigits = "0123456789ABCDEF";
    std::string s;
    for (char c : ar) {
        if (!s.empty()) s += ' ';
        s += kDigits[(static_cast<unsigned char>(c) >> 4)];
        s += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return s;
}

#endif
