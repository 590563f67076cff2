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

#include "base/Clock.h"
#include "base/Log.h"
#include "catalogue/Reload.h"
#include "catalogue/StaInfo.h"
#include "db/db.h"
#include "protocol/common.h"
#include "server/RURErorovThreadParam.h"
#include "server/ServerSettings.h"
#include "server/ThreadHandlesArray.h"
#include "server/rurerorov.h"
#include "store/DataDir.h"

// Set by SIGTERM and SIGINT; read by the accept loop before every accept.
std::atomic<bool> bStop(false);
static_assert(std::atomic<bool>::is_always_lock_free, "bStop is written from a signal handler");

namespace {

const int kStopCheckMs = 100;  // how often a loop without a pause, or the drain, looks again
const int kConnectLineSize = CRURErorovThreadParam::kPeerAddressSize + 32;
// Connections still open this long before STOPWAIT ends are shut down, so
// that their threads can end before the process does.
const int kStopCutMarginMs = 1000;
// Send buffer of a client socket (the kernel doubles it): room for 32 reply
// sends, and for a link of 300 Mbit/s at 50 ms.
const int kClientSendBufferBytes = 1024 * 1024;
const int kExitFailure = 255;  // what main's -1 always gave
const int kExitUsage = 2;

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

// A non-blocking IPv4 listener on any address that queues up to nBacklog
// connections (setting "BACKLOG"), or -1 with errno set.
int OpenListener(int nPort, int nBacklog)
{
    int nSock = socket(AF_INET, SOCK_STREAM, 0);
    int nOn = 1;
    setsockopt(nSock, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    if (bind(nSock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) return -1;
    ioctl(nSock, FIONBIO, &nOn);
    if (listen(nSock, nBacklog) != 0) return -1;
    return nSock;
}

// Every frame leaves whole, so none should wait for an acknowledgement.
// A client that stops reading is dropped by the deadline of xfer_Write; with
// the send buffer left to grow by itself, the kernel went on taking a few
// more bytes now and then from a reply nobody read, and each send met its
// deadline for minutes. A fixed buffer fills at once and then stays full.
void SetClientSocketOptions(int nSock)
{
    int nOn = 1;
    setsockopt(nSock, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn);
    int nSendBuffer = kClientSendBufferBytes;
    setsockopt(nSock, SOL_SOCKET, SO_SNDBUF, &nSendBuffer, sizeof nSendBuffer);
}

// A detached thread running ServerThread. Stop signals are blocked in it, so
// that they reach the accept loop and never cut a server thread's send or
// wait short. Returns pthread_create's result.
int StartDetached(CRURErorovThreadParam* pParam)
{
    sigset_t stopSignals, oldMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &oldMask);  // the new thread inherits this mask
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, ServerThread, pParam);
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    return rc;
}

// Hands the accepted socket to a detached server thread; its record is in
// ThreadArray before the thread runs, and leaves it again if no thread starts.
void StartServerThread(int nSock, const struct sockaddr_in& peer, void* hDBC)
{
    char szAddress[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, szAddress, sizeof szAddress);
    char szLine[kConnectLineSize];
    snprintf(szLine, sizeof szLine, "[%s:%d] - connected\n", szAddress, ntohs(peer.sin_port));
    PrintLine(szLine);

    SetClientSocketOptions(nSock);
    CRURErorovThreadParam* pParam = new CRURErorovThreadParam(nSock, szAddress);
    pParam->nSocket = nSock;
    pParam->hDBC = hDBC;
    ThreadArray.Add(pParam);
    int rc = StartDetached(pParam);
    if (rc == 0) return;
    ReportLinef("[%s] - Server thread could not be started: %s", szAddress, strerror(rc));
    ThreadArray.Remove(pParam);
    close(nSock);
}

// With no pause configured, the loop would spin on the non-blocking
// listener; it sleeps until a client knocks (or a stop signal comes) instead.
void WaitForClient(int nListener)
{
    struct pollfd pfd;
    pfd.fd = nListener;
    pfd.events = POLLIN;
    pfd.revents = 0;
    poll(&pfd, 1, kStopCheckMs);
}

// Past MAXCLIENTS a new connection is closed at once: every connection costs
// a thread, and a flood of them must not exhaust the process. One line per
// burst of refusals; a burst ends when a connection is taken again.
class CClientCap {
   public:
    explicit CClientCap(int nMax) : nMaxClients(nMax), bRefusing(false) {}

    // True when the connection may be served; otherwise it has been closed.
    bool Admit(int nSock, const struct sockaddr_in& peer)
    {
        int nOpen = ThreadArray.GetSize();
        if (nOpen < nMaxClients) {
            bRefusing = false;
            return true;
        }
        close(nSock);
        if (!bRefusing) {
            char szAddress[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &peer.sin_addr, szAddress, sizeof szAddress);
            ReportLinef("[%s] - Refused: %d connections open, MAXCLIENTS is %d; refusing until one ends",
                        szAddress, nOpen, nMaxClients);
        }
        bRefusing = true;
        return false;
    }

   private:
    int nMaxClients;
    bool bRefusing;  // main thread only
};

// One accept attempt per turn, each followed by the pause, until a stop signal.
void AcceptLoop(int nListener, const ListenSettings& listen, void* hDBC)
{
    CClientCap cap(listen.nMaxClients);
    while (!bStop) {
        if (listen.nAcceptWaitMs == 0) WaitForClient(nListener);
        struct sockaddr_in peer;
        socklen_t nPeerLen = sizeof peer;
        int nSock = accept(nListener, reinterpret_cast<struct sockaddr*>(&peer), &nPeerLen);
        PauseMs(listen.nAcceptWaitMs);
        if (nSock < 0 || !cap.Admit(nSock, peer)) continue;
        StartServerThread(nSock, peer, hDBC);
    }
}

// Waits for the server threads to end, for at most nStopWaitS seconds: the
// connections still open a little before then are shut down, which ends
// their sends and waits at once; threads that are still running when the
// time is up (in a database call, say) do not hold the exit back.
int StopAndDrain(int nListener, int nStopWaitS)
{
    close(nListener);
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

    ListenSettings listen;
    if (!ReadListenSettings(kServerIni, &listen)) return kExitFailure;

    void* hEnv = nullptr;
    void* hDBC = nullptr;
    if (!ConnectSharedDatabase(hEnv, hDBC)) {
        ReportLine("KVX Database open error");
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

    int nListener = OpenListener(listen.nPort, listen.nBacklog);
    if (nListener < 0) {
        ReportLinef("Error: cannot listen on port %d: %s.", listen.nPort, strerror(errno));
        return kExitFailure;
    }
    AcceptLoop(nListener, listen, hDBC);
    return StopAndDrain(nListener, listen.nStopWaitS);
}
