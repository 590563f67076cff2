// Throughput of the difference codec on packets of 240 samples, the size
// the waveform reply sends, beside a plain copy of the same bytes. Items
// are samples, so the figures read as samples per second. The goal is at
// least 1.5 G samples per second each way on one core, on the recordings.
//
// Samples come from the real recordings (ANMO: a large earthquake, 32-bit
// values; OXF: a quiet day). Without them a synthetic signal stands in and
// the benchmark's label says so. Each codec path the processor runs is
// measured, the one the programs use (the last of util_codec_paths) first.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/compress.h"
#include "protocol/server.h"
#include "protocol/swap.h"

namespace {

constexpr long kPacket = 240;    // samples per packet
constexpr long kPackets = 2048;  // packets cycled through per run (about 2 MB of samples)

struct Source {
    const char* label;
    const char* file;
    long off;
    bool bBigEndian;
};

const Source kSources[] = {
    {"ANMO int32be", "ANMO/ANMO.BHZ.2010.058.i32be", 6 * 3600 * 20 * 4, true},  // from 06:00, the quake
    {"OXF int32", "OXF/OXF.BHZ.2002.110.b.i32", 512, false},
};

// A damped oscillation with noise, in counts, when no recording is at hand.
std::vector<int32_t> Synthetic(long n)
{
    std::vector<int32_t> v(n);
    uint32_t seed = 12345;
    for (long i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double t = i / 20.0;
        v[i] = static_cast<int32_t>(20000 * std::sin(t) * std::exp(-t / 5000) + (seed >> 24) - 128);
    }
    return v;
}

bool Load(const Source& s, long n, std::vector<int32_t>* v)
{
    const std::string path = std::string(RR_REAL_DATA) + "/" + s.file;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    v->resize(n);
    const bool ok = fseek(f, s.off, SEEK_SET) == 0 && fread(v->data(), 4, n, f) == size_t(n);
    fclose(f);
    if (ok && s.bBigEndian == (util_order() == UTIL_ORDER_LITTLE)) util_lswap(v->data(), n);
    return ok;
}

struct Packets {
    std::vector<int32_t> samples;
    std::vector<char> code;  // kPackets slots of the worst-case size
    std::vector<long> size;  // code bytes per packet
    std::string label;
};

const Packets& Prepared(int which)
{
    static Packets p[2];
    Packets& k = p[which];
    if (!k.samples.empty()) return k;
    const Source& s = kSources[which];
    k.label = s.label;
    if (!Load(s, kPacket * kPackets, &k.samples)) {
        k.samples = Synthetic(kPacket * kPackets);
        k.label = "synthetic (no recordings found)";
    }
    k.code.resize(kPackets * kPacket * UTIL_MAX_LCODE_BYTES);
    k.size.resize(kPackets);
    for (long i = 0; i < kPackets; ++i) {
        k.size[i] = util_lcomp(&k.code[i * kPacket * UTIL_MAX_LCODE_BYTES], &k.samples[i * kPacket], kPacket,
                               kPacket * UTIL_MAX_LCODE_BYTES);
    }
    return k;
}

void Finish(benchmark::State& state, const Packets& k, long codeBytes)
{
    state.SetItemsProcessed(state.iterations() * kPacket);
    state.SetLabel(k.label);
    state.counters["code_bytes_per_sample"] = static_cast<double>(codeBytes) / (kPackets * kPacket);
}

// Each path the processor runs (portable first, the one util_lcomp uses
// last); range(0) picks the recording, range(1) the path.
const util_codec_path& PathOf(benchmark::State& state)
{
    int count = 0;
    return util_codec_paths(&count)[state.range(1)];
}

void BM_Encode(benchmark::State& state)
{
    const Packets& k = Prepared(state.range(0));
    const util_codec_path& path = PathOf(state);
    char out[XFER_DATA_AREA_BYTES];  // the packet compressor's scratch area
    long i = 0, total = 0;
    for (auto _ : state) {
        const long r = path.lcomp(out, &k.samples[i * kPacket], kPacket, sizeof out);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
        if (++i == kPackets) i = 0;
    }
    for (long j = 0; j < kPackets; ++j) total += k.size[j];
    Finish(state, k, total);
    state.SetLabel(k.label + " " + path.name);
}

void BM_Decode(benchmark::State& state)
{
    const Packets& k = Prepared(state.range(0));
    const util_codec_path& path = PathOf(state);
    int32_t out[kPacket];
    long i = 0, total = 0;
    for (auto _ : state) {
        long used;
        const long last =
            path.ldcmp(out, &k.code[i * kPacket * UTIL_MAX_LCODE_BYTES], kPacket, k.size[i], &used);
        benchmark::DoNotOptimize(last);
        benchmark::ClobberMemory();
        if (++i == kPackets) i = 0;
    }
    for (long j = 0; j < kPackets; ++j) total += k.size[j];
    Finish(state, k, total);
    state.SetLabel(k.label + " " + path.name);
}

// The floor: copying the raw packet.
void BM_Memcpy(benchmark::State& state)
{
    const Packets& k = Prepared(state.range(0));
    int32_t out[kPacket];
    long i = 0;
    for (auto _ : state) {
        memcpy(out, &k.samples[i * kPacket], sizeof out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        if (++i == kPackets) i = 0;
    }
    Finish(state, k, kPackets * kPacket * 4);
}

}  // namespace

// Recordings by paths, the best path (the one the programs use) first.
void ByPath(benchmark::internal::Benchmark* b)
{
    int count = 0;
    util_codec_paths(&count);
    for (int path = count - 1; path >= 0; --path)
        for (int which = 0; which < 2; ++which) b->Args({which, path});
}

BENCHMARK(BM_Encode)->Apply(ByPath);
BENCHMARK(BM_Decode)->Apply(ByPath);
BENCHMARK(BM_Memcpy)->Args({0, 0})->Args({1, 0});

BENCHMARK_MAIN();
