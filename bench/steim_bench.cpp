// Steim frames decoded and coded, ours (formats/steim.h) beside libmseed's
// own, side by side in one run. Items are samples, so the figures read as
// samples per second on one core (the thread's processor time).
//
// The frames are made by libmseed's coder, record by record as its packer
// makes them (each record's data area of 448 or 4032 bytes, for 512- and
// 4096-byte records, continuing from the record before), from two sources:
// every run of the shared real recordings (../shared/data/real, 9.8 M
// samples; skipped when absent) and a synthetic channel-day (20 sps,
// 1,728,000 samples of microseism-like swell and noise). Decoding reads
// records' frames in turn into one buffer; coding packs the samples into
// records the same way. Each is timed on data in the cache ("cached") and
// streamed from memory ("streamed", where this machine's memory, about
// 1-3 GB/s to one core, bounds the faster paths). Paths: "ours" as the
// programs run it (AVX2 where the processor has it), "ours-plain" the path
// without it, and "libmseed" (msr_decode_steim1/2, msr_encode_steim2 of
// libmseed 2.19). "Records" reads whole Steim-2 records as the server does
// in place: the header by libmseed, then the samples through the record
// reader (ours) or by libmseed's msr_unpack (as before).
#include <benchmark/benchmark.h>
#include <libmseed.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fixtures/realdata/Manifest.h"
#include "formats/mseedrecord.h"
#include "formats/steim.h"

extern "C" {
int msr_decode_steim1(int32_t* input, int inputlength, int samplecount, int32_t* output, int outputlength,
                      char* srcname, int swapflag);
int msr_decode_steim2(int32_t* input, int inputlength, int samplecount, int32_t* output, int outputlength,
                      char* srcname, int swapflag);
int msr_encode_steim1(int32_t* input, int samplecount, int32_t* output, int outputlength, int32_t diff0,
                      int swapflag);
int msr_encode_steim2(int32_t* input, int samplecount, int32_t* output, int outputlength, int32_t diff0,
                      char* srcname, int swapflag);
}

namespace {

const int kHeaderBytes = 64;  // where libmseed's packer starts a record's frames
const int kSwapToBig = 1;     // libmseed's swapflag for big-endian frames on this little-endian host
const int kDaySamples = 20 * 86400;

// One source's samples cut into records' frames.
struct Frames {
    std::vector<unsigned char> arBytes;  // data areas back to back
    std::vector<int> arCounts;           // samples of each
    int nAreaBytes = 0;
};

struct Source {
    std::string strLabel;
    std::vector<std::vector<int32_t>> arRuns;  // each coded from a cold start
    int64_t nSamples = 0;
};

const Source& Real()
{
    static Source s = [] {
        Source r;
        r.strLabel = "real recordings";
        for (const RealRun& run : ReadRealManifest(RR_REAL_DATA)) {
            r.arRuns.push_back(ReadRealSamples(RR_REAL_DATA, run));
            r.nSamples += static_cast<int64_t>(r.arRuns.back().size());
        }
        return r;
    }();
    return s;
}

const Source& Day()
{
    static Source s = [] {
        Source r;
        r.strLabel = "synthetic channel-day";
        std::vector<int32_t> ar(kDaySamples);
        uint32_t nSeed = 12345;
        for (int i = 0; i < kDaySamples; i++) {
            nSeed = nSeed * 1664525u + 1013904223u;
            double t = i / 20.0;
            ar[i] =
                static_cast<int32_t>(800 * std::sin(t * 2 * M_PI / 6) + 300 * std::sin(t * 2 * M_PI / 17)) +
                static_cast<int32_t>(nSeed >> 26) - 32;
        }
        r.arRuns.push_back(ar);
        r.nSamples = kDaySamples;
        return r;
    }();
    return s;
}

// The difference from a to b, wrapping as the coders' do.
int32_t Step(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a));
}

