#include "base/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/Settings.h"

bool bInitLog = false;
char cLogDir[1024] = "";

namespace {

const int kCtimeBufferSize = 32;    // ctime_r needs 26
const int kLogPathMax = 1024 + 48;  // cLogDir and "DDMMYYYY.log", with room the compiler can prove

// Serialises log entries between the threads of this process, so that two
// entries never share a day file's end at the same time.
std::mutex mtxLogFile;
bool bLogFailing = false;  // the last entry was lost, and standard output was told

// Serialises console lines.
std::mutex mtxConsole;

// errno of the failure, or 0 when all n bytes were written.
int WriteAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r < 0 ? errno : ENOSPC;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return 0;
}

// Appends the entry whole or not at all: a write cut short by a full disk or
// the file size limit is taken back. errno of the failure, or 0.
int AppendEntry(const char* pszPath, const std::string& strEntry)
{
    int fd = open(pszPath, O_RDWR | O_APPEND);
    if (fd < 0) fd = open(pszPath, O_RDWR | O_APPEND | O_CREAT, 0666);
    if (fd < 0) return errno;
    off_t nStart = lseek(fd, 0, SEEK_END);
    int nError = WriteAll(fd, strEntry.data(), strEntry.size());
    if (nError != 0 && nStart >= 0) (void)!ftruncate(fd, nStart);
    close(fd);
    return nError;
}

// Under mtxLogFile. The console hears of the first lost entry and of the
// first one written after it, not of every entry in between.
void NoteLogResult(const char* pszPath, int nError)
{
    if (nError != 0 && !bLogFailing) {
        std::string strLine = std::string("Cannot write the log file ") + pszPath + ": " + strerror(nError) +
                              "; log entries are lost until it can be";
        PrintLine(strLine.c_str());
    } else if (nError == 0 && bLogFailing) {
        PrintLine((std::string("The log file ") + pszPath + " is written again").c_str());
    }
    bLogFailing = nError != 0;
}

// The kept-open log file (util_OpenLogFile).
std::mutex mtxKept;
std::string strKeptPath;    // under mtxKept; empty: none
int fdKept = -1;            // under mtxKept
bool bKeptFailing = false;  // under mtxKept: the console has heard of the failure
// Set by util_RequestLogReopen (a signal handler, or the thread that waits
// for signals), taken by the next writer.
std::atomic<bool> bReopenAsked(false);
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

const mode_t kKeptLogMode = 0640;  // the service's group may read it, nobody else

// Under mtxKept. True when fdKept is open on strKeptPath.
bool ReopenKept()
{
    if (fdKept >= 0) close(fdKept);
    fdKept = open(strKeptPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kKeptLogMode);
    return fdKept >= 0;
}

// Under mtxKept: the first failure and the first success after it are told.
void NoteKeptResult(int nError)
{
    if (nError != 0 && !bKeptFailing)
        PrintLine(
            (std::string("Cannot write the log file ") + strKeptPath + ": " + strerror(nError)).c_str());
    else if (nError == 0 && bKeptFailing)
        PrintLine((std::string("The log file ") + strKeptPath + " is written again").c_str());
    bKeptFailing = nError != 0;
}

}  // namespace

bool util_OpenLogFile(const char* pszPath)
{
    std::lock_guard<std::mutex> lock(mtxKept);
    strKeptPath = pszPath;
    if (ReopenKept()) return true;
    PrintLine((std::string("Cannot open the log file ") + pszPath + ": " + strerror(errno)).c_str());
    strKeptPath.clear();
    return false;
}

void util_RequestLogReopen()
{
    bReopenAsked = true;
}

void util_WriteLogFileLine(const char* pszLine)
{
    std::lock_guard<std::mutex> lock(mtxKept);
    if (strKeptPath.empty()) return;
    if (bReopenAsked.exchange(false) || fdKept < 0) {
        if (!ReopenKept()) {
            NoteKeptResult(errno);
            return;
        }
    }
    const std::string strLine = std::string(pszLine) + "\n";  // one write: lines never interleave
    NoteKeptResult(WriteAll(fdKept, strLine.data(), strLine.size()));
}

void InitLogFile(const char* pszPath)
{
    // A failed start must show as one to systemd's Restart=on-failure and to scripts.
    if (ReadSetting(kSetLog, cLogDir, sizeof cLogDir, pszPath) == -1) exit(255);
    size_t n = strlen(cLogDir);
    if (n == 0) return;
    if (cLogDir[n - 1] != '/' && n + 1 < sizeof cLogDir) {
        cLogDir[n] = '/';
        cLogDir[n + 1] = '\0';
    }
    bInitLog = true;
}

void WriteStringToLogFile(const char* pszMessage)
{
    if (!bInitLog) return;
    time_t tNow = time(nullptr);  // one reading for both the entry and the file name
    struct tm tmLocal, tmUtc;
    char szCtime[kCtimeBufferSize];
    localtime_r(&tNow, &tmLocal);
    asctime_r(&tmLocal, szCtime);
    gmtime_r(&tNow, &tmUtc);

    // The entry and its CR LF go out in one write so that no other writer's
    // bytes can land between them.
    std::string strEntry = std::string(szCtime) + "  #" + pszMessage + "#\r\n";
    char szPath[kLogPathMax];
    snprintf(szPath, sizeof szPath, "%s%02d%02d%04d.log", cLogDir, tmUtc.tm_mday, tmUtc.tm_mon + 1,
             tmUtc.tm_year + 1900);

    std::lock_guard<std::mutex> lock(mtxLogFile);
    NoteLogResult(szPath, AppendEntry(szPath, strEntry));
}

void PrintLine(const char* pszText)
{
    std::lock_guard<std::mutex> lock(mtxConsole);
    fputs(pszText, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void ReportLine(const char* pszText)
{
    PrintLine(pszText);
    WriteStringToLogFile(pszText);
}

void ReportLinef(const char* pszFormat, ...)
{
    char szText[kReportLineMax + 1];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(szText, sizeof szText, pszFormat, args);
    va_end(args);
    ReportLine(szText);
}
