// The parameters of one FDSN web-service request: read from the query string
// (GET) or from a POST body, checked, and kept as plain values.
//
// Thread-safety: pure functions on the caller's values; any thread.
#ifndef RR_FDSN_FDSNQUERY_H
#define RR_FDSN_FDSNQUERY_H

#include <string>
#include <utility>
#include <vector>

enum class FdsnService { kDataselect, kStation, kAvailability };

// Open ends of a time window.
const double kFdsnTimeMin = -1e300;  // epoch seconds: no start given
const double kFdsnTimeMax = 1e300;   // epoch seconds: no end given

// One selection: comma lists of names with '*' and '?', and a window.
struct FdsnSelection {
    std::string strNet = "*";
    std::string strSta = "*";
    std::string strLoc = "*";  // "--" is the empty location code
    std::string strCha = "*";
    double dBeg = kFdsnTimeMin;  // epoch seconds UTC
    double dEnd = kFdsnTimeMax;  // epoch seconds UTC
};

struct CFdsnQuery {
    std::vector<FdsnSelection> arSel;  // at least one after a successful parse
    std::string strFormat;             // "miniseed", "xml", "text" or "json"
    int nNoData = 204;                 // status when nothing matched: 204 or 404
    // dataselect
    std::string strQuality = "B";  // D, R, Q, M or B; the servers keep one quality
    double dMinLengthS = 0.0;      // seconds: shorter runs are left out
    bool bLongestOnly = false;     // only the longest run of each channel
    // station
    std::string strLevel = "station";                                // network, station, channel or response
    double dStartBefore = kFdsnTimeMax, dStartAfter = kFdsnTimeMin;  // epoch seconds UTC
    double dEndBefore = kFdsnTimeMax, dEndAfter = kFdsnTimeMin;      // epoch seconds UTC
    double dMinLat = -90, dMaxLat = 90, dMinLon = -180, dMaxLon = 180;  // degrees
    bool bRadius = false;                                               // latitude/longitude given
    double dLat = 0, dLon = 0, dMinRadius = 0, dMaxRadius = 180;        // degrees
    bool bMatchTimeseries = false;      // only channels with data in the window
    bool bIncludeAvailability = false;  // each channel's data span in StationXML
    bool bIncludeRestricted = true;     // station, availability: restricted channels listed
    // dataselect queryauth: the user the gateway authenticated, whose grants
    // open restricted channels; empty for query and for no user.
    std::string strUser;
    // availability
    long nLimit = -1;                                      // rows at most; -1 for no limit
    double dMergeGapsS = 0.0;                              // seconds: spans this close are joined
    bool bMergeQuality = false, bMergeSampleRate = false;  // columns merged away
    bool bMergeOverlap = false;                            // overlapping spans joined
    std::string strOrderBy = "nslc_time_quality_samplerate";
};

// The format of a request that names none: "miniseed", "xml" or "text".
const char* FdsnDefaultFormat(FdsnService svc);

using FdsnArgs = std::vector<std::pair<std::string, std::string>>;

// Reads the query-string parameters of a GET request (already URL-decoded)
// into *pOut. Returns an empty string on success, else one line saying
// which parameter or value is bad (the caller answers 400). dataselect needs
// both times; an unknown parameter, a repeated one, an unreadable value or
// an end before its start is an error.
std::string FdsnParseArgs(FdsnService svc, const FdsnArgs& arArgs, CFdsnQuery* pOut);

// Reads a POST body: "key=value" lines, then one "NET STA LOC CHA START END"
// line per selection; blank lines are skipped. A key=value line may not name
// a selection parameter (FdsnIsSelectionParam). Returns as FdsnParseArgs,
// and an error for a body without a selection.
std::string FdsnParsePost(FdsnService svc, const std::string& strBody, CFdsnQuery* pOut);

// ISO 8601 UTC time: a date alone (midnight) or a date and time with an
// optional fraction and an optional 'Z'. Returns false for anything else.
bool FdsnParseTime(const std::string& str, double* pdT);

// "YYYY-MM-DDTHH:MM:SS", then ".ffffff" when the microseconds are not zero.
std::string FdsnFormatTime(double dT);

// What a client sent, made safe to echo into a text body, a log line or an
// XML attribute: control bytes, DEL and the markup and quoting characters
// < > " ' ` \ are written as %XX. Every echo of a request goes through it.
std::string FdsnEscape(const std::string& str);

// True when str holds a control byte (NUL, CR, LF, ESC, ...) or DEL: no
// parameter name or value has one, so such a request is refused.
bool FdsnHasControl(const std::string& str);

#endif
