// The settings that start-up reads besides the log directory, the database
// login and the data folder (store/DataDir.h): where to listen, how long to
// pause between accept attempts, how many clients to serve at once.
#ifndef RR_SERVER_SERVERSETTINGS_H
#define RR_SERVER_SERVERSETTINGS_H

// The keys, defaults and ranges are rows of the settings table (base/Settings.h).
#include <memory>
#include <string>
#include <vector>

#include "base/AddressRange.h"
#include "base/Settings.h"
#include "catalogue/sta.h"

const int kMetricsBindSize = 64;  // an address as text, with room

struct ListenSettings {
    int nPort;          // TCP port, 1..65535
    int nAcceptWaitMs;  // pause after each accept attempt, milliseconds, 0..60000; 0 waits for a client
                        // instead
    int nBacklog;       // connections the kernel queues until they are accepted, 1..4096
    int nMaxClients;    // replies sent at once, 1..65535; a request past it is refused with code 2
    int nStopWaitS;     // seconds, 0..3600, from a stop signal to the exit
    int nRequestWaitS;  // seconds, 1..3600, from the accept to the whole request
    int nPerAddress;    // connections open at once from one address, 0..65535; 0: no cap
    int nMinSendRate;   // bytes a second a reply must average once nSendGraceS has passed
    int nSendGraceS;    // seconds, 1..3600, a reply may take before nMinSendRate applies
    int nMetricsPort;   // TCP port of /metrics and /health, 0..65535; 0: none
    char szMetricsBind[kMetricsBindSize];  // IPv4 address text the metrics port listens on
    char szBind[kMetricsBindSize];         // address text the xfer port listens on; "": every address
    AddressPolicy policy;                  // ALLOW and DENY: who may connect
    AddressRanges arRestrictedAllow;       // RESTRICTEDALLOW: who sees the restricted stations
    // RESTRICTED, its entries (StationListNames); never null, empty when none.
    std::shared_ptr<const std::vector<std::string>> pRestricted;
};

// Reads "PORT", "ACCEPTWAIT", "BACKLOG", "MAXCLIENTS", "STOPWAIT",
// "REQUESTWAIT", "PERADDRESS", "MINSENDRATE", "SENDGRACE", "METRICSPORT",
// "METRICSBIND", "BIND", "ALLOW", "DENY", "RESTRICTED" and
// "RESTRICTEDALLOW" of section "RUREROROV" in pszPath; an absent or empty
// key gives its default. Blanks around a value are allowed. Returns 1; 0
// after reporting "Error: bad value of %s in %s." (console and log) when a
// value is not a whole number in its range or BIND not an address, "Error:
// bad value of KEY: ... in %s." for a list piece that is not an address
// range (base/AddressRange.h), and "Error: the %s line of %s is longer than
// 255 characters." for a list the settings reader would cut (a cut DENY or
// RESTRICTED would let through what it was written to keep out).
// Thread-safe.
int ReadListenSettings(const char* pszPath, ListenSettings* pOut);

// True when station sta is named by an entry of arRestricted: an entry
// without '.' matches the station's code or its wire name, NET.STA its
// network and code; '*' and '?' as in STATIONS, letter case ignored
// (StationNameMatches). Thread-safe.
bool StationIsRestricted(const std::vector<std::string>& arRestricted, const CSta& sta);

// The settings reader takes at most 255 characters of a line, so a longer
// STATIONS line loses its end without a word. When the STATIONS line of
// pszPath (default: its row's file) is longer, prints and logs
// "Warning: the STATIONS line of %s is longer than 255 characters; %s and the
// stations after it are left out." with the first station not read whole,
// and returns 1; 0 otherwise. How the line is read does not change.
int WarnOfCutStationsLine(const char* pszPath = nullptr);

// Prints and logs each line of CheckSettingKeys (base/Settings.h) for the
// server's two files: every key of pszServerIni and pszDataIni that the
// server does not read where it stands. Section "FDSNWS" is the gateway's
// and left to it; "[DB]" is read alike by the indexer and the gateway.
// Returns how many lines were reported; never fatal.
int WarnOfUnreadKeys(const char* pszServerIni = kServerIni, const char* pszDataIni = kDataIni);

#endif
