// rurerorov-fdsnws: the FDSN web services (dataselect, station,
// availability) in front of one or more rurerorov servers.
//
//   rurerorov-fdsnws [SETTINGS]     (default ./rurerorov-fdsnws.ini)
//
// Exit status: 0 after SIGTERM or SIGINT, 1 for bad settings or a port
// that cannot be opened.
#include <signal.h>

#include <cstdio>

#include "base/Log.h"
#include "fdsnws/FdsnHttp.h"

namespace {

// Blocks the stop signals so that every thread inherits the mask; main
// then waits for them with sigwait.
sigset_t BlockStopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return set;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* pszPath = argc > 1 ? argv[1] : kFdsnDefaultSettingsPath;
    CFdsnSettings settings;
    std::string strErr = FdsnReadSettings(pszPath, &settings);
    if (!strErr.empty()) {
        std::fprintf(stderr, "%s\n", strErr.c_str());
        return 1;
    }
    sigset_t set = BlockStopSignals();
    CFdsnGateway gateway(settings);
    if (!gateway.Start()) return 1;
    ReportLinef("[fdsnws] - listening on port %d, %zu upstream server(s), network %s", settings.nPort,
                settings.arUpstreams.size(), settings.strNetwork.c_str());
    int nSig = 0;
    sigwait(&set, &nSig);
    ReportLinef("[fdsnws] - stopping on signal %d", nSig);
    gateway.Stop();
    return 0;
}