void AddRun(std::vector<int32_t> ar, int nVersion, Frames* pF)
{
    std::vector<int32_t> arArea(pF->nAreaBytes / 4);
    char szSrc[] = "bench";
    for (size_t nDone = 0; nDone < ar.size();) {
        int32_t nDiff0 = nDone > 0 ? Step(ar[nDone - 1], ar[nDone]) : 0;
        int nLeft = static_cast<int>(ar.size() - nDone);
        int n = nVersion == 1 ? msr_encode_steim1(ar.data() + nDone, nLeft, arArea.data(), pF->nAreaBytes,
                                                  nDiff0, kSwapToBig)
                              : msr_encode_steim2(ar.data() + nDone, nLeft, arArea.data(), pF->nAreaBytes,
                                                  nDiff0, szSrc, kSwapToBig);
        if (n <= 0) break;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(arArea.data());
        pF->arBytes.insert(pF->arBytes.end(), p, p + pF->nAreaBytes);
        pF->arCounts.push_back(n);
        nDone += n;
    }
}

const Frames& FramesOf(const Source& s, int nVersion, int nRecLen)
{
    static std::vector<std::pair<std::string, Frames>> arMade;
    std::string strKey = s.strLabel + std::to_string(nVersion) + "/" + std::to_string(nRecLen);
    for (auto& m : arMade)
        if (m.first == strKey) return m.second;
    Frames f;
    f.nAreaBytes = nRecLen - kHeaderBytes;
    for (const std::vector<int32_t>& ar : s.arRuns) AddRun(ar, nVersion, &f);
    arMade.emplace_back(strKey, std::move(f));
    return arMade.back().second;
}

enum Path { kOurs, kOursPlain, kLibmseed };

int DecodeOne(Path e, int nVersion, const unsigned char* p, int nBytes, int n, int32_t* pOut)
{
    char szSrc[] = "bench";
    switch (e) {
        case kOurs:
            return SteimDecode(nVersion, p, nBytes, n, pOut, true).nSamples;
        case kOursPlain:
            return SteimDecodePortable(nVersion, p, nBytes, n, pOut, true).nSamples;
        default:
            int32_t* pIn = reinterpret_cast<int32_t*>(const_cast<unsigned char*>(p));
            return nVersion == 1 ? msr_decode_steim1(pIn, nBytes, n, pOut, n * 4, szSrc, kSwapToBig)
                                 : msr_decode_steim2(pIn, nBytes, n, pOut, n * 4, szSrc, kSwapToBig);
    }
}

// Work is timed slice by slice: a slice of about kSliceBytes of frames
// (decoding) or kSliceSamples samples (coding). "cached" times a slice's
// second pass, after a first one brought it into the cache, as when the
// frames were just read or the samples just made; "streamed" times one
// pass over everything, the input coming from memory.
const int kSliceBytes = 32768;
const int kSliceSamples = 8192;
enum Mode { kCached, kStreamed };

// The thread's own processor time, not the wall clock's: the machine is
// shared, and a pass that waits for the processor is not slower for it.
double ThreadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class Fn>
double Timed(Mode eMode, Fn fn)
{
    if (eMode == kCached) fn();
    double d0 = ThreadSeconds();
    fn();
    return ThreadSeconds() - d0;
}

void Decode(benchmark::State& state, const Source* pS, int nVersion, int nRecLen, Path e, Mode eMode)
{
    if (pS->nSamples == 0) {
        state.SkipWithError("no real recordings (../shared is absent)");
        return;
    }
    const Frames& f = FramesOf(*pS, nVersion, nRecLen);
    size_t nPerSlice = std::max(1, kSliceBytes / f.nAreaBytes);
    std::vector<int32_t> arOut(nPerSlice * (f.nAreaBytes / 4 * 7) + kSteimDecodeSlack);
    int64_t nSamples = 0;
    for (auto _ : state) {
        double dSeconds = 0;
        for (size_t r0 = 0; r0 < f.arCounts.size(); r0 += nPerSlice) {
            size_t r1 = std::min(f.arCounts.size(), r0 + nPerSlice);
            dSeconds += Timed(eMode, [&] {
                int32_t* pOut = arOut.data();
                for (size_t r = r0; r < r1; r++)
                    pOut += DecodeOne(e, nVersion, f.arBytes.data() + r * f.nAreaBytes, f.nAreaBytes,
                                      f.arCounts[r], pOut);
                benchmark::DoNotOptimize(arOut.data());
            });
            for (size_t r = r0; r < r1; r++) nSamples += f.arCounts[r];
        }
        state.SetIterationTime(dSeconds);
    }
    state.SetItemsProcessed(nSamples);
    state.counters["bytes_per_sample"] =
        static_cast<double>(f.arBytes.size()) / static_cast<double>(pS->nSamples);
}

