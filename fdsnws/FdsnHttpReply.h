// The one place where replies become libmicrohttpd responses or raw bytes
// on a socket: whatever decides an answer describes it as an FdsnReply
// (fdsn/FdsnReply.h), and these carry it, so that the daemon's threads, the
// query workers (FdsnJobs.h), the web page and the header clock send alike.
//
// Thread-safety: pure functions; any thread. An FdsnAnswer is owned by
// whoever holds it until it is queued (FdsnSendAnswer) or dropped
// (FdsnDropAnswer).
#ifndef RR_FDSNWS_FDSNHTTPREPLY_H
#define RR_FDSNWS_FDSNHTTPREPLY_H

#include <microhttpd.h>

#include <cstddef>
#include <string>

#include "fdsn/FdsnReply.h"

// A status and the response that carries it; pResp null when it could not
// be built (the connection is then closed).
struct FdsnAnswer {
    int nStatus = 0;
    MHD_Response* pResp = nullptr;
};

// The reply with its body.
FdsnAnswer FdsnAnswerOf(const FdsnReply& reply);
// The same, the body moved into the response rather than copied (a
// dataselect reply whole within its first read is up to kFdsnStatusAfterBytes
// and more); reply's body is left empty.
FdsnAnswer FdsnAnswerOf(FdsnReply&& reply);
// The reply's status and headers, its body read through fnRead (called by
// the daemon with pCls; fnFree when the response goes) in blocks of
// nBlockBytes, of a length not known.
FdsnAnswer FdsnAnswerStream(const FdsnReply& reply, std::size_t nBlockBytes, MHD_ContentReaderCallback fnRead,
                            void* pCls, MHD_ContentReaderFreeCallback fnFree);
// The reply's status and headers, and no body at all (HEAD): ended by the
// close, since without a length the daemon would answer chunked and send
// the closing chunk even to HEAD.
FdsnAnswer FdsnAnswerHead(const FdsnReply& reply);
// The reply's status and headers, and the nBytes of the open file fd as
// its body; the answer owns fd (closed here when none can be built).
FdsnAnswer FdsnAnswerFile(const FdsnReply& reply, int fd, std::size_t nBytes);

// Queues the answer on the connection (from its access handler) and
// releases it; *pnStatus takes its status. MHD_NO when it has no response.
MHD_Result FdsnSendAnswer(MHD_Connection* pConn, FdsnAnswer answer, int* pnStatus);
// Builds the reply and queues it.
MHD_Result FdsnSendReply(MHD_Connection* pConn, const FdsnReply& reply, int* pnStatus);
void FdsnDropAnswer(FdsnAnswer* pAnswer);

// Writes a whole reply with "Connection: close" straight to a socket the
// daemon is still reading a request from, and shuts the socket down so
// that the daemon closes it: the answer to a request the daemon will not
// let the gateway answer in time. Never blocks; a reply the socket cannot
// take at once is cut.
void FdsnAnswerRaw(int fd, const FdsnReply& reply);

#endif
