// The lines rurerorov-index prints about the files it meets, and the tally
// behind its closing line. Each line is printed once, by the unit that
// meets the file; these are the lines more than one unit prints.
//
// Thread-safety: one thread (they print and count).
#ifndef RR_INDEX_INDEXREPORT_H
#define RR_INDEX_INDEXREPORT_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/SeedId.h"
#include "index/indexdb.h"
#include "index/indexsource.h"

// What one pass over a folder (or one file) did.
struct IndexTally {
    int nIndexed = 0, nUnchanged = 0, nBad = 0, nSkipped = 0;
    bool bDbFailed = false;  // exit status 3
};

// "rurerorov-index: CPATH: WHY; skipped" on standard error; counts a
// refused file.
void IndexBad(const std::string& strCPath, const std::string& strWhy, IndexTally* pTally);

// A FIFO, a device or a socket, left alone: "CPATH: a FIFO, not a regular
// file; left alone"; counted as left alone.
void IndexNotRegular(const std::string& strCPath, mode_t nMode, IndexTally* pTally);

// "CPATH: KIND: NET.STA.LOC.CHA,..., N run(s), M samples" for a file
// indexed (empty codes left empty: "XX.ANMO..BHZ"): the line, without its
// end, and printed.
std::string IndexDoneLine(const std::string& strCPath, const IndexPlan& plan);
void IndexPrintDone(const std::string& strCPath, const IndexPlan& plan);

// The STATIONS setting that offers every station of arChannels (table
// sitechan): "STATIONS=" and the names the server offers them by
// (catalogue/XferNames.h: "XX.RRA" where two networks hold RRA), each once,
// sorted without regard to letter case; a station that cannot be named in 8
// characters is left out. "STATIONS=*" when the line would be longer than
// the settings reader takes (255 characters).
std::string IndexStationsLine(const std::vector<SeedId>& arChannels);

// The tally line and IndexStationsLine of table sitechan.
// When the stations cannot be read, one line on standard error instead, and
// the tally records a database failure.
void IndexPrintSummary(CIndexDb* pDb, IndexTally* pTally);

#endif
