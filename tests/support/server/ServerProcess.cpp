/*
 * Runs the server binary as a child process inside its own temporary folder, with a free loopback
 * port, settings files written into that folder, and stdout and stderr sent to files there. Launch
 * forks and execs; Start then polls until the child either exits or is seen listening, which is
 * confirmed by matching listening-socket inodes from /proc/net/tcp and tcp6 against the socket
 * links in /proc/<pid>/fd. The fields pid and nExitStatus carry the shared state: pid stays
 * positive while a child is unreaped, and Reap records the status and sets pid to -1.
 * WriteSettings, SetEnvironment and SetArguments take effect only if called before Launch; Stop
 * signals and waits, and the destructor kills any remaining child and removes the folder.
 */
#include "tests/support/server/ServerProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// Poll interval shared by Start, WaitExit and WaitForStdout.
const int kPollMs = 10;
const unsigned kListenState = 0x0A;  // TCP_LISTEN in /proc/net/tcp

std::string ReadWholeFile(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int RemoveEntry(const char* pszPath, const struct stat*, int, struct FTW*)
{
    // With FTW_DEPTH, nftw visits a folder's contents before the folder, so remove() reaches each
    // folder once it is empty.
    return remove(pszPath);
}

void MakeParents(const std::string& sPath)
{
    // Makes each ancestor folder, skipping the leading slash; errors such as an existing folder
    // are ignored. For "/tmp/a/f" it makes /tmp and /tmp/a, never the file itself.
    for (size_t n = sPath.find('/', 1); n != std::string::npos; n = sPath.find('/', n + 1))
        mkdir(sPath.substr(0, n).c_str(), 0777);
}

// Inodes of the sockets listening on nPort, from the kernel's table.
void AddListeningInodes(const char* pszTable, int nPort, std::set<std::string>* pInodes)
{
    std::ifstream in(pszTable);
    std::string sLine;
    std::getline(in, sLine);  // header
    while (std::getline(in, sLine)) {
        std::istringstream fields(sLine);
        std::string sSlot, sLocal, sRemote, sState, sQueues, sTimer, sRetr, sUid, sTimeout, sInode;
        // The local address is hex address:port and the tenth field is the socket inode.
        fields >> sSlot >> sLocal >> sRemote >> sState >> sQueues >> sTimer >> sRetr >> sUid >> sTimeout >>
            sInode;
        size_t nColon = sLocal.find(':');
        if (nColon == std::string::npos) continue;
        // The port is hex: 1F90 parses in base 16 to 8080.
        if (std::stoul(sLocal.substr(nColon + 1), nullptr, 16) != static_cast<unsigned>(nPort)) continue;
        // Only sockets in the listen state count, so an open connection to the same port is not
        // taken as listening.
        if (std::stoul(sState, nullptr, 16) == kListenState) pInodes->insert(sInode);
    }
}

// Both tables: a program listening on every address has one IPv6 socket
// (dual stack), which only /proc/net/tcp6 lists.
std::set<std::string> ListeningInodes(int nPort)
{
    std::set<std::string> inodes;
    for (const char* pszTable : {"/proc/net/tcp", "/proc/net/tcp6"})
        AddListeningInodes(pszTable, nPort, &inodes);
    return inodes;
}

// Copies this process's environment, dropping each NAME= entry that arExtra also sets, then
// appends arExtra, so those values replace rather than duplicate. The match includes '=', so
// setting PATH does not drop PATHX.
std::vector<std::string> MergedEnvironment(const std::vector<std::pair<std::string, std::string>>& arExtra)
{
    std::vector<std::string> arOut;
    for (char** pp = environ; *pp; pp++) {
        std::string s(*pp);
        bool bOverridden = std::any_of(arExtra.begin(), arExtra.end(), [&](const auto& kv) {
            return s.compare(0, kv.first.size() + 1, kv.first + "=") == 0;
        });
        if (!bOverridden) arOut.push_back(s);
    }
    for (const auto& kv : arExtra) arOut.push_back(kv.first + "=" + kv.second);
    return arOut;
}

}  // namespace

