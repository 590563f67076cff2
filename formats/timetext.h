// Times as people type them and as the client and the gateway print them.
//
// Thread-safety: pure functions; any thread.
#ifndef RR_FORMATS_TIMETEXT_H
#define RR_FORMATS_TIMETEXT_H

#include <string>

// Parses a time as people type it into epoch seconds (UTC):
//   2024-01-01                      a date alone: its midnight
//   2024-01-01T02:13                minutes
//   2024-01-01T02:13:00[.fff...]    seconds, with any number of decimals
//   2024-001T02:13:00               a day of the year (001..365/366) instead
//                                   of month and day, with any time form above
//   ...Z, ...+01:00, ...-0530, ...+01  a time zone after a time of day: Z is
//                                   UTC, an offset is subtracted to give UTC
//   1704067200, 1704067200.25       epoch seconds
// Returns false for anything else, including out-of-range fields, and then
// puts into *pstrWhy (when given) a short phrase such as "month 13 is out of
// range" for the caller to put beside the name of the argument.
bool ParseTimeText(const std::string& str, double* pdT, std::string* pstrWhy = nullptr);

// "YYYY-MM-DDTHH:MM:SS[.f...]Z" of epoch seconds dT (UTC), with nDecimals
// (0..6) digits of the second, rounded to that many decimals.
std::string FormatTimeText(double dT, int nDecimals);

#endif
