// Linked into rurerorov-faulty only, a test build of the server: a waveform
// request whose first station is "BOOM" fails in its reply with
// std::bad_alloc, as an allocation for a huge window would.
#include <cstring>
#include <new>

#include "server/rurerorov.h"

namespace {

void ThrowForBoom(const xfer_req* pReq)
{
    if (pReq->type == XFER_REQ_WAVEFORM && pReq->wav.nsta > 0 &&
        strncmp(pReq->wav.sta[0].name, "BOOM", XFER_NAME_BYTES) == 0)
        throw std::bad_alloc();
}

struct InstallHook {
    InstallHook() { pfnBeforeReply = ThrowForBoom; }
} installHook;

}  // namespace
