// What every end-to-end test of the gateway shares: the real server on a
// demo data set with its file index, the real gateway process in front of
// it, and reading what they leave in files.
#ifndef RR_TESTS_FDSNWS_GATEWAYPAIR_H
#define RR_TESTS_FDSNWS_GATEWAYPAIR_H

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/db/TestDb.h"
#include "mkdemo/demolayout.h"
#include "tests/support/ToolRun.h"
#include "tests/support/server/ServerProcess.h"

const int kPairCommandTimeoutS = 120;  // bound on every external command

// Runs a shell command within kPairCommandTimeoutS; its exit status, or -1.
inline int BoundedShell(const std::string& strCmd)
{
    int n =
        std::system(("timeout " + std::to_string(kPairCommandTimeoutS) + " sh -c '" + strCmd + "'").c_str());
    return WIFEXITED(n) ? WEXITSTATUS(n) : -1;
}

// The lines of str, without their line feeds.
inline std::vector<std::string> Lines(const std::string& str)
{
    std::vector<std::string> ar;
    std::istringstream in(str);
    for (std::string strLine; std::getline(in, strLine);) ar.push_back(strLine);
    return ar;
}

// str cut at each c.
inline std::vector<std::string> Split(const std::string& str, char c)
{
    std::vector<std::string> ar;
    std::size_t nStart = 0;
    for (std::size_t n; (n = str.find(c, nStart)) != std::string::npos; nStart = n + 1)
        ar.push_back(str.substr(nStart, n - nStart));
    ar.push_back(str.substr(nStart));
    return ar;
}

const int kGatewayListenMs = 60000;  // bound on a gateway's start; never a measured figure

// Writes demo data of dSeconds from dStart into the server's folder, indexes
// it in pDatabase and starts the server on strStations, with the further
// server settings strListen; true when it listens.
inline bool StartDemoPair(CServerProcess* pServer, CTestDb* pDatabase, double dStart, double dSeconds,
                          const std::string& strStations, const std::string& strListen)
{
    std::vector<DemoStation> arStas = DemoStations();
    std::vector<DemoRun> arRuns = WriteDemoData(pServer->Dir() + "/data", arStas, dStart, dSeconds);
    for (const DemoStation& sta : arStas) {
        pDatabase->AddSite(sta.strSta, sta.dLat, sta.dLon, sta.dElev);
        for (const DemoChannel& chn : sta.arChans) pDatabase->AddSiteChan(sta.strSta, chn.strChan, chn.dSpS);
    }
    for (const DemoRun& r : arRuns)
        pDatabase->AddFile({r.strSta, r.strChan, r.dTBegin, r.dSpS, r.dTQty, r.nDataType,
                            static_cast<int>(r.nFoff), r.strPath, r.dCalib, r.dCalper});
    pServer->WriteSettings(strStations, strListen + pDatabase->IniSection(), pServer->Dir() + "/data", 0);
    pServer->SetEnvironment(pDatabase->Environment());
    return pServer->Start();
}

// A gateway process in a folder of its own, not started yet.
inline CServerProcess* NewGatewayProcess()
{
    return new CServerProcess(std::string(RR_BINARY_DIR) + "/rurerorov-fdsnws");
}

// Writes the gateway's settings ([FDSNWS] with its PORT, then the lines
// strKeys, then the [DB] section of pIndex when given), starts it and waits
// for its line that it listens: the port listens before the daemon's threads
// are all started, and the line comes once they are, so thread counts taken
// after it hold. False when it does not say so.
inline bool StartGatewayProcess(CServerProcess* pGateway, const std::string& strKeys,
                                const CTestDb* pIndex = nullptr)
{
    pGateway->WriteFile("rurerorov-fdsnws.ini", "[FDSNWS]\nPORT=" + std::to_string(pGateway->Port()) + "\n" +
                                                    strKeys +
                                                    (pIndex != nullptr ? pIndex->IniSection() : ""));
    if (pIndex != nullptr) pGateway->SetEnvironment(pIndex->Environment());
    return pGateway->Start() && pGateway->WaitForStdout("listening on port", 1, kGatewayListenMs);
}

#endif