// Codes n samples into records' data areas as libmseed's packer does.
void CodeSlice(Path e, int32_t* pIn, int n, int32_t nDiff0, int32_t* pArea, int nArea)
{
    char szSrc[] = "bench";
    unsigned char* pBytes = reinterpret_cast<unsigned char*>(pArea);
    for (int nDone = 0; nDone < n;) {
        int32_t d0 = nDone > 0 ? Step(pIn[nDone - 1], pIn[nDone]) : nDiff0;
        int nGot = e == kLibmseed
                       ? msr_encode_steim2(pIn + nDone, n - nDone, pArea, nArea, d0, szSrc, kSwapToBig)
                   : e == kOurs ? SteimEncode2(pIn + nDone, n - nDone, d0, pBytes, nArea, true)
                                : SteimEncode2Portable(pIn + nDone, n - nDone, d0, pBytes, nArea, true);
        benchmark::DoNotOptimize(pArea);
        if (nGot <= 0) break;
        nDone += nGot;
    }
}

void Encode(benchmark::State& state, const Source* pS, int nRecLen, Path e, Mode eMode)
{
    if (pS->nSamples == 0) {
        state.SkipWithError("no real recordings (../shared is absent)");
        return;
    }
    int nArea = nRecLen - kHeaderBytes;
    std::vector<int32_t> arArea(nArea / 4);
    std::vector<std::vector<int32_t>> arRuns = pS->arRuns;  // libmseed's coder takes its input as not const
    for (auto _ : state) {
        double dSeconds = 0;
        for (std::vector<int32_t>& ar : arRuns) {
            for (size_t n0 = 0; n0 < ar.size(); n0 += kSliceSamples) {
                int n = static_cast<int>(std::min(ar.size() - n0, static_cast<size_t>(kSliceSamples)));
                int32_t nDiff0 = n0 > 0 ? Step(ar[n0 - 1], ar[n0]) : 0;
                dSeconds +=
                    Timed(eMode, [&] { CodeSlice(e, ar.data() + n0, n, nDiff0, arArea.data(), nArea); });
            }
        }
        state.SetIterationTime(dSeconds);
    }
    state.SetItemsProcessed(state.iterations() * pS->nSamples);
}

const char* PathName(Path e)
{
    return e == kOurs ? "ours" : e == kOursPlain ? "ours-plain" : "libmseed";
}

// Whole Steim-2 records of a source as libmseed's packer writes them, back
// to back, with the zeroed bytes the record reader wants after the last.
const std::string& RecordsOf(const Source& s, int nRecLen)
{
    static std::vector<std::pair<std::string, std::string>> arMade;
    std::string strKey = s.strLabel + "/" + std::to_string(nRecLen);
    for (auto& m : arMade)
        if (m.first == strKey) return m.second;
    std::string str;
    for (const std::vector<int32_t>& ar : s.arRuns) {
        MSRecord* p = msr_init(nullptr);
        std::strcpy(p->network, "XX");
        std::strcpy(p->station, "BENCH");
        std::strcpy(p->channel, "BHZ");
        p->starttime = ms_time2hptime(2021, 1, 0, 0, 0, 0);
        p->samprate = 20;
        p->reclen = nRecLen;
        p->encoding = DE_STEIM2;
        p->byteorder = 1;
        std::vector<int32_t> arCopy(ar);
        p->datasamples = arCopy.data();
        p->numsamples = static_cast<int64_t>(arCopy.size());
        p->sampletype = 'i';
        int64_t nPacked = 0;
        msr_pack(
            p, [](char* pRec, int nLen, void* pOut) { static_cast<std::string*>(pOut)->append(pRec, nLen); },
            &str, &nPacked, 1, 0);
        p->datasamples = nullptr;
        msr_free(&p);
    }
    str.append(kMseedUnpackSlack, '\0');
    arMade.emplace_back(strKey, std::move(str));
    return arMade.back().second;
}

