// The rurerorov process: start-up, the accept loop, and stop and drain.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/Clock.h"
#include "base/Descriptors.h"
#include "base/Log.h"
#include "catalogue/Reload.h"
#include "catalogue/StaInfo.h"
#include "db/db.h"
#include "protocol/common.h"
#include "server/Intake.h"
#include "server/ServerMetrics.h"
#include "server/ServerSettings.h"
#include "server/ThreadHandlesArray.h"
#include "server/rurerorov.h"
#include "store/DataDir.h"

// Set by SIGTERM and SIGINT; read by the accept loop at every turn.
std::atomic<bool> bStop(false);
static_assert(std::atomic<bool>::is_always_lock_free, "bStop is written from a signal handler");

namespace {

const int kStopCheckMs = 100;  // how often the drain looks again
// Connections still open this long before STOPWAIT ends are shut down, so
// that their threads can end before the process does.
const int kStopCutMarginMs = 1000;
const int kExitFailure = 255;  // what main's -1 always gave
const int kExitUsage = 2;
const int kStartLineField = 256;  // a data source name or user as the settings reader takes it
// Stations the start line names (a list of the settings line never holds
// more); a pattern's hundreds are counted, so that the line keeps its end.
const int kStartLineStations = 64;

const char* const kUsage =
    "Usage: rurerorov [--help | --version]\n"
    "Serves station configuration and waveforms over the xfer protocol.\n"
    "Reads ./rurerorov.ini and kvx.ini from the working directory and takes\n"
    "no other arguments; see docs/settings.md.\n";

void OnStopSignal(int)
{
    bStop = true;
}

// Without SA_RESTART, so that a signal cuts the pause of the accept loop short.
void InstallSignalHandlers()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // logrotate's postrotate sends SIGUSR1, which would end the process by
    // default. The day file is opened for every entry, so the next entry
    // after a move already lands in a new file: there is nothing to reopen.
    sa.sa_handler = SIG_IGN;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
    // A client that hangs up must fail our send, not end the process.
    signal(SIGPIPE, SIG_IGN);
    // A log file past the size limit must lose entries, not end the process.
    signal(SIGXFSZ, SIG_IGN);
}

