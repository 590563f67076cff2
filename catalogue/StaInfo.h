// The catalogue of stations and channels on offer.
//
// The global Stations is written only by the main thread before the first
// client is accepted and only read (copied) afterwards. Every other instance
// belongs to one server thread. No locks: a catalogue is never shared while
// it is written.
#ifndef RR_CATALOGUE_STAINFO_H
#define RR_CATALOGUE_STAINFO_H

#include <string>
#include <vector>

#include "base/SeedId.h"
#include "base/String.h"
#include "catalogue/sta.h"

class CStaInfo {
   public:
    CStaInfo();
    virtual ~CStaInfo();  // Clear()
    CStaInfo(CStaInfo const&) = delete;

    // Merges src into this catalogue by name (stations, coordinates,
    // channels with their rates) and copies strDataDir; hDBC and channel
    // times are not copied. Nothing already here is removed; an existing
    // channel keeps its rate. Self-assignment changes nothing.
    CStaInfo& operator=(CStaInfo const& src);

    void SetHDBC(void* h) { hDBC = h; }
    void* GetDatabaseHDBC() const { return hDBC; }
    void SetDataDir(CString strDir) { strDataDir = strDir; }

    // Index of the station (case-insensitive match), appending it first
    // when absent.
    int AddSta(CString strName);
    // Index of the channel within station nSta, appending it with dRate
    // first when absent; nSta must be a valid index.
    int AddChan(int nSta, CString strName, double dRate);

    // First station whose name matches case-insensitively, or null. The
    // pointer stays owned by the catalogue.
    CSta* FindSta(const char* pszName) const;
    // 1 with both indices set when the station and its channel are found;
    // 0 with the outputs untouched otherwise.
    int FindStaChan(const char* pszSta, const char* pszChan, int& nSta, int& nChan) const;

    // 1 with both indices set for the channel of those four codes (letter
    // case ignored); 0 with the outputs untouched otherwise.
    int FindSeedChannel(const SeedId& id, int& nSta, int& nChan) const;

    // Adds the station or stations strName names, then reads their
    // coordinates and channels from the database. Always 0; a failed query
    // leaves a station partly filled (no channels, coordinates 0.0).
    // sitechan rows with a NULL chan or sps are skipped; a name or code
    // longer than 14 characters is cut to 14.
    // In a database without network and location codes (as
    // DatabaseHasSeedColumns last said) strName is a station name as it has
    // always been. In one with them, strName is a station code (every
    // network that holds it) or NET.STA (that network only); the stations
    // and channels are named by XferNameChannels over every network of the
    // code, a station whose name is its code keeping the letter case of
    // strName. A name with no sitechan row is added with no channel. The
    // channels that cannot be named in 8 characters are left out and their
    // NET.STA.LOC.CHA appended to *pUnnamed (when given).
    int LoadChannelsFromDB(CString strName, std::vector<std::string>* pUnnamed = nullptr);

    // Span of the channel's runs in filelist, to the microsecond:
    // min(tbegin), max(tbegin+tqty), each asked on its own so that an index
    // answers it. The channel is named by its station and channel codes, and
    // by its network and location codes too where the database has them.
    // Outputs are 0.0 when nothing is on file, either is NULL or a query
    // fails. Returns 0 only when no statement could be allocated, else 1.
    int LoadTimeFromDB(const SeedId& id, double& dBeg, double& dEnd);
    // The same span for every channel of the first done.size() stations
    // here that sitechan lists, in one statement, with the calibration of
    // the channel's earliest run (bCalib set where that is what a lookup over
    // the span gives); sets done[i][j] (one flag per channel, 0 on entry)
    // for each channel it filled. Returns the number filled; 0 when the
    // query fails.
    int LoadCatalogueTimesFromDB(std::vector<std::vector<char>>& done);
    // Refreshes dTBeg and dTEnd of every channel of the first nStations
    // stations (all when there are fewer), as ReadTimesFromDB reads them,
    // from what an earlier call kept where the database has not changed
    // since (catalogue/SpanCache.h). Only the configuration reply reads
    // them, and only for the stations it can hold.
    void LoadTimeFromDB(int nStations = kAllStations);
    // Reads them afresh: one statement for those stations, then the
    // per-channel form for any channel it did not cover.
    void ReadTimesFromDB(int nStations = kAllStations);
    // nStations cut to the stations here.
    int FirstStations(int nStations) const
    {
        return nStations < arStas.GetSize() ? nStations : arStas.GetSize();
    }
    static const int kAllStations = 1 << 30;

