// Settings of the FDSN web-service gateway, read once at start-up from one
// file in the Windows profile format (section "FDSNWS"; see
// docs/operations.md for every key).
//
// Thread-safety: filled on the main thread before the HTTP daemon starts,
// read-only afterwards.
#ifndef RR_FDSN_FDSNSETTINGS_H
#define RR_FDSN_FDSNSETTINGS_H

#include <string>
#include <vector>

#include "base/AddressRange.h"
#include "fdsn/FdsnRestricted.h"

const char* const kFdsnDefaultSettingsPath = "./rurerorov-fdsnws.ini";
const char* const kFdsnSection = "FDSNWS";
const char* const kFdsnDbSection = "DB";
const char* const kFdsnDataSection = "DATA";
const char* const kFdsnAuthSection = "AUTH";

// One xfer server behind the gateway.
struct FdsnUpstream {
    std::string strHost;
    int nPort;
};

// Every field is filled by FdsnReadSettings, from the file or from the
// default of its row in kFdsnSettings.
struct CFdsnSettings {
    int nPort;                              // HTTP port, on strBind
    std::vector<FdsnUpstream> arUpstreams;  // used round robin
    std::string strNetwork;                 // network code of stations that have none
    double dMaxSamples;                     // samples per dataselect request before 413
    int nMaxLines;                          // selection lines of a POST before 413
    int nUpstreamTimeoutMs;                 // per connect, send and read upstream
    int nConfigCacheMs;                     // a configuration is reused this long; 0 asks every time
    int nClientTimeoutS;                    // idle HTTP connection closed after this
    int nHeaderWaitS;                       // a request header not whole after this gets 408
    int nMaxConnections;                    // HTTP connections at once; more get 503
    int nMaxStreams;                        // dataselect streams at once; more get 503
    int nMaxPerAddress;                     // connections of one client address; 0 for no cap
    int nHttpThreads;              // the HTTP daemon's threads, each polling its share of connections
    std::string strStationXmlDir;  // the operator's StationXML files; empty for none
    std::string strLogFile;        // the access log, reopened on SIGUSR1; empty for none
    std::string strBind;           // the address PORT listens on (IPv4 or IPv6 text); empty: every address
    AddressPolicy policy;          // ALLOW and DENY: who may connect
    // The servers' database, read only: the stations listed, the
    // availability services and matchtimeseries; not used while strDbDsn
    // is empty.
    std::string strDbDsn, strDbUid, strDbPwd;
    // The archive's data folder, as the server's [DATA] DIR (TrimDataDir'd:
    // "" is the root). With bArchive (DIR given) and a database, dataselect
    // reads the archive itself and no server is asked.
    bool bArchive;
    std::string strDataDir;
    // [AUTH]: the restricted channels, the users (from strUsersFile) and
    // their grants (from strGrantsFile), read with the file.
    CFdsnAccess access;
    std::string strUsersFile, strGrantsFile;  // empty: none
};

// Every setting of the gateway, in the order of the settings table in
// docs/operations.md (a test checks that the two agree).
enum FdsnSettingId {
    kFdsnSetPort,
    kFdsnSetUpstream,
    kFdsnSetNetwork,
    kFdsnSetMaxSamples,
    kFdsnSetMaxLines,
    kFdsnSetUpstreamTimeout,
    kFdsnSetConfigCache,
    kFdsnSetClientTimeout,
    kFdsnSetHeaderWait,
    kFdsnSetConnections,
    kFdsnSetPerAddress,
    kFdsnSetStreams,
    kFdsnSetHttpThreads,
    kFdsnSetStationXml,
    kFdsnSetLog,
    kFdsnSetBind,
    kFdsnSetAllow,
    kFdsnSetDeny,
    kFdsnSetDbDsn,
    kFdsnSetDbUid,
    kFdsnSetDbPwd,
    kFdsnSetDataDir,
    kFdsnSetRestricted,
    kFdsnSetUsers,
    kFdsnSetRealm,
    kFdsnSetGrants,
    kFdsnSettingCount
};

struct FdsnSettingDef {
    const char* pszSection;  // without brackets
    const char* pszKey;
    const char* pszDefault;  // taken when the key is absent or empty
    double dMin, dMax;       // range of a number; both 0 for text
    // Stores a value (a number already checked against the range); false
    // when the value is bad.
    bool (*pfnApply)(const std::string& strValue, CFdsnSettings* pOut);
};

// Indexed by FdsnSettingId.
extern const FdsnSettingDef kFdsnSettings[kFdsnSettingCount];

// Reads the settings file at pszPath into *pOut. Returns an empty string on
// success, else the message that says which key of which file is bad (or
// that the file is missing). Absent or empty keys keep their defaults.
// First prints (base/Log.h) a line for each key that the gateway does not
// read where it stands ("settings: FILE [SECTION] KEY ...", see
// CheckSettingKeys in base/Settings.h); the server's keys pass, since one
// file may hold the settings of both. Never fatal.
std::string FdsnReadSettings(const char* pszPath, CFdsnSettings* pOut);

// True when dataselect reads the archive itself: a data folder and a database.
inline bool FdsnReadsArchive(const CFdsnSettings& s)
{
    return s.bArchive && !s.strDbDsn.empty();
}

// Parses "host[:port][,host[:port]...]" (default port 14002). Returns false
// for an empty list, an empty host or a port outside 1..65535.
bool FdsnParseUpstreams(const std::string& str, std::vector<FdsnUpstream>* pOut);

#endif