// Records read as the server reads them in place: the header (libmseed),
// then the samples, through the record reader (ours for Steim frames) or
// through libmseed alone as before.
void Records(benchmark::State& state, const Source* pS, int nRecLen, Path e)
{
    if (pS->nSamples == 0) {
        state.SkipWithError("no real recordings (../shared is absent)");
        return;
    }
    MseedCatchLibMessages();
    std::string strRecords = RecordsOf(*pS, nRecLen);
    size_t nRecords = (strRecords.size() - kMseedUnpackSlack) / nRecLen;
    size_t nPerSlice = std::max(1, kSliceBytes / nRecLen);
    MSRecord* pMsr = nullptr;
    for (auto _ : state) {
        double dSeconds = 0;
        for (size_t r0 = 0; r0 < nRecords; r0 += nPerSlice) {
            size_t r1 = std::min(nRecords, r0 + nPerSlice);
            dSeconds += Timed(kCached, [&] {
                for (size_t r = r0; r < r1; r++) {
                    char* p = &strRecords[r * nRecLen];
                    msr_unpack(p, nRecLen, &pMsr, 0, 0);
                    if (e == kLibmseed)
                        msr_unpack(p, nRecLen, &pMsr, 1, 0);
                    else
                        MseedDecodeRecord(&pMsr, nRecLen, nullptr);
                    benchmark::DoNotOptimize(pMsr->datasamples);
                }
            });
        }
        state.SetIterationTime(dSeconds);
    }
    msr_free(&pMsr);
    state.SetItemsProcessed(state.iterations() * pS->nSamples);
}

const char* ModeName(Mode e)
{
    return e == kCached ? "cached" : "streamed";
}

void RegisterAll()
{
    const Source* arSources[] = {&Real(), &Day()};
    const char* arNames[] = {"real", "day"};
    for (Mode eMode : {kCached, kStreamed})
        for (int s = 0; s < 2; s++)
            for (int nRecLen : {512, 4096}) {
                std::string strTail = std::string("/") + arNames[s] + "/" + std::to_string(nRecLen) + "/" +
                                      ModeName(eMode) + "/";
                for (int nVersion : {1, 2})
                    for (Path e : {kOurs, kOursPlain, kLibmseed})
                        benchmark::RegisterBenchmark(
                            ("Decode/Steim" + std::to_string(nVersion) + strTail + PathName(e)).c_str(),
                            Decode, arSources[s], nVersion, nRecLen, e, eMode)
                            ->UseManualTime()
                            ->Unit(benchmark::kMillisecond);
                for (Path e : {kOurs, kOursPlain, kLibmseed})
                    benchmark::RegisterBenchmark(("Encode/Steim2" + strTail + PathName(e)).c_str(), Encode,
                                                 arSources[s], nRecLen, e, eMode)
                        ->UseManualTime()
                        ->Unit(benchmark::kMillisecond);
                if (eMode == kCached)
                    for (Path e : {kOurs, kLibmseed})
                        benchmark::RegisterBenchmark(("Records/Steim2" + strTail + PathName(e)).c_str(),
                                                     Records, arSources[s], nRecLen, e)
                            ->UseManualTime()
                            ->Unit(benchmark::kMillisecond);
            }
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
