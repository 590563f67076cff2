// Byte layouts of the "xfer" messages: the request, the configuration
// message and the waveform packet. The protocol's codecs (protocol/server.cpp,
// protocol/VuvoReq.cpp), the server's format-2 channel records
// (server/SendConfig2.cpp) and the client's codecs (client/xferencode.cpp,
// client/xferdecode.cpp) all read and write fields at these offsets and
// nowhere else.
//
// Every multi-byte field is big-endian and goes through the helpers of
// protocol/common.h. Offsets are in bytes from the start of the record
// named in the constant (XFER_REQ_ from the request payload, XFER_REQ_STA_
// from a station entry, ...), after the frame's length prefix. The record
// sizes the tables add up to are those of protocol/server.h; the checks at
// the end of this file hold the two together.
//
// Thread-safety: constants only.
#ifndef RR_PROTOCOL_LAYOUT_H
#define RR_PROTOCOL_LAYOUT_H

#include "protocol/server.h"

// ---- Request payload --------------------------------------------------
//
// | offset | size | field    | type                                      |
// |--------|------|----------|-------------------------------------------|
// | 0      | 2    | protocol | u16, 1                                    |
// | 2      | 4    | type     | u32, 1 configuration, 2 waveform data     |
// | 6      | 2    | timeout  | u16, seconds                              |
// | 8      | 4    | opt1     | u32                                       |
// | 12     | 4    | opt2     | u32                                       |
// | 16     | 4    | pre1     | u32, preamble                             |
// | 20     | 2    | pre2     | u16; a configuration request ends here    |
// | 22     | 2    | mode     | u16, 1..4                                 |
// | 24     | 2    | wopt1    | u16                                       |
// | 26     | 2    | wopt2    | u16                                       |
// | 28     | 2    | nsta     | u16                                       |
// | 30     | ...  | stations | nsta station entries                      |
constexpr long XFER_REQ_OFF_PROTOCOL = 0;
constexpr long XFER_REQ_OFF_TYPE = 2;
constexpr long XFER_REQ_OFF_TIMEOUT = 6;
constexpr long XFER_REQ_OFF_OPT1 = 8;
constexpr long XFER_REQ_OFF_OPT2 = 12;
constexpr long XFER_REQ_OFF_PRE1 = 16;
constexpr long XFER_REQ_OFF_PRE2 = 20;
constexpr long XFER_REQ_OFF_MODE = 22;
constexpr long XFER_REQ_OFF_WOPT1 = 24;
constexpr long XFER_REQ_OFF_WOPT2 = 26;
constexpr long XFER_REQ_OFF_NSTA = 28;
// The three parts a decoder takes one after the other: the header (to
// opt2), the preamble (pre1, pre2) and the waveform part (mode to nsta).
constexpr long XFER_REQ_HEADER_BYTES = XFER_REQ_OFF_PRE1;
constexpr long XFER_REQ_PRE_BYTES = XFER_REQ_OFF_MODE - XFER_REQ_OFF_PRE1;
constexpr long XFER_REQ_WAVHDR_BYTES = 8;

// Station entry, XFER_REQ_STA_BYTES before its channel entries:
//
// | offset | size | field    | type                                      |
// |--------|------|----------|-------------------------------------------|
// | 0      | 8    | name     | chars, zero-padded                        |
// | 8      | 2    | nchn     | u16                                       |
// | 10     | ...  | channels | nchn channel entries                      |
constexpr long XFER_REQ_STA_OFF_NAME = 0;
constexpr long XFER_REQ_STA_OFF_NCHN = 8;

// Channel entry, XFER_REQ_CHN_BYTES:
//
// | offset | size | field    | type                                      |
// |--------|------|----------|-------------------------------------------|
// | 0      | 8    | name     | chars, zero-padded                        |
// | 8      | 4    | beg sec  | u32, start of the wanted window           |
// | 12     | 4    | beg usec | u32                                       |
// | 16     | 4    | end sec  | u32, end of the wanted window             |
// | 20     | 4    | end usec | u32                                       |
constexpr long XFER_REQ_CHN_OFF_NAME = 0;
constexpr long XFER_REQ_CHN_OFF_BEG_SEC = 8;
constexpr long XFER_REQ_CHN_OFF_BEG_USEC = 12;
constexpr long XFER_REQ_CHN_OFF_END_SEC = 16;
constexpr long XFER_REQ_CHN_OFF_END_USEC = 20;