void PauseMs(int nMs)
{
    struct timespec ts;
    ts.tv_sec = nMs / 1000;
    ts.tv_nsec = static_cast<long>(nMs % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}

// A non-blocking listener bound to addr (nLen bytes) that queues up to
// nBacklog connections (setting "BACKLOG"), or -1 with errno set. An IPv6
// one takes IPv4 clients too (as ::ffff:a.b.c.d) when bound to "::".
int OpenListenerOn(const struct sockaddr* pAddr, socklen_t nLen, int nBacklog)
{
    int nSock = socket(pAddr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (nSock < 0) return -1;
    int nOn = 1, nOff = 0;
    setsockopt(nSock, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
    if (pAddr->sa_family == AF_INET6) setsockopt(nSock, IPPROTO_IPV6, IPV6_V6ONLY, &nOff, sizeof nOff);
    if (bind(nSock, pAddr, nLen) != 0 || listen(nSock, nBacklog) != 0) {
        const int nErr = errno;
        close(nSock);
        errno = nErr;
        return -1;
    }
    ioctl(nSock, FIONBIO, &nOn);
    return nSock;
}

// The listener of BIND (ListenSettings.szBind, an address ReadListenSettings
// has checked), or of every address: "::" for IPv6 and IPv4 both, IPv4's
// 0.0.0.0 alone (said in one line) on a machine without IPv6. -1 with errno set.
int OpenListener(const ListenSettings& listen)
{
    struct sockaddr_in6 a6;
    memset(&a6, 0, sizeof a6);
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(static_cast<uint16_t>(listen.nPort));
    struct sockaddr_in a4;
    memset(&a4, 0, sizeof a4);
    a4.sin_family = AF_INET;
    a4.sin_port = htons(static_cast<uint16_t>(listen.nPort));
    const socklen_t n6 = sizeof a6, n4 = sizeof a4;
    auto* p6 = reinterpret_cast<struct sockaddr*>(&a6);
    auto* p4 = reinterpret_cast<struct sockaddr*>(&a4);
    if (listen.szBind[0]) {
        if (inet_pton(AF_INET, listen.szBind, &a4.sin_addr) == 1)
            return OpenListenerOn(p4, n4, listen.nBacklog);
        inet_pton(AF_INET6, listen.szBind, &a6.sin6_addr);
        return OpenListenerOn(p6, n6, listen.nBacklog);
    }
    int nSock = OpenListenerOn(p6, n6, listen.nBacklog);
    if (nSock >= 0 || (errno != EAFNOSUPPORT && errno != EADDRNOTAVAIL)) return nSock;
    ReportLinef("No IPv6 on this machine (%s): listening on IPv4 addresses only.", strerror(errno));
    a4.sin_addr.s_addr = htonl(INADDR_ANY);
    return OpenListenerOn(p4, n4, listen.nBacklog);
}

// Waits for the server threads to end, for at most nStopWaitS seconds: the
// connections still open a little before then are shut down, which ends
// their sends and waits at once; threads that are still running when the
// time is up (in a database call, say) do not hold the exit back.
int StopAndDrain(int nListener, CIntake& intake, int nStopWaitS)
{
    close(nListener);
    const int nWaiting = intake.CloseWaiting();
    if (nWaiting > 0) ReportLinef("Stopping: %d connections without a request closed", nWaiting);
    const long nStartMs = util_MonotonicMs();
    const long nExitMs = static_cast<long>(nStopWaitS) * 1000;
    const long nCutMs = nExitMs > kStopCutMarginMs ? nExitMs - kStopCutMarginMs : nExitMs / 2;
    bool bCut = false;
    while (ThreadArray.GetSize() > 0) {
        const long nElapsedMs = util_MonotonicMs() - nStartMs;
        if (!bCut && nElapsedMs >= nCutMs) {
            int nShut = ThreadArray.ShutdownAll();
            if (nShut > 0)
                ReportLinef("Stopping: %d connections still open after STOPWAIT, shut down", nShut);
            bCut = true;
        }
        if (nElapsedMs >= nExitMs) {
            ReportLinef("Stopping: %d server threads still running at the end of STOPWAIT, exiting",
                        ThreadArray.GetSize());
            fflush(stdout);
            _exit(0);  // those threads still use the globals that a normal exit would destroy
        }
        PauseMs(kStopCheckMs);
    }
    return 0;
}

// The one line that says what this process serves: port, stations, the
// database (its data source and user; the password never) and the data folder.
void ReportStartLine(const ListenSettings& listen, const char* pszDataDir)
{
    std::string strStations;
    const int nStas = Stations.arStas.GetSize();
    for (int i = 0; i < nStas && i < kStartLineStations; i++) {
        if (i > 0) strStations += ",";
        strStations += static_cast<const char*>(Stations.arStas[i]->strSta);
    }
    if (nStas > kStartLineStations)
        strStations += " and " + std::to_string(nStas - kStartLineStations) + " more";
    char szDsn[kStartLineField], szUid[kStartLineField];
    ReadSetting(kSetDbDsn, szDsn, sizeof szDsn);
    ReadSetting(kSetDbUid, szUid, sizeof szUid);
    const std::string strUser = szUid[0] ? std::string(" as user ") + szUid : "";
    ReportLinef("Serving port %d: %d stations (%s), database DSN %s%s, data folder %s", listen.nPort,
                Stations.arStas.GetSize(), strStations.c_str(), szDsn, strUser.c_str(),
                *pszDataDir ? pszDataDir : "/");
}

// 1 to go on; otherwise the process's exit status is stored in *pnExit.
int ReadArguments(int argc, char** argv, int* pnExit)
{
    if (argc <= 1) return 1;
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(kUsage, stdout);
        *pnExit = 0;
    } else if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("rurerorov %s\n", RR_VERSION);
        *pnExit = 0;
    } else {
        fprintf(stderr, "rurerorov: unknown argument %s\n%s", argv[1], kUsage);
        *pnExit = kExitUsage;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int nExit = 0;
    if (!ReadArguments(argc, argv, &nExit)) return nExit;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    InstallSignalHandlers();
    InitLogFile();  // exits 255 when the file is missing
    WarnOfUnreadKeys();

    ListenSettings listen;
    if (!ReadListenSettings(kServerIni, &listen)) return kExitFailure;

    void* hEnv = nullptr;
    void* hDBC = nullptr;
    if (!ConnectSharedDatabase(hEnv, hDBC)) {
        ReportLinef("KVX Database open error: %s", DatabaseOpenFailure());
        return kExitFailure;
    }
    if (!CheckDatabaseTables(hDBC)) return kExitFailure;
    Stations.SetHDBC(hDBC);

    char szDataDir[kDataDirSize];
    if (ReadDataDir(kDataIni, szDataDir) == -1) return kExitFailure;
    Stations.SetDataDir(CString(szDataDir));
    WarnOfCutStationsLine();
    LoadStationsList();
    if (!CatalogueStartRefresh()) return kExitFailure;

    int nListener = OpenListener(listen);
    if (nListener < 0) {
        ReportLinef("Error: cannot listen on port %d%s%s: %s.", listen.nPort, listen.szBind[0] ? " of " : "",
                    listen.szBind, strerror(errno));
        return kExitFailure;
    }
    util_RaiseDescriptorLimit();  // each connection waiting for its request holds a descriptor
    ReportStartLine(listen, szDataDir);
    if (!StartMetricsPort(listen.szMetricsBind, listen.nMetricsPort, hDBC, szDataDir)) return kExitFailure;
    CIntake intake(nListener, listen, hDBC);
    intake.Run(bStop);
    return StopAndDrain(nListener, intake, listen.nStopWaitS);
}
