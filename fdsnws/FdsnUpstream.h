// The xfer servers behind the gateway, used round robin: each request starts
// at the next server in turn and moves on to the following one when a server
// does not answer within the time-out.
//
// Thread-safety: any thread; the only shared state is the turn counter.
#ifndef RR_FDSNWS_FDSNUPSTREAM_H
#define RR_FDSNWS_FDSNUPSTREAM_H

#include <atomic>
#include <memory>
#include <vector>

#include "fdsnws/FdsnSettings.h"
#include "tools/xferclient.h"

class CFdsnUpstreams {
   public:
    // arServers must not be empty; nTimeoutMs bounds every connect, send and
    // read on each server.
    CFdsnUpstreams(const std::vector<FdsnUpstream>& arServers, int nTimeoutMs);

    // The configuration from the first server that answers. Returns false
    // when none does (each failure logged once, here).
    bool FetchConfig(XferConfig* pOut);

    // Sends the waveform request to the first server that answers and reads
    // the reply's configuration into *pCnf. Returns the open connection,
    // positioned at the first packet (or at the end-of-data code); nullptr
    // when no server answers (logged here). The caller owns the connection.
    std::unique_ptr<CXferConnection> OpenWaveforms(const std::vector<XferWantStation>& arStas,
                                                   XferConfig* pCnf);

    int TimeoutMs() const { return nTimeoutMs; }

   private:
    std::size_t NextTurn() { return nTurn.fetch_add(1, std::memory_order_relaxed) % arServers.size(); }

    std::vector<FdsnUpstream> arServers;
    int nTimeoutMs;
    std::atomic<std::size_t> nTurn;  // requests started so far
};

#endif
