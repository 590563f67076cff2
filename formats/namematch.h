// Station and channel names as people type them: '*' stands for any run of
// characters (also none), '?' for exactly one, and a comma list offers
// several patterns. Letters compare without regard to case, as the server
// compares names.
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

#endif
