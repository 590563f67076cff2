// Synthetic seismograms for the demo: a microseism background, coloured
// noise, and one local earthquake with P and S arrivals and a decaying coda.
// Values are in counts (before any clipping to a sample encoding).
//
// Thread-safety: pure; any thread.
#ifndef RR_MKDEMO_SYNTH_H
#define RR_MKDEMO_SYNTH_H

#include <cstdint>
#include <vector>

struct SynthQuake {
    double dTOrigin;  // epoch seconds UTC of the origin
    double dDistKm;   // epicentral distance of the station, km
    double dPAmp;     // peak P amplitude, counts
    double dSAmp;     // peak S amplitude, counts
};

struct SynthChannel {
    double dSpS;       // samples per second
    double dTBegin;    // epoch seconds UTC of the first sample
    double dMicroAmp;  // microseism amplitude, counts
    double dNoiseAmp;  // noise standard deviation, counts
    uint32_t uSeed;    // makes each channel's noise its own, reproducibly
    SynthQuake quake;
};

// n samples of the channel, sample k at dTBegin + k / dSpS.
std::vector<double> Synthesize(const SynthChannel& ch, std::size_t n);

#endif
