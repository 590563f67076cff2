// The one entry point of the three services: a checked query in, its answer
// out (status, media type, and a body or a miniSEED stream). The HTTP edge
// only carries what comes back; every decision about a service's answer
// (no data, too many samples, busy, a server or the file index failing)
// is taken here.
//
// The call waits on the servers and the file index: it runs on a worker
// thread, never on one of the HTTP daemon's.
//
// Thread-safety: any thread; FdsnServices is shared read-only, and the
// objects it points to are thread-safe.
#ifndef RR_FDSN_FDSNSERVICES_H
#define RR_FDSN_FDSNSERVICES_H

#include <atomic>
#include <functional>
#include <memory>

#include "fdsn/FdsnInventory.h"
#include "fdsn/FdsnMseedStream.h"
#include "fdsn/FdsnOperatorMetadata.h"
#include "fdsn/FdsnReply.h"
#include "fdsn/FdsnSettings.h"
#include "fdsn/FdsnUpstreams.h"

// A cap on things under way at once (dataselect streams, POSTs computed).
// Thread-safety: any thread.
class CFdsnSlots {
   public:
    explicit CFdsnSlots(int nMax) : nMax(nMax) {}
    // Takes a slot; false when all nMax are taken.
    bool Take()
    {
        if (++nTaken <= nMax) return true;
        --nTaken;
        return false;
    }
    void Give() { --nTaken; }

   private:
    const int nMax;
    std::atomic<int> nTaken{0};
};

// What every request shares; each pointer outlives the requests.
struct FdsnServices {
    const CFdsnSettings* pSettings;
    CFdsnUpstreams* pUpstreams;
    CFdsnInventorySource* pInventory;        // the stations and channels listed
    void* hIndex;                            // the file index's shared connection (db/Sql.h), or null
    const CFdsnOperatorMetadata* pOperator;  // the operator's StationXML, or null
    CFdsnSlots* pStreams;                    // STREAMS: dataselect replies under way
};

struct FdsnQueryAnswer {
    FdsnReply reply;
    // The body, in place of reply.strBody, for a dataselect 200. It holds
    // one of *pStreams, which the caller gives back once it has destroyed
    // the stream (whose upstream connection then closes).
    std::unique_ptr<CFdsnMseedStream> pStream;
};

// The answer of svc (bQuery: the query endpoint, not extent) to q, echoing
// echo in an error body. fnAbandoned is asked before each read of the file
// index (FdsnMetaContext); empty: never.
FdsnQueryAnswer FdsnAnswerQuery(const FdsnServices& s, FdsnService svc, bool bQuery, const CFdsnQuery& q,
                                const FdsnEcho& echo, const std::function<bool()>& fnAbandoned);

#endif
