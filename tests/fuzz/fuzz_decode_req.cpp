// xfer_DecodeReq on arbitrary payloads: it must never read past the payload
// (the copy below is exactly as long as the input) and an accepted request
// must fit the record.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "protocol/server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<char[]> payload(new char[size ? size : 1]);
    if (size) memcpy(payload.get(), data, size);
    std::unique_ptr<xfer_req> req(new xfer_req);
    if (xfer_DecodeReq(req.get(), payload.get(), static_cast<long>(size)) != 0) return 0;
    if (req->protocol != XFER_PROTOCOL || req->timeout < XFER_MIN_TIMEOUT) abort();
    if (req->type == XFER_REQ_WAVEFORM) {
        if (req->wav.nsta < 0 || req->wav.nsta > XFER_MAX_STA) abort();
        for (int i = 0; i < req->wav.nsta; ++i) {
            if (req->wav.sta[i].nchn < 0 || req->wav.sta[i].nchn > XFER_MAX_CHN) abort();
        }
    } else if (req->type != XFER_REQ_CONFIG) {
        abort();
    }
    return 0;
}
