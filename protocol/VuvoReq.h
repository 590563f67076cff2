// A waveform request held in one flat record, filled from a request frame
// without validation. The server's reply paths use xfer_DecodeReq instead.
//
// Thread-safety: one thread per instance.
#ifndef RR_PROTOCOL_VUVOREQ_H
#define RR_PROTOCOL_VUVOREQ_H

#include <cstdint>

#include "protocol/server.h"

// Kept as part of the library; no caller in the programs.
class VuvoReq {
   public:
    // Parses the len bytes of frame: the 4-byte length prefix (skipped
    // unread), then a request payload. Every field is stored as sent (no
    // minimum timeout, no check of protocol, type or mode) and the waveform
    // part is read whatever the type. Parsing stops at the end of the frame
    // and at the room of sta (64 stations of 64 channels): nsta and each
    // nchn then count only the entries stored, and header fields the frame
    // does not reach are 0. hdr1 is left untouched.
    void set(char* frame, long len);

    int32_t hdr1;  // never touched by set
    int32_t hdr2;  // 0 after set
    int32_t protocol;
    int32_t type;
    int32_t timeout;  // seconds, as sent
    int32_t opt1;
    int32_t opt2;
    int32_t pre1;
    int16_t pre2;
    int16_t mode;
    int16_t wopt1;
    int16_t wopt2;
    int32_t nsta;  // entries stored in sta
    xfer_wavsta sta[XFER_MAX_STA];
};

#endif  // RR_PROTOCOL_VUVOREQ_H
