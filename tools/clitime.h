// Times and addresses as the command-line client reads and prints them.
//
// Thread-safety: pure functions; any thread.
#ifndef RR_TOOLS_CLITIME_H
#define RR_TOOLS_CLITIME_H

#include <string>

// Parses "2024-01-01T00:00:00[.fff...][Z]" (UTC) or epoch seconds ("1704067200",
// "1704067200.25") into epoch seconds. Returns false for anything else,
// including out-of-range fields.
bool CliParseTime(const std::string& str, double* pdT);

// "YYYY-MM-DDTHH:MM:SS[.f...]Z" of epoch seconds dT (UTC), with nDecimals
// (0..6) digits of the second, rounded to that many decimals.
std::string CliFormatTime(double dT, int nDecimals);

// Splits "host[:port]" into host and port (default nDefaultPort). A value
// with more than one ':' is taken as a bare IPv6 address. Returns false for
// an empty host or a port outside 1..65535.
bool CliParseAddress(const std::string& str, int nDefaultPort, std::string* pHost, int* pnPort);

#endif
