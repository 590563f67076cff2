/*
 * Sets up one server under test and fills its data files. The constructor makes a db folder inside
 * the server process's directory, creates the test database there and hands that database's
 * environment to the process. WriteSamples encodes values with the helpers below and writes them
 * under data/. Start writes the settings, pointing at that data folder unless another is given,
 * and then launches the binary. Int32Sha256 hashes samples as little-endian int32 bytes.
 */
#include "tests/server/ServerWorld.h"

#include <sys/stat.h>

#include <cstring>

#include "fixtures/db/Sha256.h"

namespace {

void PutLittle(std::string* pOut, uint32_t v, int nBytes)
{
    // Low byte first: each shift drops the bytes already written and the char cast keeps the next
    // one, so 0x01020304 in 4 bytes gives 04 03 02 01.
    for (int i = 0; i < nBytes; i++) pOut->push_back(static_cast<char>(v >> (8 * i)));
}

void PutBig(std::string* pOut, uint32_t v, int nBytes)
{
    // High byte first: 0x01020304 in 4 bytes gives 01 02 03 04.
    for (int i = nBytes - 1; i >= 0; i--) pOut->push_back(static_cast<char>(v >> (8 * i)));
}

void PutSample(std::string* pOut, int nDataType, double dValue)
{
    switch (nDataType) {
        case 0:
            // The value goes through int32 before its low byte is kept, so -1 is written as FF.
            PutLittle(pOut, static_cast<uint32_t>(static_cast<int32_t>(dValue)), 1);
            break;
        case 1:
            PutLittle(pOut, static_cast<uint32_t>(static_cast<int32_t>(dValue)), 2);
            break;
        case 2:
            PutLittle(pOut, static_cast<uint32_t>(static_cast<int32_t>(dValue)), 4);
            break;
        case 5:
            PutLittle(pOut, static_cast<uint32_t>(dValue), 2);
            break;
        case 6:
            PutBig(pOut, static_cast<uint32_t>(static_cast<int32_t>(dValue)), 4);
            break;
        case 3: {
            float f = static_cast<float>(dValue);
            uint32_t u;
            // The float's bits are copied whole and then written little-endian like an integer
            // word.
            memcpy(&u, &f, sizeof u);
            PutLittle(pOut, u, 4);
            break;
        }
        default:
            // Any datatype outside 0, 1, 2, 3, 5 and 6, such as 4, ends the write with this
            // exception.
            throw std::runtime_error("no such encoding");
    }
}

}  // namespace

CServerWorld::CServerWorld(DbEngine engine, const std::string& sBinary) : srv(sBinary)
{
    std::string sDbDir = srv.Dir() + "/db";
    mkdir(sDbDir.c_str(), 0777);
    // The database is built inside the db folder made just above, so the folder comes first.
    pDb.reset(new CTestDb(engine, sDbDir));
    srv.SetEnvironment(pDb->Environment());
}

void CServerWorld::WriteSamples(const std::string& sRelPath, int nHeader, int nDataType,
                                const std::vector<double>& arValues)
{
    std::string sBytes(static_cast<size_t>(nHeader), '\0');
    for (double d : arValues) PutSample(&sBytes, nDataType, d);
    // The path sits under data/, the folder that DataDir() names and that Start passes on by
    // default.
    srv.WriteFile("data/" + sRelPath, sBytes);
}

bool CServerWorld::Start(const std::string& sStations, const std::string& sDataDir)
{
    srv.WriteSettings(sStations, pDb->IniSection(), sDataDir.empty() ? DataDir() : sDataDir);
    return srv.Start();
}

std::string Int32Sha256(const std::vector<int32_t>& arSamples)
{
    std::string sBytes;
    for (int32_t v : arSamples) PutLittle(&sBytes, static_cast<uint32_t>(v), 4);
    return Sha256Hex(sBytes.data(), sBytes.size());
}
