// Reader for settings files in the Windows profile format.
#ifndef RR_BASE_LINUXEXTEND_H
#define RR_BASE_LINUXEXTEND_H

// Looks up key in section of the file at pszPath and copies its value into
// pszOut (nSize bytes). Returns 1 when the key was found, 0 when the section
// or key is absent (pszOut then holds the default, cut to fit), -1 when the
// file cannot be opened (after printing "Error: %s not found.") or the value
// and its NUL do not fit in nSize bytes.
//
// Lines are read in pieces of at most 255 characters; the section line must
// match exactly, and the key search runs on past later section lines, so a
// key missing from its own section is taken from the first section below
// that has it. Thread-safe: it keeps no state.
int GetPrivateProfileString(const char* pszSection, const char* pszKey, const char* pszDefault, char* pszOut,
                            int nSize, const char* pszPath);

// As GetPrivateProfileString, but the key is searched only up to the next
// section line: a key missing from its own section gets the default.
int GetSectionProfileString(const char* pszSection, const char* pszKey, const char* pszDefault, char* pszOut,
                            int nSize, const char* pszPath);

#endif
