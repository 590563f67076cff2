// One channel-day (8.64 million int32 samples at 100 sps) loaded through the
// file index on SQLite, against a plain read() of the same bytes.
//
// Goals: the load within twice the time of the plain read, and its peak heap
// at most twice the bytes of the samples as floats. The heap is counted by
// replacing the global operator new/delete (the database driver's own
// allocations are not ours and not counted).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "fixtures/db/TempDir.h"
#include "fixtures/db/TestDb.h"
#include "store/LoadKVXDataBlocks.h"

namespace {

std::atomic<long> g_nHeap{0};      // bytes in use through operator new
std::atomic<long> g_nHeapPeak{0};  // highest g_nHeap since the last reset

void* Allocate(size_t n)
{
    void* p = malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    long nNow = g_nHeap += static_cast<long>(malloc_usable_size(p));
    long nPeak = g_nHeapPeak.load();
    while (nNow > nPeak && !g_nHeapPeak.compare_exchange_weak(nPeak, nNow)) {
    }
    return p;
}

void Release(void* p)
{
    if (!p) return;
    g_nHeap -= static_cast<long>(malloc_usable_size(p));
    free(p);
}

}  // namespace

void* operator new(size_t n)
{
    return Allocate(n);
}
void* operator new[](size_t n)
{
    return Allocate(n);
}
void operator delete(void* p) noexcept
{
    Release(p);
}
void operator delete[](void* p) noexcept
{
    Release(p);
}
void operator delete(void* p, size_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, size_t) noexcept
{
    Release(p);
}

namespace {

const int kDaySamples = 8640000;  // 24 h at 100 sps
const double kRate = 100.0;       // samples per second
const double kDayStart = 1700000000.0;

// The day's file and its index row, made once.
struct Day {
    CTempDir dir;
    std::unique_ptr<CTestDb> db;
    void* hDBC = nullptr;
    std::string sFile;

    Day()
    {
        std::vector<unsigned char> bytes(size_t(kDaySamples) * 4);
        for (int i = 0; i < kDaySamples; i++) {
            uint32_t v = static_cast<uint32_t>((int64_t(i) * 7919) % 200001 - 100000);
            for (int k = 0; k < 4; k++) bytes[size_t(i) * 4 + k] = static_cast<unsigned char>(v >> (8 * k));
        }
        sFile = dir.WriteFile("data/day.i32", bytes);
        db = std::make_unique<CTestDb>(DbEngine::kSqlite, dir.Path());
        db->AddFile({"BEN", "HHZ", kDayStart, kRate, kDaySamples / kRate, 2, 0, "day.i32", 1.0, 1.0});
        hDBC = db->Connect();
    }
};

Day& TheDay()
{
    static Day day;
    return day;
}

void BM_LoadChannelDay(benchmark::State& state)
{
    Day& day = TheDay();
    std::string sDataDir = day.dir.Path() + "/data";
    long nPeak = 0;
    for (auto _ : state) {
        g_nHeapPeak = g_nHeap.load();
        long nBefore = g_nHeap.load();
        KVXDataBlockArray out;
        LoadKVXDataBlocks(day.hDBC, SeedId{"", "BEN", "", "HHZ"}, kDayStart, kDayStart + 86400.0, out,
                          sDataDir.c_str());
        if (out.GetTotalCounts() != kDaySamples) state.SkipWithError("wrong sample count");
        benchmark::DoNotOptimize(out[0]->pData);
        nPeak = g_nHeapPeak.load() - nBefore;
    }
    state.counters["samples/s"] =
        benchmark::Counter(double(kDaySamples), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_heap_MB"] = nPeak / 1e6;
    state.counters["peak/floats"] = double(nPeak) / (double(kDaySamples) * sizeof(float));
}

void BM_PlainReadChannelDay(benchmark::State& state)
{
    Day& day = TheDay();
    for (auto _ : state) {
        // A fresh buffer each time, as any loader must fill fresh memory.
        std::unique_ptr<unsigned char[]> pBuf(new unsigned char[size_t(kDaySamples) * 4]);
        unsigned char* p = pBuf.get();
        const size_t nSize = size_t(kDaySamples) * 4;
        int fd = open(day.sFile.c_str(), O_RDONLY);
        size_t nGot = 0;
        while (nGot < nSize) {
            ssize_t n = read(fd, p + nGot, nSize - nGot);
            if (n <= 0) break;
            nGot += size_t(n);
        }
        close(fd);
        if (nGot != nSize) state.SkipWithError("short read");
        benchmark::DoNotOptimize(p);
    }
    state.counters["samples/s"] =
        benchmark::Counter(double(kDaySamples), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_LoadChannelDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadChannelDay)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
