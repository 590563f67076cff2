// One station of the catalogue with its channels.
#ifndef RR_CATALOGUE_STA_H
#define RR_CATALOGUE_STA_H

#include "base/String.h"
#include "catalogue/ChanInfo.h"

// Owned by its CStaInfo; used by one thread at a time.
class CSta {
   public:
    CSta();
    explicit CSta(CString strName);
    virtual ~CSta();  // deletes every channel
    CSta(CSta const&) = delete;
    CSta& operator=(CSta const&) = delete;

    // Appends a channel of that name and rate unless one whose name matches
    // without regard to letter case is there already; an existing channel
    // keeps its own rate and stored name.
    void AddChan(CString strName, double dRate);

    // Index of the first channel whose name matches case-insensitively, or -1.
    int FindChan(const char* pszName) const;

    // Reads dLat, dLon, dElev from the first `site` row of strSta on hDBC
    // (not owned). Returns 0 when a row was fetched, -1 when the statement
    // could not be allocated or run or no row came; a NULL column leaves its
    // field unchanged. Safe on a connection shared with other threads.
    int LoadStaParamFromDB(void* hDBC);

    CString strSta;                          // name in the letter case of the settings file
    CArray<CChanInfo*, CChanInfo*> arChans;  // owned, in sitechan row order
    double dLat;                             // degrees north (site.lat)
    double dLon;                             // degrees east (site.lon)
    double dElev;                            // site.elev, in the database's unit
};

#endif