    // Kept as part of the library; no caller in the programs.
    // Rate of the channel from sitechan, or 0.0 when not found or on failure.
    double GetSpS(const char* pszSta, const char* pszChan);

    // Deletes every station and with it its channels.
    void Clear();

    CArray<CSta*, CSta*> arStas;  // owned, in the order of the STATIONS list (ExpandStationList)
    CString strDataDir;           // waveform data directory, trailing '\' and '/' removed by start-up
    void* hDBC;                   // SQLHDBC, not owned; shared with other threads
};

// The catalogue of the process; filled by LoadStationsList at start-up.
extern CStaInfo Stations;

// The names of a STATIONS list, in list order: the pieces between the
// separators ',', ';' and ' ' (a space; a tab is part of a name), empty
// pieces skipped, letter case kept. The one rule every reader of the list
// follows (docs/settings.md). Thread-safe.
std::vector<std::string> StationListNames(const std::string& strList);

// Reads the setting kSetStations ("STATIONS" of section "RUREROROV" in
// "./rurerorov.ini", or in pszPath when given) into *pstrList: the empty
// list when the key is absent. False when the file cannot be opened (the
// settings reader has printed "Error: %s not found."), *pstrList then
// empty. Thread-safe.
bool ReadStationsSetting(std::string* pstrList, const char* pszPath = nullptr);

// True when pszName matches pszPattern: '*' stands for any run of
// characters (none too), '?' for one character, and every other character
// for itself with letter case ignored, as CStaInfo compares names.
// Thread-safe.
bool StationNameMatches(const char* pszPattern, const char* pszName);

// A STATIONS list with its patterns resolved.
struct StationListExpansion {
    std::vector<std::string> arNames;          // to offer, in this order, each once
    std::vector<std::string> arEmptyPatterns;  // patterns that matched no station, in list order
};

// Resolves the entries of a list (StationListNames) over arStations, the
// stations of table sitechan. An entry without '*' or '?' is a plain name:
// it stays where it is written, as written, whether or not a station has
// it. A pattern adds, at its place, the stations it matches that no plain
// entry names and no earlier pattern added, in name order (letter case
// ignored, then byte order). A name met again in another case is listed
// once, at its first place. Thread-safe.
StationListExpansion ExpandStationList(const std::vector<std::string>& arEntries,
                                       const std::vector<std::string>& arStations);

// The stations of table sitechan that have a channel with a rate, in no
// particular order; empty when the query fails. Names longer than 63
// characters are left out.
std::vector<std::string> SitechanStations(void* hDBC);

// Asks the database whether it has network and location codes
// (DatabaseSeedColumns, which the catalogue and the store then follow),
// then loads the stations of pszList into cat with LoadChannelsFromDB, in
// the order of ExpandStationList; sitechan is read for the stations only
// when the list holds a pattern. Patterns match station codes. Returns one
// warning line for each pattern that matched nothing and one for each entry
// with channels that cannot be named in 8 characters on the wire. cat must
// have its hDBC set first.
std::vector<std::string> LoadStationsFromList(CStaInfo& cat, const char* pszList);

// One line for each station of cat that found no channel in table sitechan
// (it is offered with none), naming the sitechan stations whose names hold a
// list separator and have it as one of their pieces: such a name cannot be
// listed, since LoadStationsFromList splits it. Empty when every station has
// a channel. Reads sitechan only when a line is due; a failed query leaves
// the names out. cat must have its hDBC set.
std::vector<std::string> UnmatchedStationLines(const CStaInfo& cat);

// Logs those of arLines, the warnings of one load of the list, that the
// previous call was not given: a warning is said when it first appears and
// again only after a load without it, so a reload every minute does not
// repeat it. Returns the lines logged. Thread-safe.
std::vector<std::string> ReportChangedStationLines(const std::vector<std::string>& arLines);

// Reads the list with ReadStationsSetting (an unreadable file gives no
// stations) and loads it into Stations with LoadStationsFromList, then logs
// the pattern lines and those of UnmatchedStationLines through
// ReportChangedStationLines. Main thread only, before any server thread
// exists.
void LoadStationsList();

#endif
