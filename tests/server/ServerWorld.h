// One server under test: its database (a real SQLite or PostgreSQL one),
// its data files and the running binary, with helpers to fill the first
// two and ask the third.
#ifndef RR_TESTS_SERVER_SERVERWORLD_H
#define RR_TESTS_SERVER_SERVERWORLD_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/xferclient.h"
#include "fixtures/db/TestDb.h"
#include "tests/support/server/ServerProcess.h"

// Used by one test thread; clients may be run from several threads.
class CServerWorld {
   public:
    // sBinary: the server program to run (the build's own by default).
    explicit CServerWorld(DbEngine engine, const std::string& sBinary = CServerProcess::DefaultBinary());

    // Writes nHeader zero bytes and then the samples, encoded as datatype
    // (0 int8, 1 int16 LE, 2 int32 LE, 3 float LE, 5 uint16 LE, 6 int32 BE),
    // to sRelPath below the data folder.
    void WriteSamples(const std::string& sRelPath, int nHeader, int nDataType,
                      const std::vector<double>& arValues);

    // Writes the settings files and starts the server; false when it exited.
    bool Start(const std::string& sStations, const std::string& sDataDir = "");

    std::string DataDir() const { return srv.Dir() + "/data"; }
    XferConfig Config() const { return XferFetchConfig("127.0.0.1", srv.Port(), kClientTimeoutMs); }
    XferWaveReply Fetch(const std::vector<XferWantStation>& arWant) const
    {
        return XferFetchWaveforms("127.0.0.1", srv.Port(), arWant, kClientTimeoutMs);
    }

    // Lines of a connection that the server has printed so far.
    int Count(const std::string& sNeedle) const { return CountOf(srv.Stdout(), sNeedle); }

    static const int kClientTimeoutMs = 30000;

    CServerProcess srv;
    std::unique_ptr<CTestDb> pDb;
};

// Samples of one block as the client received them, as int32 LE bytes.
std::string Int32Sha256(const std::vector<int32_t>& arSamples);

#endif
