/*
 * Turns an FdsnReply into a libmicrohttpd response that is copied, moved, streamed through a
 * callback, bodiless for HEAD, or read from a file. Each of these passes through WithHeaders,
 * which adds the Content-Type and the extra headers. FdsnSendAnswer queues the response and
 * releases it, and FdsnDropAnswer releases it unsent. FdsnAnswerRaw skips the daemon and writes
 * the HTTP text to the socket itself.
 */
#include "fdsnws/FdsnHttpReply.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace {

FdsnAnswer WithHeaders(const FdsnReply& reply, MHD_Response* pResp)
{
    FdsnAnswer a;
    a.nStatus = reply.nStatus;
    a.pResp = pResp;
    // A response that could not be built still carries its status, so the caller sees pResp null
    // and has no headers to add.
    if (pResp == nullptr) return a;
    if (reply.pszMedia != nullptr)
        MHD_add_response_header(pResp, MHD_HTTP_HEADER_CONTENT_TYPE, reply.pszMedia);
    for (const auto& kv : reply.arHeaders)
        MHD_add_response_header(pResp, kv.first.c_str(), kv.second.c_str());
    return a;
}

ssize_t NoBody(void*, uint64_t, char*, size_t)
{
    // The first read already ends the body, so the HEAD response carries its headers only.
    return MHD_CONTENT_READER_END_OF_STREAM;
}

// Called by the daemon when a response made by the moving FdsnAnswerOf goes.
void FreeBody(void* pCls)
{
    // Frees the string that the moving FdsnAnswerOf put the body in; the response's buffer points
    // into it until then.
    delete static_cast<std::string*>(pCls);
}

// The daemon's block for a body that never comes, as large as a stream's.
const std::size_t kHeadBlockBytes = 64 * 1024;

}  // namespace

FdsnAnswer FdsnAnswerOf(const FdsnReply& reply)
{
    // MUST_COPY makes the daemon keep its own copy, so the reply may go as soon as this returns.
    return WithHeaders(
        reply, MHD_create_response_from_buffer(reply.strBody.size(), const_cast<char*>(reply.strBody.data()),
                                               MHD_RESPMEM_MUST_COPY));
}

FdsnAnswer FdsnAnswerOf(FdsnReply&& reply)
{
    // The body lives on the heap so that its buffer outlives the reply. When no response is made,
    // FreeBody never runs, hence the delete on failure.
    auto* pBody = new std::string(std::move(reply.strBody));
    MHD_Response* pResp =
        MHD_create_response_from_buffer_with_free_callback_cls(pBody->size(), &(*pBody)[0], FreeBody, pBody);
    if (pResp == nullptr) delete pBody;
    return WithHeaders(reply, pResp);
}

FdsnAnswer FdsnAnswerStream(const FdsnReply& reply, std::size_t nBlockBytes, MHD_ContentReaderCallback fnRead,
                            void* pCls, MHD_ContentReaderFreeCallback fnFree)
{
    return WithHeaders(
        reply, MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, nBlockBytes, fnRead, pCls, fnFree));
}

FdsnAnswer FdsnAnswerHead(const FdsnReply& reply)
{
    MHD_Response* pResp =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kHeadBlockBytes, NoBody, nullptr, nullptr);
    if (pResp != nullptr) MHD_set_response_options(pResp, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
    return WithHeaders(reply, pResp);
}

FdsnAnswer FdsnAnswerFile(const FdsnReply& reply, int fd, std::size_t nBytes)
{
    MHD_Response* pResp = MHD_create_response_from_fd(nBytes, fd);
    // Once a response exists it owns fd; only on failure is fd closed here.
    if (pResp == nullptr) close(fd);
    return WithHeaders(reply, pResp);
}

MHD_Result FdsnSendAnswer(MHD_Connection* pConn, FdsnAnswer answer, int* pnStatus)
{
    // MHD_NO without a response makes the daemon close the connection; *pnStatus is left as it
    // was.
    if (answer.pResp == nullptr) return MHD_NO;
    MHD_Result res = MHD_queue_response(pConn, static_cast<unsigned>(answer.nStatus), answer.pResp);
    // The queued response keeps its own reference, so this drops only the answer's reference.
    MHD_destroy_response(answer.pResp);
    *pnStatus = answer.nStatus;
    return res;
}

MHD_Result FdsnSendReply(MHD_Connection* pConn, const FdsnReply& reply, int* pnStatus)
{
    return FdsnSendAnswer(pConn, FdsnAnswerOf(reply), pnStatus);
}

void FdsnDropAnswer(FdsnAnswer* pAnswer)
{
    if (pAnswer->pResp != nullptr) MHD_destroy_response(pAnswer->pResp);
    // Nulling pResp makes a second drop do nothing.
    pAnswer->pResp = nullptr;
}

void FdsnAnswerRaw(int fd, const FdsnReply& reply)
{
    // For nStatus 404 the status line is "HTTP/1.1 404 " followed by FdsnReason(404), then the
    // close header.
    std::string str = "HTTP/1.1 " + std::to_string(reply.nStatus) + " " + FdsnReason(reply.nStatus) +
                      "\r\nConnection: close\r\n";
    if (reply.pszMedia != nullptr) str += std::string("Content-Type: ") + reply.pszMedia + "\r\n";
    for (const auto& kv : reply.arHeaders) str += kv.first + ": " + kv.second + "\r\n";
    // The length is the body's byte count; a 12-byte body gives "Content-Length: 12", then the
    // blank line ending the headers, then the body.
    str += "Content-Length: " + std::to_string(reply.strBody.size()) + "\r\n\r\n" + reply.strBody;
    (void)send(fd, str.data(), str.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // Shutting both directions lets the daemon see the socket end; the result of send is ignored,
    // so a partial write just leaves the reply cut.
    shutdown(fd, SHUT_RDWR);
}
