// The xfer servers behind the gateway, used round robin: each request starts
// at the next server in turn and moves on to the following one when a server
// does not answer within the time-out.
//
// The configuration is kept for a short while, so that a burst of requests
// costs the servers one configuration reply rather than one each.
//
// Thread-safety: any thread; the shared state is the turn counter and the
// cached configuration (under its mutex).
#ifndef RR_FDSN_FDSNUPSTREAMS_H
#define RR_FDSN_FDSNUPSTREAMS_H

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "client/xferclient.h"
#include "fdsn/FdsnSettings.h"

class CFdsnUpstreams {
   public:
    // arServers must not be empty; nTimeoutMs bounds every connect, send and
    // read on each server; a configuration is reused for nCacheMs (0: never).
    CFdsnUpstreams(const std::vector<FdsnUpstream>& arServers, int nTimeoutMs, int nCacheMs);

    // The configuration from the cache while it is fresh, else from the
    // first server that answers. Returns false when none does (each failure
    // logged once, here).
    bool FetchConfig(XferConfig* pOut);

    // Sends the waveform request to the first server that answers and
    // returns its reply's reader, the configuration read; nullptr when no
    // server answers (each failure logged here). Throws kUsage, trying no
    // server, for a request the protocol cannot carry.
    std::unique_ptr<CXferWaveReader> OpenWaveforms(const std::vector<XferWantStation>& arStas);

    int TimeoutMs() const { return nTimeoutMs; }

   private:
    std::size_t NextTurn() { return nTurn.fetch_add(1, std::memory_order_relaxed) % arServers.size(); }

    bool FetchFresh(XferConfig* pOut);

    std::vector<FdsnUpstream> arServers;
    int nTimeoutMs;
    int nCacheMs;
    std::atomic<std::size_t> nTurn;  // requests started so far
    std::mutex mtxCache;
    XferConfig cnfCache;                           // the last configuration fetched
    std::chrono::steady_clock::time_point tCache;  // when it was fetched
    bool bCache = false;                           // cnfCache holds one
};

#endif
