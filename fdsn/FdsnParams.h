// Every request parameter of the three services, in one table: the parser
// reads requests by it, the WADL lists it, and the parameter table of
// docs/operations.md describes the same rows in the same order (a test
// checks that they agree). A parameter whose values are a fixed list is
// read against the very options the WADL offers.
//
// Thread-safety: the table is constant; any thread.
#ifndef RR_FDSN_FDSNPARAMS_H
#define RR_FDSN_FDSNPARAMS_H

#include <cstddef>
#include <string>

#include "fdsn/FdsnQuery.h"

// Which services take a parameter: a bit each.
const int kFdsnDs = 1, kFdsnSt = 2, kFdsnAv = 4;
const int kFdsnAll = kFdsnDs | kFdsnSt | kFdsnAv;

// The bit of one service.
int FdsnServiceBit(FdsnService svc);

struct FdsnParamDef;

// Reads strValue into *pQ (its first selection for a selection field);
// false when the value cannot be read.
using FdsnSetter = bool (*)(const FdsnParamDef& def, const std::string& strValue, CFdsnQuery* pQ);

struct FdsnParamDef {
    const char* pszName;     // canonical name
    const char* pszAlias;    // the short name, or "" for none
    int nServices;           // kFdsnDs | kFdsnSt | kFdsnAv
    const char* pszType;     // xs: type in the WADL
    const char* pszOptions;  // '|' separated values accepted, or "" when not a fixed list
    FdsnSetter pfnSet;
    // Why the gateway cannot honour the parameter, answered with 400
    // whatever its value; "" for a parameter it honours. Such a parameter
    // is known, so that the client learns why, but not offered in the WADL.
    const char* pszRefused;
};

extern const FdsnParamDef kFdsnParams[];
extern const std::size_t kFdsnParamCount;

// The row of svc named strName (canonical or short); nullptr when the
// service takes no such parameter.
const FdsnParamDef* FdsnFindParam(FdsnService svc, const std::string& strName);

// True for the rows a selection line carries (the names and the times): a
// POST body gives them on its selection lines, never as key=value.
bool FdsnIsSelectionParam(const FdsnParamDef& def);

// A comma list of names with '*', '?' and '-' (for "--"); false for anything
// else, an empty list or one over the length limit.
bool FdsnReadNames(const std::string& str, std::string* pOut);

// True when strValue is one of def.pszOptions.
bool FdsnIsOption(const FdsnParamDef& def, const std::string& strValue);

#endif
