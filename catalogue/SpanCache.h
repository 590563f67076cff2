// The spans of the catalogue's channels, kept between configuration replies
// for as long as the database has changed nothing since they were read.
//
// On PostgreSQL the spans cost four index probes per channel, each comparing
// case-insensitive names all the way down its index, so they grow with the
// archive (4x from 10^3 to 10^7 filelist rows). The change stamp is the
// database's name, port and start time and the insert position of its
// write-ahead log, which moves on with every change made anywhere in the
// cluster before that change can be seen: an unchanged stamp means filelist
// is as it was read, and a change elsewhere only costs a fresh read. The stamp
// is read before the spans, so a change between the two makes the next reply
// read afresh. Other engines (SQLite, whose probes stay cheap) and a standby
// in recovery have no stamp: every reply reads afresh.
//
// Thread-safety: one process-wide store under a mutex; any thread.
#ifndef RR_CATALOGUE_SPANCACHE_H
#define RR_CATALOGUE_SPANCACHE_H

#include <string>

#include "catalogue/StaInfo.h"

// The change stamp of the database behind hDBC into *pStamp; false (and
// nothing run that could fail) where there is none.
bool ReadChangeStamp(void* hDBC, std::string* pStamp);

// Fills the span fields (dTBeg, dTEnd, bCalib, dCalib, dCalper) of every
// channel of the first nStations stations of cat (at most as many as cat
// has) from the store when the store was taken on hDBC under the same stamp
// and holds all of them; false, those channels unusable until read afresh,
// otherwise.
bool SpanCacheFill(void* hDBC, const std::string& strStamp, CStaInfo& cat, int nStations);

// Replaces the store with the span fields of every channel of the first
// nStations stations of cat, read afresh on hDBC after strStamp was taken.
void SpanCacheStore(void* hDBC, const std::string& strStamp, const CStaInfo& cat, int nStations);

#endif  // RR_CATALOGUE_SPANCACHE_H
