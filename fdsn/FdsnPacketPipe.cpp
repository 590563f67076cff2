#include "fdsn/FdsnPacketPipe.h"

#include <chrono>

#include "fdsn/FdsnEndSample.h"

namespace {

// The packer wakes a waiting reader only once this many slots are free, and
// the reader a waiting packer only once this many packets wait, so that the
// two threads hand over in bursts rather than packet by packet: a wake-up,
// or a lock the other thread holds, for each packet cost more processor time
// than the second thread saved.
const int kWakeReaderFree = kFdsnPipeSlots / 2;
const int kWakePacker = kFdsnPipeSlots / 4;
// A waiting packer looks again after this long and takes what there is, so
// that a slow upstream delays no packet by more.
const std::chrono::milliseconds kPackerWaitMax(10);

}  // namespace

CFdsnPacketPipe::CFdsnPacketPipe(CFdsnUpstreams* pUp, std::vector<std::vector<XferWantStation>> arBatches)
    : pUp(pUp), arBatches(std::move(arBatches)), arSlots(kFdsnPipeSlots)
{
    thr = std::thread(&CFdsnPacketPipe::Read, this);
}

CFdsnPacketPipe::~CFdsnPacketPipe()
{
    {
        std::lock_guard<std::mutex> lock(mtx);
        bStop = true;
    }
    cvRoom.notify_one();
    thr.join();
}

const FdsnPacket* CFdsnPacketPipe::Next()
{
    if (bHolding) Release();
    long long nAt = nRead.load(std::memory_order_relaxed);  // only this thread moves it
    if (nWritten.load() == nAt && !WaitForData(nAt)) {
        if (bFailed) throw CXferError(eError, strError);
        return nullptr;
    }
    bHolding = true;
    return &arSlots[nAt % kFdsnPipeSlots];
}

// The packer is done with its packet; a reader asleep on a full ring is woken
// once enough slots are free.
void CFdsnPacketPipe::Release()
{
    bHolding = false;
    long long nNow = nRead.load(std::memory_order_relaxed) + 1;
    nRead.store(nNow);
    if (bReaderWaits.load() && nWritten.load() - nNow <= kFdsnPipeSlots - kWakeReaderFree) {
        std::lock_guard<std::mutex> lock(mtx);
        cvRoom.notify_one();
    }
}

// The packer sleeps until a batch of packets waits, the reader ends, or
// kPackerWaitMax passes with some packets there. False once nothing more
// will come.
bool CFdsnPacketPipe::WaitForData(long long nAt)
{
    std::unique_lock<std::mutex> lock(mtx);
    auto batch = [&] { return nWritten.load() - nAt >= kWakePacker || bEnd; };
    while (nWritten.load() == nAt && !bEnd) {
        bPackerWaits.store(true);
        cvData.wait_for(lock, kPackerWaitMax, batch);
        bPackerWaits.store(false);
    }
    return nWritten.load() > nAt;
}

// The reader thread: every batch in turn, then the end mark.
void CFdsnPacketPipe::Read()
{
    XferErrorKind eKind = XferErrorKind::kMalformed;
    std::string strWhy;
    bool bFail = false;
    std::size_t nBatch = 0;
    try {
        for (; nBatch < arBatches.size(); ++nBatch)
            if (!ReadBatch(arBatches[nBatch])) break;
    } catch (const CXferError& e) {
        bFail = true;
        eKind = e.eKind;
        strWhy = e.what();
    } catch (const std::exception& e) {  // e.g. no memory for a packet
        bFail = true;
        strWhy = e.what();
    }
    std::lock_guard<std::mutex> lock(mtx);
    bEnd = true;
    bFailed = bFail;
    eError = eKind;
    strError = strWhy;
    nFailedBatch = nBatch;
    cvData.notify_one();
}

// Throws CXferError; false when the object ends before the batch does.
bool CFdsnPacketPipe::ReadBatch(const std::vector<XferWantStation>& arStas)
{
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (bStop) return false;  // no connection for a reply nobody reads
    }
    std::unique_ptr<CXferWaveReader> pReply = pUp->OpenWaveforms(arStas);
    if (!pReply) throw CXferError(XferErrorKind::kUnreachable, "no upstream server answered");
    bool bNewRun = false;
    bool bRunOpen = false;  // a run began in packets cut away whole: the next packet kept begins it
    while (const XferPacket* p = pReply->Next(&bNewRun)) {
        if (!WaitForRoom()) return false;
        bRunOpen = bRunOpen || bNewRun;
        // The slot is the reader's alone until Publish: the packer reads
        // only slots below nWritten.
        if (!CutToWindow(*p, pReply->Config(), bRunOpen, &arSlots[nWritten % kFdsnPipeSlots])) continue;
        bRunOpen = false;
        Publish();
    }
    return true;
}

// The reply's configuration carries each window as asked: the server begins
// it with the sample at or before its start, and it ends one sample period
// past the FDSN end; the packet is cut to the FDSN window. False when nothing
// of it is left.
bool CFdsnPacketPipe::CutToWindow(const XferPacket& p, const XferConfig& cnf, bool bNewRun, FdsnPacket* pOut)
{
    const XferStation& sta = cnf.arStas[p.nSta];
    const XferChannel& chn = sta.arChans[p.nChn];
    double dSpS = XferNominalSpS(chn);
    int nFrom = FdsnSamplesBeforeStart(p.dTStart, p.nSamp, dSpS, chn.dBeg);
    int nTo = FdsnSamplesToEnd(p.dTStart, p.nSamp, dSpS, chn.dEnd);
    if (nTo <= nFrom) return false;
    pOut->strSta = sta.strName;
    pOut->strChan = chn.strName;
    pOut->dTStart = nFrom == 0 ? p.dTStart : p.dTStart + nFrom / dSpS;
    pOut->dSpS = dSpS;
    pOut->bNewRun = bNewRun;
    pOut->arSamples.assign(p.arSamples.begin() + nFrom, p.arSamples.begin() + nTo);
    return true;
}

// False when the object ends while the ring is full.
bool CFdsnPacketPipe::WaitForRoom()
{
    auto room = [this] { return nWritten.load(std::memory_order_relaxed) - nRead.load() < kFdsnPipeSlots; };
    if (room()) return !bStop.load();
    std::unique_lock<std::mutex> lock(mtx);
    bReaderWaits.store(true);
    cvRoom.wait(lock, [&] { return room() || bStop.load(); });
    bReaderWaits.store(false);
    return !bStop.load();
}

// The slot's contents are the packer's to read once the count says so.
void CFdsnPacketPipe::Publish()
{
    long long nNow = nWritten.load(std::memory_order_relaxed) + 1;
    nWritten.store(nNow);
    if (bPackerWaits.load() && nNow - nRead.load() >= kWakePacker) {
        std::lock_guard<std::mutex> lock(mtx);
        cvData.notify_one();
    }
}