int FindFreePort()
{
    // Binding to port 0 lets the kernel choose a free loopback port, which getsockname reads back.
    int nSock = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof addr;
    if (bind(nSock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(nSock, reinterpret_cast<struct sockaddr*>(&addr), &nLen) != 0) {
        close(nSock);
        throw std::runtime_error("no free port");
    }
    close(nSock);
    return ntohs(addr.sin_port);
}

int CountOf(const std::string& sText, const std::string& sNeedle)
{
    int n = 0;
    // Each search restarts one past the last match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (size_t at = sText.find(sNeedle); at != std::string::npos; at = sText.find(sNeedle, at + 1)) n++;
    return n;
}

std::string CServerProcess::DefaultBinary()
{
    return std::string(RR_BINARY_DIR) + "/rurerorov";
}

CServerProcess::CServerProcess(const std::string& sBin)
    : sBinary(sBin), nPort(FindFreePort()), pid(-1), nExitStatus(-1)
{
    char szTemplate[] = "/tmp/rr-server.XXXXXX";
    if (!mkdtemp(szTemplate)) throw std::runtime_error("cannot make a temporary folder");
    sDir = szTemplate;
}

CServerProcess::~CServerProcess()
{
    // A positive pid is a child not yet reaped; SIGKILL followed by a blocking waitpid leaves no
    // zombie.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // FTW_PHYS keeps nftw from following symbolic links out of the folder; RR_KEEP_TEST_DIRS
    // leaves the folder in place for inspection.
    if (!getenv("RR_KEEP_TEST_DIRS")) nftw(sDir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void CServerProcess::WriteFile(const std::string& sRelPath, const std::string& sText) const
{
    std::string sPath = sDir + "/" + sRelPath;
    MakeParents(sPath);
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out << sText;
    if (!out) throw std::runtime_error("cannot write " + sPath);
}

void CServerProcess::WriteSettings(const std::string& sStations, const std::string& sExtra,
                                   const std::string& sDataDir, int nAcceptWaitMs) const
{
    // The log folder must exist before the server starts; an existing one is left as it is.
    mkdir(LogDir().c_str(), 0777);
    std::ostringstream ini;
    ini << "[RUREROROV]\nLOG=" << LogDir() << "\nSTATIONS=" << sStations << "\nPORT=" << nPort
        << "\nACCEPTWAIT=" << nAcceptWaitMs << "\n"
        << sExtra;
    WriteFile("rurerorov.ini", ini.str());
    WriteFile("kvx.ini", "[DATA]\nDIR=" + sDataDir + "\n");
}

void CServerProcess::SetEnvironment(const std::vector<std::pair<std::string, std::string>>& arVars)
{
    arEnv = arVars;
}

void CServerProcess::SetArguments(const std::vector<std::string>& arArguments)
{
    arArgs = arArguments;
}

void CServerProcess::Launch()
{
    if (pid > 0) throw std::runtime_error("server already running");
    // Everything the child needs is made before fork: after it, only calls
    // that are safe in a child of a threaded process.
    std::vector<std::string> arEnvText = MergedEnvironment(arEnv);
    std::vector<char*> envp;
    // The argv and envp pointers point into arEnvText, sBinary and arArgs, which stay alive until
    // execve; fork gives the child its own copy of them.
    for (auto& s : arEnvText) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string sOut = sDir + "/stdout.txt", sErr = sDir + "/stderr.txt";
    std::vector<char*> argv = {&sBinary[0]};
    for (auto& s : arArgs) argv.push_back(&s[0]);
    argv.push_back(nullptr);

    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        int fdOut = open(sOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int fdErr = open(sErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        // A failed open or chdir ends the child with status 127, which Reap then records like any
        // other exit.
        if (fdOut < 0 || fdErr < 0 || chdir(sDir.c_str()) != 0) _exit(127);
        dup2(fdOut, STDOUT_FILENO);
        dup2(fdErr, STDERR_FILENO);
        // execve returns only on failure; _exit skips the atexit handlers and buffered streams the
        // child inherited through fork.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    pid = child;
    // Reset so that a status from an earlier run is not reported for this one.
    nExitStatus = -1;
}

bool CServerProcess::Start(int nTimeoutMs)
{
    Launch();
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (std::chrono::steady_clock::now() < tEnd) {
        // Exit is tested before listening, so a child that has died yields false; true comes only
        // once this child's own socket listens.
        if (Reap(false)) return false;
        if (Listening()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    throw std::runtime_error("server neither listens nor exits");
}

bool CServerProcess::Listening() const
{
    std::set<std::string> inodes = ListeningInodes(nPort);
    if (inodes.empty()) return false;
    std::string sFdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* pDir = opendir(sFdDir.c_str());
    if (!pDir) return false;
    bool bOurs = false;
    while (struct dirent* pEntry = readdir(pDir)) {
        char szLink[256] = {};
        std::string sLink = sFdDir + "/" + pEntry->d_name;
        if (readlink(sLink.c_str(), szLink, sizeof szLink - 1) <= 0) continue;
        std::string s(szLink);
        // A socket link reads "socket:[12345]"; the digits in the brackets are matched against the
        // listening inodes, so another program on the port does not count.
        if (s.compare(0, 8, "socket:[") == 0 && inodes.count(s.substr(8, s.size() - 9))) bOurs = true;
    }
    closedir(pDir);
    return bOurs;
}

bool CServerProcess::Reap(bool bBlock)
{
    // With no child, it reports reaped and nExitStatus keeps the last status.
    if (pid <= 0) return true;
    int nStatus = 0;
    pid_t r = waitpid(pid, &nStatus, bBlock ? 0 : WNOHANG);
    if (r != pid) return false;
    // A death by signal becomes 128 plus the signal number, as shells report it: SIGKILL, 9, gives
    // 137.
    nExitStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
    pid = -1;
    return true;
}

int CServerProcess::WaitExit(int nTimeoutMs)
{
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!Reap(false)) {
        if (std::chrono::steady_clock::now() >= tEnd) throw std::runtime_error("server did not exit in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return nExitStatus;
}

int CServerProcess::Stop(int nSignal, int nTimeoutMs)
{
    // With the child already reaped, no signal is sent and WaitExit returns the stored status at
    // once.
    if (pid > 0) kill(pid, nSignal);
    return WaitExit(nTimeoutMs);
}

std::string CServerProcess::Stdout() const
{
    return ReadWholeFile(sDir + "/stdout.txt");
}
std::string CServerProcess::Stderr() const
{
    return ReadWholeFile(sDir + "/stderr.txt");
}

std::string CServerProcess::LogText() const
{
    std::vector<std::string> arNames;
    if (DIR* pDir = opendir(LogDir().c_str())) {
        while (struct dirent* pEntry = readdir(pDir))
            if (pEntry->d_name[0] != '.') arNames.push_back(pEntry->d_name);
        closedir(pDir);
    }
    // Sorting gives a fixed order, so rotated log files concatenate by name.
    std::sort(arNames.begin(), arNames.end());
    std::string sText;
    for (const auto& s : arNames) sText += ReadWholeFile(LogDir() + "/" + s);
    return sText;
}

bool CServerProcess::WaitForStdout(const std::string& sNeedle, int nTimes, int nTimeoutMs) const
{
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    // The whole stdout file is reread on each poll; a timeout returns false instead of throwing.
    while (CountOf(Stdout(), sNeedle) < nTimes) {
        if (std::chrono::steady_clock::now() >= tEnd) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return true;
}
