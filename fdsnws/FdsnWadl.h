// The fixed texts each service publishes: its version and its WADL.
//
// Thread-safety: pure functions; any thread.
#ifndef RR_FDSNWS_FDSNWADL_H
#define RR_FDSNWS_FDSNWADL_H

#include <string>

#include "fdsnws/FdsnQuery.h"

// "dataselect", "station" or "availability".
const char* FdsnServiceName(FdsnService svc);
// The service's version, e.g. "1.1.0".
const char* FdsnServiceVersion(FdsnService svc);
// The WADL of the service's query (extent for availability), with every
// parameter the gateway takes; strBase is "http://host:port".
std::string FdsnWadl(FdsnService svc, const std::string& strBase);

#endif