// ---- Configuration payload --------------------------------------------
//
// A header, then each station record followed directly by its channel
// records. A scaled value is xfer_Trunc32(value * scale), sent as a u32
// that the receiver reads as signed.
//
// Header, XFER_CNF_HEADER_BYTES:
//
// | offset | size | field    | type                                      |
// |--------|------|----------|-------------------------------------------|
// | 0      | 2    | format   | u16, XFER_CNF_FORMAT1 or XFER_CNF_FORMAT2 |
// | 2      | 4    | order    | u32, the sender's byte-order code         |
// | 6      | 2    | nsta     | u16                                       |
// | 8      | ...  | stations | nsta station records                      |
constexpr long XFER_CNF_OFF_FORMAT = 0;
constexpr long XFER_CNF_OFF_ORDER = 2;
constexpr long XFER_CNF_OFF_NSTA = 6;
// The format field alone: all an encoder writes of a message it refuses.
constexpr long XFER_CNF_FORMAT_FIELD_BYTES = 2;

// Station record, XFER_CNF_STA_BYTES before its channel records:
//
// | offset | size | field    | type                                      |
// |--------|------|----------|-------------------------------------------|
// | 0      | 8    | name     | chars, zero-padded                        |
// | 8      | 4    | lat      | scaled by XFER_CNF_SCALE_MICRO            |
// | 12     | 4    | lon      | scaled by XFER_CNF_SCALE_MICRO            |
// | 16     | 4    | elev     | scaled by XFER_CNF_SCALE_MICRO            |
// | 20     | 4    | depth    | scaled by XFER_CNF_SCALE_MICRO            |
// | 24     | 2    | nchn     | u16                                       |
// | 26     | ...  | channels | nchn channel records                      |
constexpr long XFER_CNF_STA_OFF_NAME = 0;
constexpr long XFER_CNF_STA_OFF_LAT = 8;
constexpr long XFER_CNF_STA_OFF_LON = 12;
constexpr long XFER_CNF_STA_OFF_ELEV = 16;
constexpr long XFER_CNF_STA_OFF_DEPTH = 20;
constexpr long XFER_CNF_STA_OFF_NCHN = 24;

// Channel record, XFER_CNF_CHN1_BYTES in format 1 and XFER_CNF_CHN2_BYTES
// in format 2, which adds the ext fields:
//
// | offset | size | field    | type                                      |
// |--------|------|----------|-------------------------------------------|
// | 0      | 8    | name     | chars, zero-padded                        |
// | 8      | 8    | label    | chars, zero-padded                        |
// | 16     | 2    | smpsize  | u16, bytes per raw sample                 |
// | 18     | 4    | order    | u32, byte-order code of the samples       |
// | 22     | 4    | smpint   | seconds, scaled by XFER_CNF_SCALE_MICRO   |
// | 26     | 4    | mult     | u32, calibration multiplier M (signed)    |
// | 30     | 4    | calib    | scaled by M                               |
// | 34     | 4    | calper   | seconds, scaled by XFER_CNF_SCALE_CALPER  |
// | 38     | 4    | aux1     | scaled by XFER_CNF_SCALE_MICRO            |
// | 42     | 4    | aux2     | scaled by XFER_CNF_SCALE_MICRO            |
// | 46     | 4    | beg sec  | u32, start of the channel's data          |
// | 50     | 4    | beg usec | u32                                       |
// | 54     | 4    | end sec  | u32, end of the channel's data            |
// | 58     | 4    | end usec | u32                                       |
// | 62     | 2    | ext1     | u16, format 2 only                        |
// | 64     | 2    | ext2     | u16, format 2 only                        |
// | 66     | 2    | ext3     | u16, format 2 only                        |
// | 68     | 4    | ext4     | u32, format 2 only                        |
// | 72     | 4    | ext5     | u32, format 2 only                        |
// | 76     | 4    | ext6     | u32, format 2 only                        |
constexpr long XFER_CNF_CHN_OFF_NAME = 0;
constexpr long XFER_CNF_CHN_OFF_LABEL = 8;
constexpr long XFER_CNF_CHN_OFF_SMPSIZE = 16;
constexpr long XFER_CNF_CHN_OFF_ORDER = 18;
constexpr long XFER_CNF_CHN_OFF_SMPINT = 22;
constexpr long XFER_CNF_CHN_OFF_MULT = 26;
constexpr long XFER_CNF_CHN_OFF_CALIB = 30;
constexpr long XFER_CNF_CHN_OFF_CALPER = 34;
constexpr long XFER_CNF_CHN_OFF_AUX1 = 38;
constexpr long XFER_CNF_CHN_OFF_AUX2 = 42;
constexpr long XFER_CNF_CHN_OFF_BEG_SEC = 46;
constexpr long XFER_CNF_CHN_OFF_BEG_USEC = 50;
constexpr long XFER_CNF_CHN_OFF_END_SEC = 54;
constexpr long XFER_CNF_CHN_OFF_END_USEC = 58;
constexpr long XFER_CNF_CHN_OFF_EXT1 = 62;
constexpr long XFER_CNF_CHN_OFF_EXT2 = 64;
constexpr long XFER_CNF_CHN_OFF_EXT3 = 66;
constexpr long XFER_CNF_CHN_OFF_EXT4 = 68;
constexpr long XFER_CNF_CHN_OFF_EXT5 = 72;
constexpr long XFER_CNF_CHN_OFF_EXT6 = 76;

