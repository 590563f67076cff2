/*
 * Spreads configuration and waveform requests over the xfer servers in turn. Each call starts at
 * NextTurn and tries every server once, logging each failure before moving on. Configuration
 * replies are cached under mtxCache for nCacheMs.
 */
#include "fdsn/FdsnUpstreams.h"

#include "base/Log.h"

namespace {

void LogFailure(const FdsnUpstream& up, const char* pszWhat, const std::string& strWhy)
{
    ReportLinef("[fdsnws] - upstream %s:%d: %s failed: %s", up.strHost.c_str(), up.nPort, pszWhat,
                strWhy.c_str());
}

}  // namespace

CFdsnUpstreams::CFdsnUpstreams(const std::vector<FdsnUpstream>& arServers, int nTimeoutMs, int nCacheMs)
    : arServers(arServers), nTimeoutMs(nTimeoutMs), nCacheMs(nCacheMs), nTurn(0)
{
}

bool CFdsnUpstreams::FetchConfig(XferConfig* pOut)
{
    // The time is taken before the fetch, so the cache's age counts from when the request began.
    auto tNow = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mtxCache);
        // When nCacheMs is 0 the cache is never filled (see below), so this test never succeeds.
        if (bCache && tNow - tCache < std::chrono::milliseconds(nCacheMs)) {
            *pOut = cnfCache;
            return true;
        }
    }
    // The fetch runs outside the lock, so concurrent misses may each ask a server.
    if (!FetchFresh(pOut)) return false;
    if (nCacheMs > 0) {
        std::lock_guard<std::mutex> lock(mtxCache);
        cnfCache = *pOut;
        tCache = tNow;
        bCache = true;
    }
    return true;
}

bool CFdsnUpstreams::FetchFresh(XferConfig* pOut)
{
    std::size_t nFirst = NextTurn();
    for (std::size_t k = 0; k < arServers.size(); ++k) {
        // The modulo wraps the start. For example, with 3 servers and nFirst 2 the order is 2, 0,
        // 1.
        const FdsnUpstream& up = arServers[(nFirst + k) % arServers.size()];
        try {
            *pOut = XferFetchConfig(up.strHost, up.nPort, nTimeoutMs);
            return true;
        } catch (const CXferError& e) {
            LogFailure(up, "configuration", e.what());
        }
    }
    return false;
}

std::unique_ptr<CXferWaveReader> CFdsnUpstreams::OpenWaveforms(const std::vector<XferWantStation>& arStas)
{
    std::size_t nFirst = NextTurn();
    for (std::size_t k = 0; k < arServers.size(); ++k) {
        const FdsnUpstream& up = arServers[(nFirst + k) % arServers.size()];
        try {
            return std::make_unique<CXferWaveReader>(up.strHost, up.nPort, arStas, nTimeoutMs);
        } catch (const CXferError& e) {
            // A usage error would repeat on any server, so it goes to the caller instead of trying
            // the next one.
            if (e.eKind == XferErrorKind::kUsage) throw;  // the request, not the server, is at fault
            LogFailure(up, "waveform request", e.what());
        }
    }
    // Null means every server failed.
    return nullptr;
}
