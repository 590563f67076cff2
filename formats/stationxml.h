// The one reader of FDSN StationXML (1.x), for everything that takes a
// network's metadata: the indexer loads it into the database
// (rurerorov-index --stationxml) and the gateway reads an operator's folder
// of it. One StationXmlStation per Station element (a station epoch), with
// the epochs of its channels.
//
// Parsing is safe for files from elsewhere: nothing is fetched from the
// network, no external entity or DTD is loaded, and a reference to an entity
// the file's own DTD declares is replaced by its text (an external one
// becomes empty), so that text taken out of the file stands alone. A number
// that does not read as one is taken as absent; a date that does not read
// refuses the file. A missing startDate is read as 1970-01-01T00:00:00Z, the
// earliest time the archive holds.
//
// Thread-safety: libxml2 is initialised on first use (xmlInitParser); call
// the first read from the main thread, then any thread may read its own
// files.
#ifndef RR_FORMATS_STATIONXML_H
#define RR_FORMATS_STATIONXML_H

#include <optional>
#include <string>
#include <vector>

#include "base/SeedId.h"

// dEnd of an epoch without an endDate (still open): epoch seconds far past
// anything the archive holds.
const double kStationXmlOpenEnd = 1e300;

// One Channel element: a channel epoch.
struct StationXmlChannel {
    SeedId id;                            // Network code, Station code, locationCode, code as written
    double dBegin = 0;                    // epoch seconds UTC, startDate
    double dEnd = kStationXmlOpenEnd;     // epoch seconds UTC, endDate (not included)
    std::optional<double> oLat, oLon;     // degrees
    std::optional<double> oElev, oDepth;  // metres
    std::optional<double> oAzimuth;       // degrees from north
    std::optional<double> oDip;           // degrees down from horizontal
    std::optional<double> oSpS;           // SampleRate, samples per second
    std::string strAzimuth, strDip;       // the elements' text as written; "" when absent
    // Response/InstrumentSensitivity, when it has a Value that reads.
    bool bSensitivity = false;
    double dSensValue = 0;        // output units (counts) per input unit
    double dSensFrequencyHz = 0;  // where it holds; 0 when absent
    std::string strSensUnits;     // InputUnits/Name as written, e.g. "M/S"
    // The Response element as the file writes it, all stages, with the
    // namespace declarations in force where it stands (so it parses alone);
    // "" when the channel has none.
    std::string strResponseXml;
};

// One Station element: a station epoch and its channels.
struct StationXmlStation {
    std::string strNet, strSta;  // codes as written
    double dBegin = 0;           // epoch seconds UTC
    double dEnd = kStationXmlOpenEnd;
    std::optional<double> oLat, oLon;  // degrees
    std::optional<double> oElev;       // metres
    std::string strSiteName;           // Site/Name; "" when absent
    std::string strRestricted;         // restrictedStatus ("open", "closed", "partial"); "" when absent
    std::vector<StationXmlChannel> arChans;
};

enum class StationXmlRead {
    kRead,           // *pOut holds the file's stations
    kSkipped,        // not a regular file (a FIFO, a folder, a device, a socket): never read
    kUnreadable,     // it cannot be opened or read
    kNotStationXml,  // not well-formed XML, or its root is not FDSNStationXML
    kBadDate,        // a startDate or endDate does not read as a time
};

// Reads the file at strPath into *pOut (replaced). A FIFO or a device is
// opened without waiting and judged by the open descriptor, never read.
// Anything but kRead leaves *pOut empty and puts one line into *pstrWhy
// that names the file and what is wrong with it.
StationXmlRead StationXmlReadFile(const std::string& strPath, std::vector<StationXmlStation>* pOut,
                                  std::string* pstrWhy);

// The same for a document in memory; strName names it in *pstrWhy.
StationXmlRead StationXmlReadText(const std::string& strXml, const std::string& strName,
                                  std::vector<StationXmlStation>* pOut, std::string* pstrWhy);

// The paths (strDir + "/" + name) of strDir's entries whose names end in
// ".xml", sorted. False with one line in *pstrWhy when the folder cannot be
// read.
bool StationXmlFilesIn(const std::string& strDir, std::vector<std::string>* pOut, std::string* pstrWhy);

#endif
