/*
 * Builds channel records with zero times and no calibration; the named form copies the name into
 * strCode, or "" when it has no buffer.
 */
#include "catalogue/ChanInfo.h"

CChanInfo::CChanInfo() : dSpS(1.0), dTBeg(0.0), dTEnd(0.0), bCalib(false), dCalib(1.0), dCalper(1.0) {}

CChanInfo::CChanInfo(CString strName, double dRate)
    : dSpS(dRate),
      dTBeg(0.0),
      dTEnd(0.0),
      bCalib(false),
      dCalib(1.0),
      dCalper(1.0),
      strChan(strName),
      strCode(strName.pszBuffer ? strName.pszBuffer : "")
{
}

CChanInfo::~CChanInfo() {}
