// The daily log file and the console lines.
//
// Every function here may be called from any thread: console lines and log
// entries are each written whole, never interleaved with another thread's.
#ifndef RR_BASE_LOG_H
#define RR_BASE_LOG_H

// Set once by InitLogFile on the main thread before any other thread exists;
// read-only afterwards.
extern bool bInitLog;       // true once a non-empty log directory was read
extern char cLogDir[1024];  // log directory, ending in '/' when non-empty

// Reads the setting kSetLog (base/Settings.h; pszPath, when given, replaces
// its file) into cLogDir. When the file cannot be opened the reader has
// printed its message and the process exits with 255.
void InitLogFile(const char* pszPath = nullptr);

// Appends one entry (ctime text, two blanks, '#', message, '#', CR LF) to
// the file DDMMYYYY.log (UTC date) in cLogDir; does nothing without a log
// directory. An entry is whole or absent. A failure to open or write loses
// the entry; the first such loss is reported on standard output ("Cannot
// write the log file ..."), and so is the first entry written after it
// ("The log file ... is written again").
void WriteStringToLogFile(const char* pszMessage);

// Prints pszText and a line feed on standard output, as one write, flushed.
void PrintLine(const char* pszText);

// PrintLine, then WriteStringToLogFile: the usual way a message is reported.
void ReportLine(const char* pszText);

// printf-style ReportLine; the text is cut at kReportLineMax characters.
void ReportLinef(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

const int kReportLineMax = 1024;

// A log file of one fixed name, kept open (the gateway's): lines are
// appended as they come, and the file is closed and opened again by name
// before the first line after util_RequestLogReopen, so that a file moved
// away by logrotate is left alone and a new one is made. Any thread.
//
// Opens (creating, mode 0640) pszPath for appending; false, with the reason
// printed on standard output, when it cannot be opened. Replaces a file
// opened before.
bool util_OpenLogFile(const char* pszPath);
// Async-signal-safe: only sets a flag (the SIGUSR1 handler calls it).
void util_RequestLogReopen();
// Appends pszLine and a line feed in one write; nothing without an open
// file. A failed reopen or write is printed once on standard output, and
// the reopen is tried again at the next line.
void util_WriteLogFileLine(const char* pszLine);

#endif
