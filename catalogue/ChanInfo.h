// One channel of a station in the catalogue.
#ifndef RR_CATALOGUE_CHANINFO_H
#define RR_CATALOGUE_CHANINFO_H

#include <string>

#include "base/String.h"

// Plain record; owned by its CSta. Used by one thread at a time (each server
// thread works on its own catalogue copy).
class CChanInfo {
   public:
    CChanInfo();                               // rate 1.0, times 0.0, no name, no calibration
    CChanInfo(CString strName, double dRate);  // times 0.0, no calibration; strCode the name, no location
    virtual ~CChanInfo();

    double dSpS;   // samples per second (sitechan.sps)
    double dTBeg;  // epoch seconds UTC: start of the earliest file of the channel
    double dTEnd;  // epoch seconds UTC: end of the latest file of the channel
    // The calibration of the channel's earliest run, read with the span: what
    // a calibration lookup over dTBeg..dTEnd gives. Valid only when bCalib;
    // otherwise that lookup must be made.
    bool bCalib;
    double dCalib;    // 1.0 when the run has none
    double dCalper;   // seconds; 1.0 when the run has none
    CString strChan;  // the name offered on the wire (catalogue/XferNames.h), in the database's letter case
    // The channel's codes in the database: what its runs are found under.
    std::string strLoc;   // location code; "" for none and in a database without locations
    std::string strCode;  // channel code; the name itself in a database without locations
};

#endif
