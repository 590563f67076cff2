// The full name of a channel as a network keeps it: network, station,
// location and channel codes. A database or a file without network or
// location codes gives empty ones.
//
// Thread-safety: a plain value; pure functions.
#ifndef RR_BASE_SEEDID_H
#define RR_BASE_SEEDID_H

#include <string>

struct SeedId {
    std::string strNet;  // "" where none is known
    std::string strSta;
    std::string strLoc;  // "" for the empty location
    std::string strCha;
};

// "NET.STA.LOC.CHA", empty codes left empty ("XX.ANMO..BHZ").
inline std::string SeedIdText(const SeedId& id)
{
    return id.strNet + "." + id.strSta + "." + id.strLoc + "." + id.strCha;
}

#endif
