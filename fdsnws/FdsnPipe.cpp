#include "fdsnws/FdsnPipe.h"

#include "fdsnws/FdsnEndSample.h"

namespace {

// The packer wakes a waiting reader only once this many slots are free, so
// that the two threads hand over in bursts rather than packet by packet.
const int kWakeReaderFree = kFdsnPipeSlots / 2;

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
    std::unique_lock<std::mutex> lock(mtx);
    if (bHolding) {
        ++nRead;
        bHolding = false;
        if (bReaderWaits && nWritten - nRead <= kFdsnPipeSlots - kWakeReaderFree) cvRoom.notify_one();
    }
    auto ready = [this] { return nRead < nWritten || bEnd; };
    if (!ready()) {
        bPackerWaits = true;
        cvData.wait(lock, ready);
        bPackerWaits = false;
    }
    if (nRead < nWritten) {
        bHolding = true;
        return &arSlots[nRead % kFdsnPipeSlots];
    }
    if (bFailed) throw CXferError(eError, strError);
    return nullptr;
}

// The reader thread: every batch in turn, then the end mark.
void CFdsnPacketPipe::Read()
{
    XferErrorKind eKind = XferErrorKind::kMalformed;
    std::string strWhy;
    bool bFail = false;
    try {
        for (const auto& batch : arBatches)
            if (!ReadBatch(batch)) break;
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
    while (const XferPacket* p = pReply->Next(&bNewRun)) {
        if (!WaitForRoom()) return false;
        // The slot is the reader's alone until Publish: the packer reads
        // only slots below nWritten.
        FdsnPacket& out = arSlots[nWritten % kFdsnPipeSlots];
        const XferStation& sta = pReply->Config().arStas[p->nSta];
        out.strSta = sta.strName;
        out.strChan = sta.arChans[p->nChn].strName;
        out.dTStart = p->dTStart;
        out.dSpS = XferNominalSpS(sta.arChans[p->nChn]);
        out.bNewRun = bNewRun;
        // The reply's configuration carries each window as asked: one sample
        // period past the FDSN end, which the packet is cut back to.
        int nKeep = FdsnSamplesToEnd(p->dTStart, p->nSamp, out.dSpS, sta.arChans[p->nChn].dEnd);
        if (nKeep == 0) continue;
        out.arSamples.assign(p->arSamples.begin(), p->arSamples.begin() + nKeep);
        Publish();
    }
    return true;
}

// False when the object ends while the ring is full.
bool CFdsnPacketPipe::WaitForRoom()
{
    std::unique_lock<std::mutex> lock(mtx);
    auto room = [this] { return nWritten - nRead < kFdsnPipeSlots || bStop; };
    if (!room()) {
        bReaderWaits = true;
        cvRoom.wait(lock, room);
        bReaderWaits = false;
    }
    return !bStop;
}

void CFdsnPacketPipe::Publish()
{
    std::lock_guard<std::mutex> lock(mtx);
    ++nWritten;
    if (bPackerWaits) cvData.notify_one();
}
