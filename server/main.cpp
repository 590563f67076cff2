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

#include "catalogue/StaInfo.h"
#include "protocol/common.h"
#include "server/Log.h"
#include "server/RURErorovThreadParam.h"
#include "server/ServerSettings.h"
#include "server/ThreadHandlesArray.h"
#include "server/db.h"
#include "server/rurerorov.h"

// Set by SIGTERM and SIGINT; read by the accept loop before every accept.
std::atomic<bool> bStop(false);
static_assert(std::atomic<bool>::is_always_lock_free, "bStop is written from a signal handler");

namespace {

const int kDrainPollSeconds = 1;
const int kStopCheckMs = 100;  // how often a loop without a pause looks at bStop
const int kConnectLineSize = CRURErorovThreadParam::kPeerAddressSize + 32;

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

// Every frame leaves whole, so none should wait for an acknowledgement; and a
// client that stops reading must not hold its server thread (and a drain)
// for longer than a silent one would.
void SetClientSocketOptions(int nSock)
{
    int nOn = 1;
    setsockopt(nSock, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn);
    struct timeval tv;
    tv.tv_sec = XFER_WAIT_SECONDS;
    tv.tv_usec = 0;
    setsockopt(nSock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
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

// One accept attempt per turn, each followed by the pause, until a stop signal.
void AcceptLoop(int nListener, int nAcceptWaitMs, void* hDBC)
{
    while (!bStop) {
        if (nAcceptWaitMs == 0) WaitForClient(nListener);
        struct sockaddr_in peer;
        socklen_t nPeerLen = sizeof peer;
        int nSock = accept(nListener, reinterpret_cast<struct sockaddr*>(&peer), &nPeerLen);
        PauseMs(nAcceptWaitMs);
        if (nSock < 0) continue;
        StartServerThread(nSock, peer, hDBC);
    }
}

int StopAndDrain(int nListener)
{
    close(nListener);
    while (ThreadArray.GetSize() > 0) sleep(kDrainPollSeconds);
    return 0;
}

}  // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    InstallSignalHandlers();
    InitLogFile();  // exits 0 when the file is missing

    ListenSettings listen;
    if (!ReadListenSettings(kServerIni, &listen)) return -1;

    void* hEnv = nullptr;
    void* hDBC = nullptr;
    if (!ConnectDatabase(hEnv, hDBC)) {
        ReportLine("KVX Database open error");
        return -1;
    }
    Stations.SetHDBC(hDBC);

    char szDataDir[kDataDirSize];
    if (ReadDataDir(kDataIni, szDataDir) == -1) return -1;
    Stations.SetDataDir(CString(szDataDir));
    LoadStationsList();

    int nListener = OpenListener(listen.nPort, listen.nBacklog);
    if (nListener < 0) {
        ReportLinef("Error: cannot listen on port %d: %s.", listen.nPort, strerror(errno));
        return 0;
    }
    AcceptLoop(nListener, listen.nAcceptWaitMs, hDBC);
    return StopAndDrain(nListener);
}
