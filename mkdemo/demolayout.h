// The demo's stations, channels and data files: what rurerorov-mkdemo
// writes and what the CLI tests and benchmarks read back.
//
// Thread-safety: plain functions on the caller's values; any thread.
#ifndef RR_MKDEMO_DEMOLAYOUT_H
#define RR_MKDEMO_DEMOLAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DemoChannel {
    std::string strChan;
    double dSpS;     // samples per second
    int nDataType;   // sample encoding (DataType of store/DataFile.h)
    double dGain;    // counts per unit of the synthetic signal
    int nHeader;     // zero bytes in front of the samples in the file
    bool bGap;       // the run is split by a gap of kDemoGapS seconds
    double dCalib;   // nm per count
    double dCalper;  // seconds
};

struct DemoStation {
    std::string strSta;
    double dLat;     // degrees
    double dLon;     // degrees
    double dElev;    // metres
    double dDistKm;  // distance to the demo earthquake
    std::vector<DemoChannel> arChans;
};

// One row of filelist.
struct DemoRun {
    std::string strSta, strChan;
    double dTBegin;  // epoch seconds UTC of the first sample
    double dSpS;     // samples per second
    double dTQty;    // seconds: samples / dSpS
    int nDataType;
    long nFoff;           // byte offset of the first sample
    std::string strPath;  // relative to the data directory
    double dCalib, dCalper;
    std::size_t nSamples;
};

const double kDemoGapS = 90.0;  // length of the gap in the gapped channel

// The four demo stations (1, 20, 40 and 100 sps; every encoding; one gap).
std::vector<DemoStation> DemoStations();
// nMany stations of three 20-sps int32 channels with two-letter names, short
// enough that 64 of them fit the one-line STATIONS setting.
std::vector<DemoStation> ManyStations(int nMany);

// Bytes of one sample of the encoding.
int DemoSampleBytes(int nDataType);
// Encodes counts (rounded, clipped to the encoding's range) as the file holds them.
std::vector<char> DemoEncode(const std::vector<double>& arCounts, int nDataType);
// Reads n stored samples back as whole counts (for checking what a server sends).
std::vector<int32_t> DemoDecode(const char* p, std::size_t n, int nDataType);

// Writes every channel's data file under strDataDir and returns the runs.
// dSeconds of data from dTStart on. Throws std::runtime_error when a file
// cannot be written.
std::vector<DemoRun> WriteDemoData(const std::string& strDataDir, const std::vector<DemoStation>& arStas,
                                   double dTStart, double dSeconds);

// SQL that fills site, sitechan and filelist, in one transaction.
std::string DemoSql(const std::vector<DemoStation>& arStas, const std::vector<DemoRun>& arRuns);

#endif
