// Where the waveform data files live: the "DIR" setting of the data
// settings file, which the server and the archive indexer both read.
#ifndef RR_STORE_DATADIR_H
#define RR_STORE_DATADIR_H

const int kDataDirSize = 4096;  // bytes of the data directory value, NUL included

// Reads "DIR" of section "DATA" in pszPath (default a single backslash) into
// pszDir (kDataDirSize bytes) and trims it with TrimDataDir. Returns 1 or 0
// (key found or not); -1 when the file cannot be opened (the reader has
// printed "Error: %s not found.") or the value does not fit. Thread-safe.
int ReadDataDir(const char* pszPath, char* pszDir);

// Removes one trailing backslash, then one trailing '/', each only when
// present: "a/\" loses both, "a\/" only the '/', "\" becomes "".
void TrimDataDir(char* pszDir);

#endif
