// The fixed texts each service publishes: its version and its WADL.
//
// Thread-safety: pure functions; any thread.
#ifndef RR_FDSN_FDSNWADL_H
#define RR_FDSN_FDSNWADL_H

#include <string>

#include "fdsn/FdsnQuery.h"

// "dataselect", "station" or "availability".
const char* FdsnServiceName(FdsnService svc);
// The service's version, e.g. "1.1.0".
const char* FdsnServiceVersion(FdsnService svc);
// The WADL of the service's query and queryauth (query and extent for
// availability), with every parameter the gateway takes (the table of
// fdsn/FdsnParams.h); strBase is "http://host:port". The two resources
// of availability share the table's parameters.
std::string FdsnWadl(FdsnService svc, const std::string& strBase);

#endif
