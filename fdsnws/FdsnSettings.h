// Settings of the FDSN web-service gateway, read once at start-up from one
// file in the Windows profile format (section "FDSNWS"; see
// docs/operations.md for every key).
//
// Thread-safety: filled on the main thread before the HTTP daemon starts,
// read-only afterwards.
#ifndef RR_FDSNWS_FDSNSETTINGS_H
#define RR_FDSNWS_FDSNSETTINGS_H

#include <string>
#include <vector>

const char* const kFdsnDefaultSettingsPath = "./rurerorov-fdsnws.ini";
const char* const kFdsnSection = "FDSNWS";

// One xfer server behind the gateway.
struct FdsnUpstream {
    std::string strHost;
    int nPort;
};

struct CFdsnSettings {
    int nPort = 8080;                       // HTTP port, all IPv4 addresses
    std::vector<FdsnUpstream> arUpstreams;  // used round robin; default 127.0.0.1:14002
    std::string strNetwork = "XX";          // network code given to every station
    double dMaxSamples = 100000000.0;       // samples per dataselect request before 413
    int nMaxLines = 10000;                  // selection lines of a POST before 413
    int nUpstreamTimeoutMs = 10000;         // per connect, send and read upstream
    int nConfigCacheMs = 1000;              // a configuration is reused this long; 0 asks every time
    int nClientTimeoutS = 60;               // idle HTTP connection closed after this
    int nMaxConnections = 256;              // HTTP connections at once; more are refused
};

// Reads the settings file at pszPath into *pOut. Returns an empty string on
// success, else the message that says which key of which file is bad (or
// that the file is missing). Absent or empty keys keep their defaults.
std::string FdsnReadSettings(const char* pszPath, CFdsnSettings* pOut);

// Parses "host[:port][,host[:port]...]" (default port 14002). Returns false
// for an empty list, an empty host or a port outside 1..65535.
bool FdsnParseUpstreams(const std::string& str, std::vector<FdsnUpstream>* pOut);

#endif
