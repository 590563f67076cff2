// The reading stage of a dataselect reply: a thread of its own opens the
// upstream requests one after the other and reads and decodes their packets
// into a ring of kFdsnPipeSlots packets, while the request's worker thread
// packs the packets already read. The ring bounds memory whatever the window;
// a full ring makes the reader wait, an empty one the packer. The two
// counters are atomic, so that handing over a packet takes no lock; the lock
// and its conditions serve only a thread that has to sleep, and each side
// wakes the other only for a batch of packets or of free slots.
//
// Thread-safety: Next is called by one thread (the packer); the reader thread
// is the object's own and ends with it.
#ifndef RR_FDSN_FDSNPACKETPIPE_H
#define RR_FDSN_FDSNPACKETPIPE_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fdsn/FdsnUpstreams.h"

const int kFdsnPipeSlots = 256;  // packets read ahead of the packer (at most 4 KiB of samples each)

// One upstream packet with the names and rate the packer needs, cut to
// the FDSN window (FdsnEndSample.h); a packet with nothing left is not passed on.
struct FdsnPacket {
    std::string strSta;
    std::string strChan;
    double dTStart;  // epoch seconds UTC of the first sample
    double dSpS;     // nominal samples per second of the channel
    bool bNewRun;    // the first packet kept of a run (as CXferWaveReader marks runs)
    std::vector<int32_t> arSamples;
};

class CFdsnPacketPipe {
   public:
    // Starts reading arBatches in order, each from the first upstream server
    // that answers. pUp must outlive the object.
    CFdsnPacketPipe(CFdsnUpstreams* pUp, std::vector<std::vector<XferWantStation>> arBatches);
    // Stops the reader: at once when it waits for room, else after the
    // upstream read in progress (bounded by the upstream time-out).
    ~CFdsnPacketPipe();
    CFdsnPacketPipe(const CFdsnPacketPipe&) = delete;
    CFdsnPacketPipe& operator=(const CFdsnPacketPipe&) = delete;

    // The next packet in upstream order, valid until the next call; null
    // once every batch has been read. Throws the CXferError that ended the
    // reading (kUnreachable when no server took a batch), after every packet
    // read before it.
    const FdsnPacket* Next();

    // After Next has thrown: the index in arBatches of the batch whose
    // reading failed.
    std::size_t FailedBatch() const { return nFailedBatch; }

   private:
    void Read();
    bool ReadBatch(const std::vector<XferWantStation>& arStas);
    static bool CutToWindow(const XferPacket& p, const XferConfig& cnf, bool bNewRun, FdsnPacket* pOut);
    bool WaitForRoom();
    void Publish();
    bool WaitForData(long long nAt);
    void Release();

    CFdsnUpstreams* pUp;
    std::vector<std::vector<XferWantStation>> arBatches;
    std::vector<FdsnPacket> arSlots;     // ring; slot k % kFdsnPipeSlots holds packet k
    std::atomic<long long> nWritten{0};  // packets published by the reader
    std::atomic<long long> nRead{0};     // packets the packer is done with
    std::atomic<bool> bReaderWaits{false};
    std::atomic<bool> bPackerWaits{false};
    std::atomic<bool> bStop{false};
    bool bHolding = false;           // the packer holds packet nRead (the packer's own)
    std::mutex mtx;                  // guards the rest, and the sleeping
    std::condition_variable cvRoom;  // the packer freed slots, or the object ends
    std::condition_variable cvData;  // the reader published packets or ended
    bool bEnd = false;               // the reader has ended (with strError when it failed)
    bool bFailed = false;
    XferErrorKind eError = XferErrorKind::kMalformed;
    std::string strError;
    std::size_t nFailedBatch = 0;  // the batch being read when the reader failed
    std::thread thr;               // last: starts once everything above is ready
};

#endif
