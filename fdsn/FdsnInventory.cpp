/*
 * Builds the inventory the FDSN services read, from the database index or from an upstream
 * configuration reply, and caches it. Fetch lets one thread read at a time while the others wait,
 * and reuses the last good inventory until nCacheMs have passed.
 */
#include "fdsn/FdsnInventory.h"

FdsnInventory FdsnInventoryOfConfig(const XferConfig& cnf, const std::string& strNet)
{
    FdsnInventory inv;
    for (const XferStation& sta : cnf.arStas) {
        FdsnInvStation s;
        s.strNet = strNet;
        s.strSta = sta.strName;
        s.dLat = sta.dLat;
        s.dLon = sta.dLon;
        s.dElev = sta.dElev;
        s.dDepth = sta.dDepth;
        for (const XferChannel& chn : sta.arChans) {
            FdsnInvChannel c;
            c.id = SeedId{strNet, sta.strName, "", chn.strName};
            // idIndex leaves the network empty, while id carries strNet.
            c.idIndex = SeedId{"", sta.strName, "", chn.strName};
            c.strXferSta = sta.strName;
            c.strXferChan = chn.strName;
            c.dSpS = XferNominalSpS(chn);
            c.dBeg = chn.dBeg;
            c.dEnd = chn.dEnd;
            c.dCalib = chn.dCalib;
            c.dCalper = chn.dCalper;
            s.arChans.push_back(c);
        }
        inv.arStas.push_back(std::move(s));
    }
    return inv;
}

CFdsnInventorySource::CFdsnInventorySource(CFdsnUpstreams* pUp, void* hIndex, const std::string& strNet,
                                           int nCacheMs)
    : pUp(pUp), hIndex(hIndex), strNet(strNet), nCacheMs(nCacheMs)
{
}

std::shared_ptr<const FdsnInventory> CFdsnInventorySource::Read()
{
    auto p = std::make_shared<FdsnInventory>();
    // On a failed database read, null is returned rather than a partly filled inventory.
    if (hIndex != nullptr) return FdsnReadInventory(hIndex, strNet, p.get()) ? p : nullptr;
    XferConfig cnf;
    if (!pUp->FetchConfig(&cnf)) return nullptr;
    *p = FdsnInventoryOfConfig(cnf, strNet);
    return p;
}

std::shared_ptr<const FdsnInventory> CFdsnInventorySource::Fetch()
{
    // The configuration keeps its own cache (CFdsnUpstreams::FetchConfig).
    if (nCacheMs <= 0 || hIndex == nullptr) return Read();
    std::unique_lock<std::mutex> lock(mtx);
    // nSeen counts the reads already ended when this thread arrived, so only a read that this
    // thread waited on can pass its failure on.
    unsigned long nSeen = nReads;
    for (;;) {
        if (pCache && std::chrono::steady_clock::now() - tCache < std::chrono::milliseconds(nCacheMs))
            return pCache;
        // A read this thread waited for failed: its failure is this one's too.
        if (nReads != nSeen && bLastFailed) return nullptr;
        if (!bReading) break;
        cvRead.wait(lock);
    }
    bReading = true;
    lock.unlock();
    auto tStart = std::chrono::steady_clock::now();
    std::shared_ptr<const FdsnInventory> p = Read();  // slow: outside the lock
    lock.lock();
    bReading = false;
    ++nReads;
    bLastFailed = p == nullptr;
    if (p) {
        pCache = p;
        // The time is taken before the read, so the cache's age includes the read itself.
        tCache = tStart;
    }
    cvRead.notify_all();
    return p;
}
