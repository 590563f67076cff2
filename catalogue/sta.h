// One station of the catalogue with its channels.
#ifndef RR_CATALOGUE_STA_H
#define RR_CATALOGUE_STA_H

#include <string>

#include "base/SeedId.h"
#include "base/String.h"
#include "catalogue/ChanInfo.h"

// Owned by its CStaInfo; used by one thread at a time.
class CSta {
   public:
    CSta();
    // Named strName, which is also its station code; no network.
    explicit CSta(CString strName);
    virtual ~CSta();  // deletes every channel
    CSta(CSta const&) = delete;
    CSta& operator=(CSta const&) = delete;

    // Appends a channel of that name and rate unless one whose name matches
    // without regard to letter case is there already; an existing channel
    // keeps its own rate, stored name and codes. The new channel's codes are
    // strLoc and strCode (the two-argument form: no location, the name).
    void AddChan(CString strName, double dRate);
    void AddChan(CString strName, double dRate, const std::string& strLoc, const std::string& strCode);

    // Index of the first channel whose name matches case-insensitively, or -1.
    int FindChan(const char* pszName) const;

    // The full name of channel chan of this station: what the store finds
    // its runs under.
    SeedId SeedIdOf(const CChanInfo& chan) const;

    // Reads dLat, dLon, dElev from the first `site` row of the station code
    // on hDBC (not owned): in a database with network codes
    // (DatabaseHasSeedColumns) and a station with one, the row of its
    // network, else a row without a network. Returns 0 when a row was
    // fetched, -1 when the statement could not be allocated or run or no
    // row came; a NULL column leaves its field unchanged. Safe on a
    // connection shared with other threads.
    int LoadStaParamFromDB(void* hDBC);

    CString strSta;  // the name offered on the wire (catalogue/XferNames.h); as the settings file lists it
                     // where that is the station code
    std::string strNet;                      // network code; "" where none is known (an older database)
    std::string strCode;                     // station code in the database
    CArray<CChanInfo*, CChanInfo*> arChans;  // owned, in sitechan row order
    double dLat;                             // degrees north (site.lat)
    double dLon;                             // degrees east (site.lon)
    double dElev;                            // site.elev, in the database's unit
};

#endif
