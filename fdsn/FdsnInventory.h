// The stations and channels the FDSN services list, whatever they came
// from: with a [DB] section, the servers' database itself (every station of
// it, true network and location codes, and the epochs, coordinates and
// responses of the network's StationXML where they were loaded); without
// one, the servers' configuration reply (the NETWORK code, the empty
// location). The services index into an inventory (FdsnChannelWindow) and
// never ask where it came from.
//
// Thread-safety: an inventory is a plain value, shared read-only once made;
// CFdsnInventorySource is used from any thread.
#ifndef RR_FDSN_FDSNINVENTORY_H
#define RR_FDSN_FDSNINVENTORY_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/SeedId.h"
#include "fdsn/FdsnUpstreams.h"

// One channel epoch of the network's metadata (a chanepoch row).
struct FdsnChanEpoch {
    double dBeg = 0, dEnd = 0;                         // epoch seconds UTC; dEnd kFdsnTimeMax when open
    bool bPlace = false;                               // the four below are given (else the station's)
    double dLat = 0, dLon = 0, dElev = 0, dDepth = 0;  // degrees north and east, metres
    std::string strAzimuth, strDip;                    // degrees, as served; empty when not given
    double dSpS = 0;                                   // samples per second; 0 when not given
    double dCalib = 0, dCalper = 0;                    // nm per count, seconds; 0 when not given
    bool bSens = false;                                // InstrumentSensitivity given
    double dSensValue = 0, dSensFrequencyHz = 0;       // output units per input unit, Hz
    std::string strSensUnits;                          // its InputUnits/Name
    std::string strResponseXml;                        // the Response element as stored; empty for none
};

// One station epoch of the network's metadata (a staepoch row).
struct FdsnStaEpoch {
    double dBeg = 0, dEnd = 0;             // epoch seconds UTC; dEnd kFdsnTimeMax when open
    double dLat = 0, dLon = 0, dElev = 0;  // degrees north and east, metres
    std::string strSiteName;               // empty when not given
};

struct FdsnInvChannel {
    SeedId id;       // as served: the NETWORK code where the source has none
    SeedId idIndex;  // as the file index keys it (empty codes where it has none)
    // Its names on the xfer wire (catalogue/XferNames.h); empty when the
    // servers cannot offer it.
    std::string strXferSta, strXferChan;
    double dSpS = 0;                      // samples per second
    double dBeg = 0, dEnd = 0;            // epoch seconds UTC of its data; both 0 without data
    double dCalib = 0, dCalper = 0;       // of its earliest run: nm per count, seconds; 0 when not given
    std::vector<FdsnChanEpoch> arEpochs;  // earliest first; empty where none was loaded
};

struct FdsnInvStation {
    std::string strNet, strSta;
    double dLat = 0, dLon = 0, dElev = 0, dDepth = 0;  // degrees north and east, metres
    std::string strSiteName;                           // empty when not known
    std::vector<FdsnStaEpoch> arEpochs;                // earliest first; may be empty
    std::vector<FdsnInvChannel> arChans;
};

// Stations in network and station order (one network: as the source lists them).
struct FdsnInventory {
    std::vector<FdsnInvStation> arStas;
};

// The stations of a configuration reply, each in network strNet at the
// empty location, named on the wire as the reply names them.
FdsnInventory FdsnInventoryOfConfig(const XferConfig& cnf, const std::string& strNet);

// Reads every station and channel of the database on hDBC: sitechan with
// the spans and calibration of filelist (one statement for all channels),
// site, and staepoch and chanepoch where the database has them; rows whose
// network is '' get strNet. An older database without network and location
// columns gives empty codes. Channels whose data lie outside every epoch are
// logged, once per channel in this process. False when a statement failed
// (logged by the database layer); *pOut is then unusable.
bool FdsnReadInventory(void* hDBC, const std::string& strNet, FdsnInventory* pOut);

// Where the services take their inventory from, kept nCacheMs so that a
// burst of requests costs one read (0: read for every request).
// Thread-safety: any thread.
class CFdsnInventorySource {
   public:
    // With hIndex (the shared connection, db/Sql.h) the database, else the
    // configuration of pUp; both must outlive the object.
    CFdsnInventorySource(CFdsnUpstreams* pUp, void* hIndex, const std::string& strNet, int nCacheMs);

    // The inventory, or null when the source could not be read (logged
    // where it failed). Threads that arrive while it is being read wait for
    // that read rather than make their own.
    std::shared_ptr<const FdsnInventory> Fetch();

    // True when the inventory comes from the database.
    bool FromIndex() const { return hIndex != nullptr; }

   private:
    std::shared_ptr<const FdsnInventory> Read();

    CFdsnUpstreams* pUp;
    void* hIndex;
    std::string strNet;
    int nCacheMs;
    std::mutex mtx;
    std::condition_variable cvRead;                // a read ended
    std::shared_ptr<const FdsnInventory> pCache;   // the last one read, or null
    std::chrono::steady_clock::time_point tCache;  // when it was read
    bool bReading = false;                         // a thread is reading
    unsigned long nReads = 0;                      // reads ended so far
    bool bLastFailed = false;                      // the last of them failed
};

#endif
