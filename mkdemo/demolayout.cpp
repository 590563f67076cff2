// Sample files are little-endian unless the code says otherwise; each
// encoding is written byte by byte so the files are the same on any host.
#include "mkdemo/demolayout.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/ByteOrder.h"
#include "mkdemo/synth.h"
#include "store/DataFile.h"

namespace {

// Both are shares of dSeconds. With the default 6 hours (21600 s), the quake falls 7992 s after
// dTStart.
const double kQuakeAfterS = 0.37;   // the quake comes this share into the data
const double kGapAfterS = 0.61;     // the gap opens this share into the data
const double kMicroCounts = 300.0;  // background amplitudes before the gain
const double kNoiseCounts = 60.0;
const double kPCounts = 2500.0;
const double kSCounts = 9000.0;
// Added before clipping and never taken off again by DecodeOne, so decoded kUInt16 counts lie
// around 30000.
const double kU16Offset = 30000.0;  // the unsigned channel sits around this value
// Zero bytes written in front of the samples of the one channel that asks for them (RRA HHZ).
const int kHeaderBytes = 512;

DemoChannel Chan(const char* psz, double dSpS, int nType, double dGain, int nHeader = 0, bool bGap = false)
{
    // The calibration follows from the gain and the rate. HHZ with gain 100 gets calib 2.0 and
    // calper 1 s; LHZ at 1 sps with gain 10 gets calib 1.1 and calper 20 s.
    return DemoChannel{psz, dSpS, nType, dGain, nHeader, bGap, 1.0 + dGain / 100.0, dSpS > 1 ? 1.0 : 20.0};
}

double Clip(double d, double dLo, double dHi)
{
    return d < dLo ? dLo : (d > dHi ? dHi : d);
}

unsigned char* Bytes(char* p)
{
    return reinterpret_cast<unsigned char*>(p);
}

const unsigned char* Bytes(const char* p)
{
    return reinterpret_cast<const unsigned char*>(p);
}

void EncodeOne(double d, int nDataType, char* p)
{
    // Every encoding stores whole counts, the float one included.
    double r = std::round(d);
    switch (nDataType) {
        case kInt16:
            // Clipped to ±32767, so -32768 is never written. The int16 to uint16 cast keeps the
            // two's-complement bits that GetLE and the int16 cast in DecodeOne read back.
            PutLE(Bytes(p), static_cast<uint16_t>(static_cast<int16_t>(Clip(r, -32767, 32767))), 2);
            break;
        case kUInt16:
            PutLE(Bytes(p), static_cast<uint16_t>(Clip(r + kU16Offset, 0, 65535)), 2);
            break;
        case kFloat32:
            PutLE(Bytes(p), FloatBits(static_cast<float>(r)), 4);
            break;
        case kInt32BE:
            // The one big-endian encoding; every other one goes through PutLE.
            PutBE(Bytes(p), static_cast<uint32_t>(static_cast<int32_t>(r)), 4);
            break;
        default:
            // kInt32, and any type not listed above, is written as a little-endian int32.
            PutLE(Bytes(p), static_cast<uint32_t>(static_cast<int32_t>(r)), 4);
            break;
    }
}

int32_t DecodeOne(const char* p, int nDataType)
{
    switch (nDataType) {
        case kInt16:
            // The cast back to int16_t restores the sign of the 16 stored bits.
            return static_cast<int16_t>(GetLE(Bytes(p), 2));
        case kUInt16:
            return static_cast<int32_t>(GetLE(Bytes(p), 2));
        case kFloat32:
            // The stored float holds a whole value, so converting it to int32 returns that count.
            return static_cast<int32_t>(BitsFloat(GetLE(Bytes(p), 4)));
        case kInt32BE:
            return static_cast<int32_t>(GetBE(Bytes(p), 4));
        default:
            return static_cast<int32_t>(GetLE(Bytes(p), 4));
    }
}

const char* Extension(int nDataType)
{
    switch (nDataType) {
        case kInt16:
            return "i16";
        case kFloat32:
            return "f32";
        case kUInt16:
            return "u16";
        case kInt32BE:
            return "i32be";
        default:
            return "i32";
    }
}

void MakeDir(const std::string& str)
{
    if (mkdir(str.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create folder " + str + ": " + std::strerror(errno));
}

void WriteFile(const std::string& strPath, const std::vector<char>& ar)
{
    std::FILE* f = std::fopen(strPath.c_str(), "wb");
    bool bOk = f != nullptr && std::fwrite(ar.data(), 1, ar.size(), f) == ar.size();
    if (f != nullptr && std::fclose(f) != 0) bOk = false;
    if (!bOk) throw std::runtime_error("cannot write " + strPath);
}

SynthChannel SynthFor(const DemoStation& sta, const DemoChannel& chn, double dTStart, double dSeconds,
                      uint32_t uSeed)
{
    // Only the last letter decides whether a channel is vertical: P is stronger there (1.0 against
    // 0.4) and S weaker (0.6 against 1.0). S also falls off by 60/(60+km). For RRA HHZ (118 km,
    // gain 100), P is 250000 counts and S is about 182022.
    bool bVertical = chn.strChan.back() == 'Z';
    SynthQuake q{dTStart + kQuakeAfterS * dSeconds, sta.dDistKm,
                 kPCounts * (bVertical ? 1.0 : 0.4) * chn.dGain,
                 kSCounts * (bVertical ? 0.6 : 1.0) * chn.dGain * 60.0 / (60.0 + sta.dDistKm)};
    return SynthChannel{chn.dSpS, dTStart, kMicroCounts * chn.dGain, kNoiseCounts * chn.dGain, uSeed, q};
}

// One channel: its file and one run, or two runs around the gap.
void WriteChannel(const std::string& strDataDir, const DemoStation& sta, const DemoChannel& chn,
                  double dTStart, double dSeconds, uint32_t uSeed, std::vector<DemoRun>* pRuns)
{
    // Example: RRD EHZ over 6 hours at 100 sps gives n = 2160000, nCut = 1317600 and nSkip = 9000,
    // which leaves 2151000 samples in the file.
    std::size_t n = static_cast<std::size_t>(std::llround(dSeconds * chn.dSpS));
    std::vector<double> ar = Synthesize(SynthFor(sta, chn, dTStart, dSeconds, uSeed), n);
    std::size_t nCut = chn.bGap ? static_cast<std::size_t>(kGapAfterS * n) : n;
    std::size_t nSkip = chn.bGap ? static_cast<std::size_t>(std::llround(kDemoGapS * chn.dSpS)) : 0;
    std::vector<double> arKept(ar.begin(), ar.begin() + nCut);
    // If the gap reaches past the end of the data, only the part before it is kept, and there is a
    // single run.
    if (nCut + nSkip < n) arKept.insert(arKept.end(), ar.begin() + nCut + nSkip, ar.end());
    std::string strRel = sta.strSta + "/" + sta.strSta + "." + chn.strChan + "." + Extension(chn.nDataType);
    // The file is nHeader zero bytes followed directly by the encoded samples.
    std::vector<char> arFile(chn.nHeader, 0);
    std::vector<char> arData = DemoEncode(arKept, chn.nDataType);
    arFile.insert(arFile.end(), arData.begin(), arData.end());
    MakeDir(strDataDir + "/" + sta.strSta);
    WriteFile(strDataDir + "/" + strRel, arFile);
    int w = DemoSampleBytes(chn.nDataType);
    auto run = [&](double dT, std::size_t nFirst, std::size_t nCount) {
        // The skipped samples are never stored, so the second run begins in the file right after
        // the first: its foff is nHeader plus nCut samples of w bytes.
        pRuns->push_back(DemoRun{sta.strSta, chn.strChan, dT, chn.dSpS, nCount / chn.dSpS, chn.nDataType,
                                 static_cast<long>(chn.nHeader + nFirst * w), strRel, chn.dCalib, chn.dCalper,
                                 nCount});
    };
    run(dTStart, 0, nCut);
    // Its start time jumps over the gap. In the RRD example that is (1317600 + 9000) / 100 = 13266
    // s after dTStart, and the run holds 842400 samples.
    if (arKept.size() > nCut) run(dTStart + (nCut + nSkip) / chn.dSpS, nCut, arKept.size() - nCut);
}

}  // namespace

std::vector<DemoStation> DemoStations()
{
    return {
        {"RRA",
         46.9511,
         7.4386,
         560.0,
         118.0,
         {Chan("HHZ", 100, kInt32, 100.0, kHeaderBytes), Chan("HHN", 100, kInt32BE, 100.0),
          Chan("HHE", 100, kFloat32, 100.0), Chan("LHZ", 1, kInt32, 10.0)}},
        {"RRB",
         47.3769,
         8.5417,
         408.0,
         186.0,
         {Chan("BHZ", 40, kInt16, 1.0), Chan("BHN", 40, kUInt16, 1.0), Chan("BHE", 40, kInt32BE, 20.0)}},
        {"RRC",
         46.2044,
         6.1432,
         375.0,
         262.0,
         {Chan("BHZ", 20, kFloat32, 4.0), Chan("BHN", 20, kInt16, 1.0), Chan("LHZ", 1, kInt16, 1.0)}},
        {"RRD", 45.8150, 9.0830, 1210.0, 84.0, {Chan("EHZ", 100, kInt16, 1.0, 0, true)}},
    };
}

std::vector<DemoStation> ManyStations(int nMany)
{
    std::vector<DemoStation> ar;
    for (int i = 0; i < nMany; ++i) {
        // The first letter is 'P' plus the tens digit and the second is the ones digit: 0 gives
        // "P0", 23 gives "R3", and 63 gives "V3".
        std::string strName = {static_cast<char>('P' + i / 10 % 10), static_cast<char>('0' + i % 10)};
        ar.push_back(DemoStation{
            strName,
            40.0 + i * 0.1,
            5.0 + i * 0.1,
            100.0 + i,
            50.0 + 5.0 * i,
            {Chan("BHZ", 20, kInt32, 10.0), Chan("BHN", 20, kInt32, 10.0), Chan("BHE", 20, kInt32, 10.0)}});
    }
    return ar;
}

int DemoSampleBytes(int nDataType)
{
    // kInt16 and kUInt16 take 2 bytes; every other encoding takes 4.
    return nDataType == kInt16 || nDataType == kUInt16 ? 2 : 4;
}

std::vector<char> DemoEncode(const std::vector<double>& arCounts, int nDataType)
{
    int w = DemoSampleBytes(nDataType);
    // Sized once for all samples, and each EncodeOne writes its own w bytes in place.
    std::vector<char> ar(arCounts.size() * w);
    for (std::size_t k = 0; k < arCounts.size(); ++k) EncodeOne(arCounts[k], nDataType, ar.data() + k * w);
    return ar;
}

std::vector<int32_t> DemoDecode(const char* p, std::size_t n, int nDataType)
{
    int w = DemoSampleBytes(nDataType);
    std::vector<int32_t> ar(n);
    for (std::size_t k = 0; k < n; ++k) ar[k] = DecodeOne(p + k * w, nDataType);
    return ar;
}

std::vector<DemoRun> WriteDemoData(const std::string& strDataDir, const std::vector<DemoStation>& arStas,
                                   double dTStart, double dSeconds)
{
    MakeDir(strDataDir);
    std::vector<DemoRun> arRuns;
    // Each channel, across all stations in order, gets its own seed, counting up from 1.
    uint32_t uSeed = 1;
    for (const DemoStation& sta : arStas)
        for (const DemoChannel& chn : sta.arChans)
            WriteChannel(strDataDir, sta, chn, dTStart, dSeconds, uSeed++, &arRuns);
    return arRuns;
}

std::string DemoSql(const std::vector<DemoStation>& arStas, const std::vector<DemoRun>& arRuns)
{
    // All rows are wrapped in a single BEGIN/COMMIT, so loading the file adds either every row or
    // none of them.
    std::string str = "BEGIN;\n";
    char sz[1024];
    for (const DemoStation& sta : arStas) {
        std::snprintf(sz, sizeof(sz),
                      "INSERT INTO site (sta, lat, lon, elev) VALUES ('%s', %.6f, %.6f, %.1f);\n",
                      sta.strSta.c_str(), sta.dLat, sta.dLon, sta.dElev);
        str += sz;
        for (const DemoChannel& chn : sta.arChans) {
            std::snprintf(sz, sizeof(sz),
                          "INSERT INTO sitechan (sta, chan, sps) VALUES ('%s', '%s', %.6f);\n",
                          sta.strSta.c_str(), chn.strChan.c_str(), chn.dSpS);
            str += sz;
        }
    }
    for (const DemoRun& r : arRuns) {
        std::snprintf(
            sz, sizeof(sz),
            "INSERT INTO filelist (sta, ch, tbegin, tqty, sps, datatype, foff, cpath, calib, calper) "
            "VALUES ('%s', '%s', %.6f, %.6f, %.6f, %d, %ld, '%s', %.6f, %.6f);\n",
            r.strSta.c_str(), r.strChan.c_str(), r.dTBegin, r.dTQty, r.dSpS, r.nDataType, r.nFoff,
            r.strPath.c_str(), r.dCalib, r.dCalper);
        str += sz;
    }
    return str + "COMMIT;\n";
}
