// Station and channel names as people type them: '*' stands for any run of
// characters (also none), '?' for exactly one, and a comma list offers
// several patterns. Letters compare without regard to case, as the server
// compares names. And the codes a recording may carry at all (SEED codes).
//
// Thread-safety: pure functions; any thread.
#ifndef RR_FORMATS_NAMEMATCH_H
#define RR_FORMATS_NAMEMATCH_H

#include <string>
#include <vector>

// The items of a comma list, in order, without empty items ("A,,B," gives
// A and B). No trimming: a space is part of a name.
std::vector<std::string> NameSplitList(const std::string& strList);

// True when strName matches the one pattern strPattern as a whole.
bool NameMatches(const std::string& strPattern, const std::string& strName);

// True when strName matches any pattern of the comma list strPatternList.
// An empty list matches nothing.
bool NameListMatches(const std::string& strPatternList, const std::string& strName);

// True when strPattern holds a '*' or '?', so that it can stand for names
// other than itself.
bool NameHasWildcard(const std::string& strPattern);

// The four codes SEED names a recording with, and how long each may be:
// the fixed fields of a SEED header hold no more, and every face (the
// miniSEED writer, the gateway's formats, the web page) relies on that.
enum class SeedCode { kNetwork, kStation, kLocation, kChannel };
const int kSeedNetworkMax = 2;
const int kSeedStationMax = 5;
const int kSeedLocationMax = 2;  // the one code that may be empty
const int kSeedChannelMax = 3;

// str with its ASCII letters in upper case, the case SEED writes codes in.
std::string NameSeedUpper(const std::string& str);

// "" when str can be the code eCode: the length above (at least one
// character, the location excepted) and only ASCII upper-case letters and
// digits, as SEED allows. Otherwise the reason, naming the code and the
// rule: `station code "AB;C" is not a SEED code (1 to 5 letters A-Z or
// digits)`.
std::string NameSeedFault(SeedCode eCode, const std::string& str);

#endif
