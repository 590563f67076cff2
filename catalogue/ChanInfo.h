// One channel of a station in the catalogue.
#ifndef RR_CATALOGUE_CHANINFO_H
#define RR_CATALOGUE_CHANINFO_H

#include "base/String.h"

// Plain record; owned by its CSta. Used by one thread at a time (each server
// thread works on its own catalogue copy).
class CChanInfo {
   public:
    CChanInfo();                               // rate 1.0, times 0.0, no name, no calibration
    CChanInfo(CString strName, double dRate);  // times 0.0, no calibration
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
    CString strChan;  // channel name in the database's letter case
};

#endif
