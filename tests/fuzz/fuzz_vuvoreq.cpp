// VuvoReq::set on arbitrary frames: it must stop at the frame's end and at
// the room of its record, and count only what it stored.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "protocol/VuvoReq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<char[]> frame(new char[size ? size : 1]);
    if (size) memcpy(frame.get(), data, size);
    std::unique_ptr<VuvoReq> v(new VuvoReq);
    v->hdr1 = 77;
    v->set(frame.get(), static_cast<long>(size));
    if (v->hdr1 != 77 || v->hdr2 != 0) abort();
    if (v->nsta < 0 || v->nsta > XFER_MAX_STA) abort();
    for (int i = 0; i < v->nsta; ++i) {
        if (v->sta[i].nchn < 0 || v->sta[i].nchn > XFER_MAX_CHN) abort();
    }
    return 0;
}
