// The availability services (query and extent) and matchtimeseries, from
// the file index: the spans of data that exist, gaps and all. The index is
// read only, through the store's bounded window statement; the samples
// still come only from the xfer servers.
//
// A span is a run of the index or several joined: a run joins the span
// before it when it begins no later than half a sample period (plus
// q.dMergeGapsS) after that span's end, at the same rate (any rate with
// merge=samplerate); a run that begins before that end joins it only with
// merge=overlap. A span ends where its last run ends (begin + length, one
// sample period after its last sample). Spans are cut to the request's window.
//
// Each function below that reads the index also returns false, at once,
// once ctx.fnAbandoned says the reply is no longer wanted.
//
// Thread-safety: any thread; each call uses statements of its own on the
// connection given (the shared one, see db/Sql.h).
#ifndef RR_FDSN_FDSNAVAILABILITY_H
#define RR_FDSN_FDSNAVAILABILITY_H

#include <string>
#include <vector>

#include "fdsn/FdsnMetadata.h"
#include "store/FileRuns.h"

// The spans of runs sorted by begin, joined as described above.
std::vector<FdsnSpan> FdsnJoinRuns(const std::vector<FileRun>& arRuns, const CFdsnQuery& q);

// The spans of every window's channel over all its data, joined with the
// defaults (for DataAvailability). False when the index could not be read.
bool FdsnDataSpans(void* hDBC, const FdsnMetaContext& ctx, const std::vector<FdsnChannelWindow>& arWins,
                   FdsnSpanMap* pOut);

// Keeps the windows whose channel has data in the index within a window of a
// selection that names it (matchtimeseries). False when the index could not
// be read.
bool FdsnKeepMatchingData(void* hDBC, const CFdsnQuery& q, const FdsnMetaContext& ctx,
                          std::vector<FdsnChannelWindow>* pWins);

// str as a JSON string, quotes included: '"', '\\' and the control
// characters escaped, every other byte as it is.
std::string FdsnJsonText(const std::string& str);

// The body of an availability reply in q.strFormat (text, geocsv, json or
// request): one row per span for query (bQuery), one per channel and rate
// for extent; at most q.nLimit rows (spans for query), in q.strOrderBy
// order. *pBody is empty when no span is left. False when the index could
// not be read.
bool FdsnAvailability(void* hDBC, bool bQuery, const CFdsnQuery& q, const FdsnMetaContext& ctx,
                      const std::vector<FdsnChannelWindow>& arWins, std::string* pBody);

#endif
