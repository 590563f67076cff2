/*
 * Tests the day log, the console and the kept-open log file. InitLogFile reads LOG from a settings
 * file into cLogDir, with one trailing slash, and sets bInitLog. WriteStringToLogFile appends an
 * entry, made of a ctime stamp, two spaces and the message between '#' and "#\r\n", to
 * DDMMYYYY.log in that folder, named by the UTC day. LogTo sets those two globals directly, and
 * Entries splits a log file back into messages and fails on any malformed byte. The thread tests
 * check that concurrent entries and console lines come out whole.
 */
#include "base/Log.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/db/TempDir.h"

namespace {

// Points the log at dir (as InitLogFile would) and back to nothing after.
class LogTo {
   public:
    explicit LogTo(const std::string& sDir)
    {
        // The trailing slash matches what InitLogFile stores, so file names are appended to the
        // folder directly.
        snprintf(cLogDir, sizeof cLogDir, "%s/", sDir.c_str());
        bInitLog = true;
    }
    ~LogTo()
    {
        // Clearing both globals keeps later tests in the same process from writing into this
        // folder.
        bInitLog = false;
        cLogDir[0] = '\0';
    }
};

std::string ReadAll(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string TodaysLogName()
{
    time_t t = time(nullptr);
    struct tm utc;
    gmtime_r(&t, &utc);
    char sz[32];
    // tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900. Each part is
    // zero-padded, giving day, month, year.
    snprintf(sz, sizeof sz, "%02d%02d%04d.log", utc.tm_mday, utc.tm_mon + 1, utc.tm_year + 1900);
    return sz;
}

// The ctime layout: "Sat Dec  5 08:02:07 2026" and its line feed.
bool IsCtimeLine(const std::string& s)
{
    // 'A' stands for an uppercase letter, 'a' for lowercase, '9' for a digit, and '_' for a space
    // or a digit, because ctime pads a one-digit day with a space. Any other character must match
    // exactly. The shape is 25 characters, the same as kStamp.
    const std::string kShape = "Aaa Aaa _9 99:99:99 9999\n";
    if (s.size() != kShape.size()) return false;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i], k = kShape[i];
        bool ok = k == 'A'   ? isupper(static_cast<unsigned char>(c))
                  : k == 'a' ? islower(static_cast<unsigned char>(c))
                  : k == '9' ? isdigit(static_cast<unsigned char>(c))
                  : k == '_' ? c == ' ' || isdigit(static_cast<unsigned char>(c))
                             : c == k;
        if (!ok) return false;
    }
    return true;
}

// Splits a log file into its messages; fails the test on any byte that is
// not part of a well-formed entry.
std::vector<std::string> Entries(const std::string& sText)
{
    // 24 ctime characters plus the line feed. After them come "  #", the message and "#\r\n".
    const size_t kStamp = 25;
    std::vector<std::string> ar;
    size_t n = 0;
    while (n < sText.size()) {
        // A failed EXPECT does not stop the loop; only an entry without an end breaks out of it.
        EXPECT_TRUE(IsCtimeLine(sText.substr(n, kStamp))) << "at byte " << n;
        EXPECT_EQ(sText.substr(n + kStamp, 3), "  #") << "at byte " << n;
        size_t nEnd = sText.find("#\r\n", n + kStamp + 3);
        if (nEnd == std::string::npos) {
            ADD_FAILURE() << "entry at byte " << n << " has no end";
            break;
        }
        // The message starts after the stamp and "  #" (n + 28) and runs up to the closing '#'. n
        // then moves past "#\r\n" to the next entry.
        ar.push_back(sText.substr(n + kStamp + 3, nEnd - n - kStamp - 3));
        n = nEnd + 3;
    }
    return ar;
}

void InitFrom(const CTempDir& dir, const std::string& sBody)
{
    // The same r.ini is rewritten on each call, so every case reads only its own body.
    std::string sIni = dir.Path() + "/r.ini";
    std::ofstream(sIni) << sBody;
    InitLogFile(sIni.c_str());
}

}  // namespace

TEST(LogFile, InitTakesTheDirectoryWithExactlyOneSlash)
{
    CTempDir dir;
    struct Case {
        const char* pszBody;
        bool bInit;
        const char* pszDir;
    } cases[] = {
        {"[RUREROROV]\nLOG=\n", false, ""},
        {"[RUREROROV]\n", false, ""},
        {"[RUREROROV]\nLOG=/var/log/rr\n", true, "/var/log/rr/"},
        {"[RUREROROV]\nLOG=/var/log/rr/\n", true, "/var/log/rr/"},
    };
    // The globals are reset after each case, so one case's result cannot carry into the next. An
    // empty or missing LOG leaves both unset, and a path with or without a slash ends with exactly
    // one.
    for (const Case& c : cases) {
        InitFrom(dir, c.pszBody);
        EXPECT_EQ(bInitLog, c.bInit) << c.pszBody;
        EXPECT_STREQ(cLogDir, c.pszDir) << c.pszBody;
        bInitLog = false;
        cLogDir[0] = '\0';
    }
}

