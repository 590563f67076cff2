#include "server/Log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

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

// Serialises console lines.
std::mutex mtxConsole;

void WriteAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        if (r <= 0) return;  // the entry is lost; nobody is told
        p += r;
        n -= static_cast<size_t>(r);
    }
}

}  // namespace

void InitLogFile(const char* pszPath)
{
    if (ReadSetting(kSetLog, cLogDir, sizeof cLogDir, pszPath) == -1) exit(0);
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
    int fd = open(szPath, O_RDWR | O_APPEND);
    if (fd < 0) fd = open(szPath, O_RDWR | O_APPEND | O_CREAT, 0666);
    if (fd < 0) return;
    lseek(fd, 0, SEEK_END);
    WriteAll(fd, strEntry.data(), strEntry.size());
    close(fd);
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
