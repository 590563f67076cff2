// The server thread of one connection and the two replies it can give.
//
// Every function here runs on the server thread of one connection and
// touches only that connection's record, its own catalogue copy and its own
// buffers; the database connection, the log and standard output are shared
// and safe to share. Socket failures are thrown as `new CString(text)`
// (protocol/common.h) and caught only by ServerThread.
#ifndef RR_SERVER_RUREROROV_H
#define RR_SERVER_RUREROROV_H

#include <cstdint>

#include "catalogue/StaInfo.h"
#include "protocol/server.h"
#include "server/RURErorovThreadParam.h"
#include "store/KVXDataBlockArray.h"
#include "store/LoadKVXDataBlocks.h"

// Payload room of one configuration message: the whole 16,384 bytes; the
// length prefix goes in front of it. 64 stations leave room for 237
// channels in all, 5 stations for 262.
constexpr long kCnfPayloadMax = XFER_REPLY_BUFFER_BYTES;

// Thread entry; pArg is a CRURErorovThreadParam held by ThreadArray, whose
// pReq holds the decoded request. Answers it, closes the socket, logs, and
// removes (frees) the record on every path. Any exception ends this connection's reply, is logged with the
// client's prefix, and never leaves the thread. Returns null.
void* ServerThread(void* pArg);

// Called, when set, with every decoded request just before it is answered,
// on the server thread; whatever it throws ends that reply like a failure
// of the reply itself. Null in the server; tests set it to inject faults.
extern void (*pfnBeforeReply)(const xfer_req* pReq);

// Type 1 goes to SendConfig, type 2 to SendData; any other type is logged
// as "[%s] - Wrong request type" and refused with message code 2.
void ProcessReq(xfer_req* pReq, CRURErorovThreadParam* pParam, CStaInfo& cat);

// The whole catalogue as one configuration message; pReq is not read. First
// refreshes the data spans of every channel of cat from the database.
// Stations past the 64th, channels past the 64th of a station and channels
// past the payload room are left out. Logs "[%s] - Sent Config" once the
// message has gone out.
void SendConfig(xfer_req* pReq, CRURErorovThreadParam* pParam, CStaInfo& cat);

// Fills channel record rec (FillChannelRecord) under the wire name pszChan
// with the calibration of the earliest run of channel id that the span
// dBeg..dEnd selects (1.0 and 1.0 when none). One query on hDBC.
void FillCalibratedChannel(xfer_chncnf1& rec, const SeedId& id, const char* pszChan, double dSpS, double dBeg,
                           double dEnd, void* hDBC);

// Encodes pCnf and sends it as one frame. Returns the payload length; -1
// (nothing sent) when the record does not encode within kCnfPayloadMax.
int SendConfigW(CRURErorovThreadParam* pParam, xfer_cnf* pCnf);

// The waveform reply: the configuration of the channels served, their
// packets, then the end-of-data code; logs "[%s] - Sent Data" at the end.
// Every requested station is listed; a requested channel is served when the
// catalogue knows it and it fits the record and the payload room. When a
// filelist row of a served window could not be read in whole (a note of the
// loader, a slice read short, a rate that cannot time samples), every
// packet that could be read is still sent and the reply ends with the
// refusal code instead, logged as "[%s] - Sent Data in part: ...".
void SendData(xfer_req* pReq, CRURErorovThreadParam* pParam, CStaInfo& cat);

// Samples of one slice of a run in the waveform reply: a whole number of
// 240-sample packets (960 KiB of floats), so that a run is cut into packets
// at the same samples whether it is sent whole or slice by slice, and a
// slice is still warm in the cache when it is coded.
constexpr int kSlicePackets = 1024;
constexpr int kSliceSamples = XFER_MAX_SAMPLES * kSlicePackets;

// When each packet of a block starts: packet k at dTBegin + 240 k / dSpS,
// from the block's start rather than from the packet before (adding
// durations drifts), so a block sent in slices gets the very times it gets
// sent whole.
struct KVXPacketClock {
    double dTBegin;  // epoch seconds UTC of the block's first sample
    double dSpS;     // samples per second, positive and finite

    double PacketTime(int k) const { return dTBegin + (k * XFER_MAX_SAMPLES) / dSpS; }
};

// Sends one slice of a block: nCount samples from pData that begin with the
// block's packet nFirstPacket (the slice's first sample is sample
// 240 * nFirstPacket of the block). Packets of 240 samples, the last one
// shorter only at the block's end; packet k starts at clock.PacketTime(k)
// and is flagged newblk only when k is 0.
void SendBlockSlice(const float* pData, int nCount, int nFirstPacket, const KVXPacketClock& clock,
                    CRURErorovThreadParam* pParam, xfer_cnf* pCnf, int nSta, int nChn);

// Sends the planned runs of one channel as SendKVXDataBlocks sends the blocks
// LoadKVXDataBlocks would load, byte for byte and with the same console
// lines, holding at most nSliceSamples samples (cut to a whole number of
// packets, at least one) at a time. A read that ends early ends its run
// with a "Short data file" line. Returns false when a run was not sent in
// whole (a short read, or a rate that is not a positive number), true
// otherwise. Throws "Send error".
bool SendPlannedRuns(const KVXRunPlans& plans, int nSliceSamples, CRURErorovThreadParam* pParam,
                     xfer_cnf* pCnf, int nSta, int nChn);

// Kept as part of the library; no caller in the programs.
// Sends every block of pArray in order with SendSingleKVXDataBlock.
void SendKVXDataBlocks(KVXDataBlockArray* pArray, CRURErorovThreadParam* pParam, xfer_cnf* pCnf, int nSta,
                       int nChn);

// Kept as part of the library; no caller in the programs.
// Prints the block's console line, then sends it as packets of at most 240
// samples; packet k starts at dTBegin + 240·k / dSpS. A block whose rate is
// not a positive number gets its line and no packets: its later samples
// would have no time.
void SendSingleKVXDataBlock(KVXDataBlock* pBlock, CRURErorovThreadParam* pParam, xfer_cnf* pCnf, int nSta,
                            int nChn);

// One packet of nCount (1..240) samples from pData, starting at dTStart, for
// record station nSta, channel nChn; compressed when that makes it smaller.
// Returns the payload length sent; -1 (nothing sent) for a count outside
// 1..240 or a packet that does not encode.
int SendSingleDataBlock240(float* pData, long nCount, double dTStart, CRURErorovThreadParam* pParam,
                           xfer_cnf* pCnf, int nSta, int nChn, int nNewBlk);

// Kept as part of the library; no caller in the programs.
// Writes the catalogue's configuration straight into a frame, without site
// values or calibration (every channel calibration 1 at period 0.00001) and
// with whole-second times, sends it as one frame on sock and prints "Sent
// Config". pReq is not read. The frame grows past 16,384 bytes for a large
// catalogue. Returns the payload length; -1 (nothing sent) when a count
// exceeds the 16-bit field that carries it. Throws "Send error".
long SendConfig2(xfer_req* pReq, int sock, CStaInfo& cat);

#endif
