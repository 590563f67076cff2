// rurerorov-fdsnws: the FDSN web services (dataselect, station,
// availability) in front of one or more rurerorov servers, or, with [DB]
// and [DATA] DIR, over the archive itself (fdsn/FdsnArchive.h).
//
//   rurerorov-fdsnws [SETTINGS]     (default ./rurerorov-fdsnws.ini)
//
// Exit status: 0 after SIGTERM or SIGINT, 1 for bad settings, a file index
// that cannot be reached or a port that cannot be opened. SIGHUP is logged
// and ignored: the gateway keeps no log file to reopen and reads its
// settings only at start (ending on it, as by default, would not be
// restarted by systemd's Restart=on-failure).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/Descriptors.h"
#include "base/Log.h"
#include "db/db.h"
#include "fdsnws/FdsnGateway.h"

namespace {

// Blocks the stop signals and SIGHUP so that every thread inherits the
// mask; main then waits for them with sigwait.
sigset_t BlockStopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return set;
}

// Returns the stop signal; a SIGHUP meanwhile leaves a line, a SIGUSR1
// (logrotate's) has the log file opened again before its next line.
int WaitForStop(const sigset_t& set)
{
    for (;;) {
        int nSig = 0;
        sigwait(&set, &nSig);
        if (nSig == SIGUSR1) {
            util_RequestLogReopen();
            continue;
        }
        if (nSig != SIGHUP) return nSig;
        ReportLine(
            "[fdsnws] - SIGHUP ignored: settings are read at start only (SIGUSR1 reopens the log file)");
    }
}

// Each connection holds a descriptor, and each stream one more upstream:
// the soft limit (often 1024) would cap them below CONNECTIONS.
// Says how many operator epochs were read, and each sensitivity that
// disagrees with the servers' calib, once.
void CheckOperatorXml(const CFdsnOperatorMetadata& meta, CFdsnGateway* pGateway)
{
    ReportLinef("[fdsnws] - %zu channel epoch(s) of operator StationXML", meta.Epochs().size());
    XferConfig cnf;
    if (FdsnReadsArchive(pGateway->Settings())) {
        ReportLine(
            "[fdsnws] - the archive is read without a server: the StationXML sensitivities are not checked "
            "against calib");
        return;
    }
    if (!pGateway->Upstreams().FetchConfig(&cnf)) {
        ReportLine(
            "[fdsnws] - no server answered: the StationXML sensitivities were not checked against calib");
        return;
    }
    for (const std::string& str : FdsnCheckSensitivities(meta, cnf, pGateway->Settings().strNetwork))
        ReportLine(str.c_str());
}

// Reads the operator's StationXML and connects to the file index, where the
// settings name them. Returns an empty string, else what failed.
std::string OpenMetadata(const CFdsnSettings& settings, const char* pszPath, CFdsnOperatorMetadata* pOperator,
                         void** phEnv, void** phIndex)
{
    if (!settings.strStationXmlDir.empty()) {
        std::string strErr = pOperator->Load(settings.strStationXmlDir);
        if (!strErr.empty()) return strErr;
    }
    if (settings.strDbDsn.empty() ||
        ConnectSharedDatabaseAs(settings.strDbDsn.c_str(), settings.strDbUid.c_str(),
                                settings.strDbPwd.c_str(), *phEnv, *phIndex))
        return "";
    return "Error: cannot connect to the file index, DSN " + settings.strDbDsn + " of " + pszPath + ": " +
           DatabaseOpenFailure();
}

}  // namespace

int main(int argc, char** argv)
{
    const char* pszPath = argc > 1 ? argv[1] : kFdsnDefaultSettingsPath;
    CFdsnSettings settings;
    std::string strErr = FdsnReadSettings(pszPath, &settings);
    CFdsnOperatorMetadata operatorXml;
    void* hEnv = nullptr;
    void* hIndex = nullptr;
    if (strErr.empty()) strErr = OpenMetadata(settings, pszPath, &operatorXml, &hEnv, &hIndex);
    if (!strErr.empty()) {
        std::fprintf(stderr, "%s\n", strErr.c_str());
        return 1;
    }
    sigset_t set = BlockStopSignals();
    util_RaiseDescriptorLimit();
    CFdsnGateway gateway(settings, hIndex, settings.strStationXmlDir.empty() ? nullptr : &operatorXml);
    if (!gateway.Start()) return 1;
    if (!settings.strStationXmlDir.empty()) CheckOperatorXml(operatorXml, &gateway);
    if (settings.bArchive && !FdsnReadsArchive(settings))
        ReportLine("[fdsnws] - [DATA] DIR is read only with a [DB] section: dataselect asks the servers");
    std::string strSource = FdsnReadsArchive(settings)
                                ? "the archive in \"" + settings.strDataDir + "\""
                                : std::to_string(settings.arUpstreams.size()) + " upstream server(s)";
    ReportLinef("[fdsnws] - listening on port %d, %s, network %s, file index %s", settings.nPort,
                strSource.c_str(), settings.strNetwork.c_str(),
                hIndex != nullptr ? settings.strDbDsn.c_str() : "none");
    ReportLinef("[fdsnws] - stopping on signal %d", WaitForStop(set));
    // Workers still waiting on a server use the gateway and the index to
    // the end: the process ends around them, destroying nothing.
    if (!gateway.Stop()) std::_Exit(0);
    // The file index's connection is left to the exit, as the server leaves
    // its own: freeing the ODBC environment unloads the driver manager's
    // setup library, and the settings it keeps would be lost memory.
    return 0;
}
