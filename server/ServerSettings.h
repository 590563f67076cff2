// The settings that start-up reads besides the log directory and the
// database login: where to listen, how long to pause between accept
// attempts, and where the waveform data files live.
#ifndef RR_SERVER_SERVERSETTINGS_H
#define RR_SERVER_SERVERSETTINGS_H

extern const char* const kServerIni;      // "./rurerorov.ini"
extern const char* const kServerSection;  // "RUREROROV"
extern const char* const kDataIni;        // "kvx.ini"
extern const char* const kDataSection;    // "DATA"

const int kDefaultPort = 14002;          // key "PORT"
const int kDefaultAcceptWaitMs = 1000;   // key "ACCEPTWAIT": pause after each accept attempt
const int kMaxAcceptWaitMs = 60 * 1000;  // a longer pause would make clients time out
const int kDataDirSize = 4096;           // bytes of the data directory value, NUL included
const int kDefaultMaxClients = 256;      // key "MAXCLIENTS": connections served at once
const int kMaxMaxClients = 65535;        // each costs a thread and a descriptor
const int kDefaultStopWaitS = 30;        // key "STOPWAIT": grace for open connections after a stop signal
const int kMaxStopWaitS = 3600;

struct ListenSettings {
    int nPort;          // TCP port, 1..65535
    int nAcceptWaitMs;  // milliseconds, 0..kMaxAcceptWaitMs; 0 waits for a client instead
    int nMaxClients;    // connections, 1..kMaxMaxClients; more are closed at once
    int nStopWaitS;     // seconds, 0..kMaxStopWaitS, from a stop signal to the exit
};

// Reads "PORT", "ACCEPTWAIT", "MAXCLIENTS" and "STOPWAIT" of section
// "RUREROROV" in pszPath; an absent
// or empty key gives its default. Blanks around a value are allowed. Returns
// 1; 0 after reporting "Error: bad value of %s in %s." (console and log) when
// a value is not a whole number in its range. Thread-safe.
int ReadListenSettings(const char* pszPath, ListenSettings* pOut);

// Reads "DIR" of section "DATA" in pszPath (default a single backslash) into
// pszDir (kDataDirSize bytes) and trims it with TrimDataDir. Returns 1 or 0
// (key found or not); -1 when the file cannot be opened (the reader has
// printed "Error: %s not found.") or the value does not fit.
int ReadDataDir(const char* pszPath, char* pszDir);

// Removes one trailing backslash, then one trailing '/', each only when
// present: "a/\" loses both, "a\/" only the '/', "\" becomes "".
void TrimDataDir(char* pszDir);

#endif