// Scales of the configuration's fixed-point fields; both are exact in
// every floating type, so each side multiplies or divides in its own.
constexpr long XFER_CNF_SCALE_MICRO = 1000000;  // site values, smpint, aux1, aux2
constexpr long XFER_CNF_SCALE_CALPER = 100000;  // calper

// ---- Waveform packet payload ------------------------------------------
//
// Every format opens with its number, a u16 at XFER_WAV_OFF_FORMAT.
//
// Format 1, XFER_WAV1_HEADER_BYTES before the data:
//
// | offset | size  | field       | type                                  |
// |--------|-------|-------------|---------------------------------------|
// | 0      | 2     | format      | u16, XFER_WAV_FORMAT1                 |
// | 2      | 2     | sta         | u16, station index in the config      |
// | 4      | 2     | chn         | u16, channel index in that station    |
// | 6      | 4     | tstart sec  | u32, time of the first sample         |
// | 10     | 4     | tstart usec | u32                                   |
// | 14     | 2     | newblk      | u16, 1 opens a gap-free block         |
// | 16     | 2     | comp        | u16, 0 raw, 1 difference code         |
// | 18     | 4     | nsamp       | u32                                   |
// | 22     | 4     | nbyte       | u32                                   |
// | 26     | nbyte | data        | samples or their code, as they are    |
//
// Format 3, XFER_WAV3_HEADER_BYTES before the data:
//
// | offset | size  | field       | type                                  |
// |--------|-------|-------------|---------------------------------------|
// | 0      | 2     | format      | u16, XFER_WAV_FORMAT3                 |
// | 2      | 4     | nbyte       | u32                                   |
// | 6      | nbyte | data        | bytes as they are                     |
constexpr long XFER_WAV_OFF_FORMAT = 0;
constexpr long XFER_WAV1_OFF_STA = 2;
constexpr long XFER_WAV1_OFF_CHN = 4;
constexpr long XFER_WAV1_OFF_SEC = 6;
constexpr long XFER_WAV1_OFF_USEC = 10;
constexpr long XFER_WAV1_OFF_NEWBLK = 14;
constexpr long XFER_WAV1_OFF_COMP = 16;
constexpr long XFER_WAV1_OFF_NSAMP = 18;
constexpr long XFER_WAV1_OFF_NBYTE = 22;
constexpr long XFER_WAV1_OFF_DATA = 26;
constexpr long XFER_WAV3_OFF_NBYTE = 2;
constexpr long XFER_WAV3_OFF_DATA = 6;

// Each table ends where the record size of protocol/server.h says.
static_assert(XFER_REQ_HEADER_BYTES + XFER_REQ_PRE_BYTES == XFER_REQ_CONFIG_BYTES, "request layout");
static_assert(XFER_REQ_CONFIG_BYTES + XFER_REQ_WAVHDR_BYTES == XFER_REQ_WAV_BYTES, "request layout");
static_assert(XFER_REQ_OFF_NSTA + 2 == XFER_REQ_WAV_BYTES, "request layout");
static_assert(XFER_REQ_STA_OFF_NCHN + 2 == XFER_REQ_STA_BYTES, "request station layout");
static_assert(XFER_REQ_CHN_OFF_END_USEC + 4 == XFER_REQ_CHN_BYTES, "request channel layout");
static_assert(XFER_CNF_OFF_NSTA + 2 == XFER_CNF_HEADER_BYTES, "configuration layout");
static_assert(XFER_CNF_STA_OFF_NCHN + 2 == XFER_CNF_STA_BYTES, "configuration station layout");
static_assert(XFER_CNF_CHN_OFF_END_USEC + 4 == XFER_CNF_CHN1_BYTES, "configuration channel layout");
static_assert(XFER_CNF_CHN_OFF_EXT6 + 4 == XFER_CNF_CHN2_BYTES, "configuration channel layout");
static_assert(XFER_WAV1_OFF_DATA == XFER_WAV1_HEADER_BYTES, "packet layout");
static_assert(XFER_WAV3_OFF_DATA == XFER_WAV3_HEADER_BYTES, "packet layout");

#endif  // RR_PROTOCOL_LAYOUT_H
