// Every setting the server reads, in one table, the two ways to read one,
// and the check of a file's keys against such a table.
//
// | file              | section   | key        | default  | range     | read by              |
// |-------------------|-----------|------------|----------|-----------|----------------------|
// | ./rurerorov.ini   | RUREROROV | LOG        | empty    | text      | InitLogFile          |
// | ./rurerorov.ini   | RUREROROV | STATIONS   | empty    | text      | LoadStationsList     |
// | ./rurerorov.ini   | RUREROROV | PORT       | 14002    | 1..65535  | ReadListenSettings   |
// | ./rurerorov.ini   | RUREROROV | ACCEPTWAIT | 1000     | 0..60000  | ReadListenSettings   |
// | ./rurerorov.ini   | RUREROROV | BACKLOG    | 1        | 1..4096   | ReadListenSettings   |
// | ./rurerorov.ini   | RUREROROV | MAXCLIENTS | 256      | 1..65535  | ReadListenSettings   |
// | ./rurerorov.ini   | RUREROROV | STOPWAIT   | 30       | 0..3600   | ReadListenSettings   |
// | ./rurerorov.ini   | RUREROROV | REQUESTWAIT| 10       | 1..3600   | ReadListenSettings   |
// | ./rurerorov.ini   | RUREROROV | PERADDRESS | 32       | 0..65535  | ReadListenSettings   |
// | ./rurerorov.ini   | RUREROROV | MINSENDRATE| 1024     | 1..10^9   | ReadListenSettings   |
// | ./rurerorov.ini   | RUREROROV | SENDGRACE  | 60       | 1..3600   | ReadListenSettings   |
// | ./rurerorov.ini   | RUREROROV | METRICSPORT| 0        | 0..65535  | ReadListenSettings   |
// | ./rurerorov.ini   | RUREROROV | METRICSBIND| 127.0.0.1| text      | ReadListenSettings   |
// | ./rurerorov.ini   | RUREROROV | BIND       | empty    | text      | ReadListenSettings   |
// | ./rurerorov.ini   | RUREROROV | ALLOW      | empty    | text      | ReadListenSettings   |
// | ./rurerorov.ini   | RUREROROV | DENY       | empty    | text      | ReadListenSettings   |
// | ./rurerorov.ini   | RUREROROV | RESTRICTED | empty    | text      | ReadListenSettings   |
// | ./rurerorov.ini   | RUREROROV | RESTRICTEDALLOW | empty | text   | ReadListenSettings   |

// | ./rurerorov.ini   | RUREROROV | CATALOGUEREFRESH | 60 | 0..86400  | CatalogueStartRefresh |
// | ./rurerorov.ini   | DB        | DSN        | fvklztig | text      | ConnectDatabase      |
// | ./rurerorov.ini   | DB        | UID        | kvx      | text      | ConnectDatabase      |
// | ./rurerorov.ini   | DB        | PWD        | zqv      | text      | ConnectDatabase      |
// | kvx.ini           | DATA      | DIR        | "\"      | text      | ReadDataDir          |
//
// docs/settings.md describes the same rows for operators. The keys that came
// with the first version (LOG, STATIONS, DIR) keep that reader's search past
// later sections, which existing files may rely on; the keys added since are
// read inside their own section only, so a stray copy elsewhere is ignored.
//
// Thread-safety: the table is constant; the readers keep no state.
#ifndef RR_BASE_SETTINGS_H
#define RR_BASE_SETTINGS_H

#include <string>
#include <vector>

extern const char* const kServerIni;  // "./rurerorov.ini"
extern const char* const kDataIni;    // "kvx.ini"

enum SettingId {
    kSetLog,
    kSetStations,
    kSetPort,
    kSetAcceptWait,
    kSetBacklog,
    kSetMaxClients,
    kSetStopWait,
    kSetRequestWait,
    kSetPerAddress,
    kSetMinSendRate,
    kSetSendGrace,
    kSetMetricsPort,
    kSetMetricsBind,
    kSetBind,
    kSetAllow,
    kSetDeny,
    kSetRestricted,
    kSetRestrictedAllow,

    kSetCatalogueRefresh,
    kSetDbDsn,
    kSetDbUid,
    kSetDbPwd,
    kSetDataDir,
    kSettingCount
};

struct SettingDef {
    const char* pszFile;     // path relative to the working directory
    const char* pszSection;  // without brackets
    const char* pszKey;
    const char* pszDefault;  // taken when the key is absent
    long nMin, nMax;         // range of a whole-number value; both 0 for text
    bool bOwnSection;        // searched inside its own section only
    const char* pszReader;   // the function that reads it
};

// Indexed by SettingId.
extern const SettingDef kSettings[kSettingCount];

// Copies the value of setting id into pszOut (nSize bytes), or its default
// when the key is absent. pszPath, when given, replaces the row's file (for a
// copy of the file elsewhere). Returns 1 when found, 0 when absent, -1 when the
// file cannot be opened (after printing "Error: %s not found.") or the value
// does not fit; see GetPrivateProfileString.
int ReadSetting(SettingId id, char* pszOut, int nSize, const char* pszPath = nullptr);

// Reads a whole-number setting: 1 with *pnValue set (the default when the key
// is absent or blank); 0 when the value is not a whole number in the row's
// range or the file cannot be read (*pnValue untouched). Reports nothing.
int ReadNumberSetting(SettingId id, int* pnValue, const char* pszPath = nullptr);

// A key some program of the project reads from a settings file.
struct SettingName {
    const char* pszSection;  // without brackets
    const char* pszKey;
    bool bOwnSection;  // read inside its section only; else also from the sections below it
};

// The rows of kSettings whose file is pszFile (kServerIni or kDataIni).
std::vector<SettingName> SettingNamesOf(const char* pszFile);

// Looks at every line of the file at pszPath as the reader would and returns
// one text for each that sets nothing, starting "settings: <pszPath> [SECTION]
// KEY ": a key arRead does not hold (a typo, another letter case), a key
// with a blank before its '=' or before itself, a key of another section
// ("... is not read there (KEY is read in [SECTION])"), a key set again or
// in a second copy of its section, a line without '='. A key whose row is
// not bOwnSection is taken below its section and passes there. Lines of the
// sections in arOthers (read by another program of the project) are not
// looked at. Blank lines and those starting with ';' or '#' are comments.
// Values never appear in a text. Empty when all is well or the file cannot
// be read (its reader reports that). Thread-safe.
std::vector<std::string> CheckSettingKeys(const char* pszPath, const std::vector<SettingName>& arRead,
                                          const std::vector<std::string>& arOthers = {});

#endif
