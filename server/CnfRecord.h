// Filling the format-1 configuration records of the replies within their
// room: 64 stations of 64 channels, and a payload of at most kCnfPayloadMax
// bytes (8 + 26 per station + 62 per channel).
//
// Pure functions on the caller's record; any thread.
#ifndef RR_SERVER_CNFRECORD_H
#define RR_SERVER_CNFRECORD_H

#include "catalogue/sta.h"
#include "protocol/server.h"
#include "server/ServerMetrics.h"

// Bytes of a name field's text with its NUL.
constexpr int kNameTextSize = XFER_NAME_BYTES + 1;

// Clears *pCnf and starts a format-1 record in this host's byte order with
// nSta stations, cut to 64 (negative counts as 0). Returns the payload bytes
// the stations take without channels.
long StartCnf(xfer_cnf* pCnf, int nSta);

// Adds a channel slot to station nSta: returns its index with the station's
// nchn and *pnBytes grown, or -1 (nothing changed) when the station has 64
// channels or another 62 bytes would pass kCnfPayloadMax.
int TakeChannelSlot(xfer_cnf* pCnf, int nSta, long* pnBytes);

// Fills station record rec as both replies announce a station: name pszName
// (cut to 8 characters) and the coordinates of pSta; they stay 0 when pSta
// is null (a station the catalogue does not know). Depth is always 0.
void FillStationRecord(xfer_stacnf1& rec, const char* pszName, const CSta* pSta);

// Fills channel record rec as both replies announce a channel: name (cut to
// 8 characters), 4-byte samples in this host's order, the interval 1/dSpS,
// the span dBeg..dEnd and the calibration dCalib at period dCalper.
void FillChannelRecord(xfer_chncnf1& rec, const char* pszChan, double dSpS, double dBeg, double dEnd,
                       double dCalib, double dCalper);

// The stations and channels pCnf lists, into the reply's tally.
void TallyPlan(const xfer_cnf* pCnf, ReplyTally* pTally);

// Copies at most 8 characters of pszText into the 8-byte field, zero-padded
// (an 8-character name has no terminator).
void PutName(char* pField, const char* pszText);

// The text of an 8-byte field in pszText (kNameTextSize bytes): up to its
// first zero byte, at most 8 characters.
void GetNameText(const char* pField, char* pszText);

#endif