TEST(LogFileDeathTest, MissingSettingsFileEndsTheProcessWith255)
{
    // The death test runs the call in a child process, so the exit code 255 ends only that child.
    EXPECT_EXIT(InitLogFile("/nonexistent/rurerorov.ini"), testing::ExitedWithCode(255), "");
}

TEST(LogFile, EntryIsCtimeThenTheMessageBetweenHashesInTheUtcDayFile)
{
    CTempDir dir;
    {
        // The entries are read only after LogTo's scope has closed.
        LogTo log(dir.Path());
        WriteStringToLogFile("[10.0.0.1] - Sent Data");
        WriteStringToLogFile("second");
    }
    std::string sText = ReadAll(dir.Path() + "/" + TodaysLogName());
    EXPECT_EQ(Entries(sText), (std::vector<std::string>{"[10.0.0.1] - Sent Data", "second"})) << sText;
}

TEST(LogFile, NothingIsWrittenWithoutALogDirectory)
{
    CTempDir dir;
    bInitLog = false;
    // With bInitLog false the write must create no file at all, so the folder stays empty.
    WriteStringToLogFile("lost");
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(LogFile, EntriesOfManyThreadsNeverInterleave)
{
    const int kThreads = 16, kEach = 200;
    CTempDir dir;
    {
        LogTo log(dir.Path());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([t] {
                for (int i = 0; i < kEach; i++) {
                    // 16 threads × 200 entries give 3200 distinct prefixes. Each entry gets i % 7
                    // × 50 dots, from 0 to 300, so entries differ in length.
                    std::string s = "thread " + std::to_string(t) + " entry " + std::to_string(i) +
                                    std::string(static_cast<size_t>(i % 7) * 50, '.');
                    WriteStringToLogFile(s.c_str());
                }
            });
        }
        for (auto& th : threads) th.join();
    }
    std::set<std::string> seen;
    for (const std::string& s : Entries(ReadAll(dir.Path() + "/" + TodaysLogName()))) {
        size_t nDots = s.find('.');
        // An interleaved write would put another entry's text after the first dot, and a lost or
        // merged entry would leave fewer than 3200 distinct prefixes.
        EXPECT_EQ(s.find_first_not_of('.', nDots == std::string::npos ? s.size() : nDots), std::string::npos)
            << s;
        seen.insert(s.substr(0, nDots));
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(Console, LinesOfManyThreadsStayWhole)
{
    const int kThreads = 8, kEach = 100;
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; i++)
                PrintLine(("[" + std::to_string(t) + "] " + std::string(300, 'a' + t)).c_str());
        });
    }
    for (auto& th : threads) th.join();
    std::istringstream out(testing::internal::GetCapturedStdout());
    std::string sLine;
    int nLines = 0;
    while (std::getline(out, sLine)) {
        ASSERT_EQ(sLine.size(), 304u) << sLine;
        // The fifth character names the thread: c - 'a' gives t back, and the line's prefix must
        // agree with it.
        char c = sLine[4];
        EXPECT_EQ(sLine.substr(4), std::string(300, c));
        EXPECT_EQ(sLine.substr(0, 4), "[" + std::to_string(c - 'a') + "] ");
        nLines++;
    }
    EXPECT_EQ(nLines, kThreads * kEach);
}

// The kept-open log file: lines go in as they come; after logrotate's move
// and SIGUSR1 (util_RequestLogReopen) the next line makes a new file under
// the name, and the moved file keeps what it had. Without the request the
// moved file would go on growing.
TEST(KeptLogFile, ReopenAfterAMoveWritesANewFileUnderTheName)
{
    CTempDir dir;
    const std::string sPath = dir.Path() + "/access.log", sMoved = dir.Path() + "/access.log.1";
    ASSERT_TRUE(util_OpenLogFile(sPath.c_str()));
    util_WriteLogFileLine("one");
    ASSERT_EQ(rename(sPath.c_str(), sMoved.c_str()), 0);
    // Renaming does not affect the open descriptor, so "two" still lands in the moved file.
    util_WriteLogFileLine("two");  // still the open file, now moved
    util_RequestLogReopen();
    util_WriteLogFileLine("three");
    EXPECT_EQ(ReadAll(sMoved), "one\ntwo\n");
    EXPECT_EQ(ReadAll(sPath), "three\n");
    // The new file must be made readable and writable by its owner and readable by its group, and
    // nothing else.
    EXPECT_EQ(std::filesystem::status(sPath).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    // A file that cannot be made is refused at the start, not later.
    EXPECT_FALSE(util_OpenLogFile((dir.Path() + "/no/such/folder.log").c_str()));
}
