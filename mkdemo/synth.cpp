// The shapes are chosen to look like a record, not to model one: sinusoids
// near the ocean microseism peak, a one-pole low-passed Gaussian noise, and
// for each phase a windowed oscillation plus exponentially decaying noise.
#include "mkdemo/synth.h"

#include <cmath>
#include <random>

namespace {

const double kPi = 3.14159265358979323846;
const double kVp = 6.0;                       // km/s, crustal P velocity
const double kVs = 3.5;                       // km/s, crustal S velocity
const double kMicroHz[] = {0.14, 0.2, 0.27};  // ocean microseism band
const double kMicroEnvHz = 0.0021;            // slow swell of the microseism
const double kNyquistShare = 0.35;            // phases stay below this share of the rate
const double kRiseS = 0.4;                    // onset rise time of a phase, seconds

struct Phase {
    double dTArr;   // arrival, epoch seconds
    double dAmp;    // counts
    double dHz;     // dominant frequency
    double dTauS;   // decay of the direct wave, seconds
    double dCodaS;  // decay of the coda, seconds
};

double PhaseAt(const Phase& ph, double t, double dCodaNoise)
{
    double dt = t - ph.dTArr;
    if (dt < 0) return 0.0;
    double dRise = 1.0 - std::exp(-dt / kRiseS);
    double dWave = std::exp(-dt / ph.dTauS) * std::sin(2 * kPi * ph.dHz * dt);
    double dCoda = 0.35 * std::exp(-dt / ph.dCodaS) * dCodaNoise;
    return ph.dAmp * dRise * (dWave + dCoda);
}

double Microseism(const SynthChannel& ch, double t, const double* arPhase)
{
    double dEnv = 0.75 + 0.25 * std::sin(2 * kPi * kMicroEnvHz * t + arPhase[3]);
    double d = 0;
    for (int i = 0; i < 3; ++i) d += std::sin(2 * kPi * kMicroHz[i] * t + arPhase[i]) / (1 + i);
    return ch.dMicroAmp * dEnv * d / 1.83;  // 1.83: peak of the three summed terms
}

}  // namespace

std::vector<double> Synthesize(const SynthChannel& ch, std::size_t n)
{
    std::mt19937 rng(ch.uSeed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> uni(0.0, 2 * kPi);
    double arPhase[4] = {uni(rng), uni(rng), uni(rng), uni(rng)};
    double dMaxHz = kNyquistShare * ch.dSpS;
    const SynthQuake& q = ch.quake;
    Phase p{q.dTOrigin + q.dDistKm / kVp, q.dPAmp, std::fmin(4.0, dMaxHz), 2.0, 12.0};
    Phase s{q.dTOrigin + q.dDistKm / kVs, q.dSAmp, std::fmin(1.6, dMaxHz), 5.0, 45.0};
    // Low-pass the noise so that it is not white at every rate.
    double dAlpha = std::fmin(1.0, 2.0 / ch.dSpS);
    double dNoise = 0, dCoda = 0;
    std::vector<double> ar(n);
    for (std::size_t k = 0; k < n; ++k) {
        double t = ch.dTBegin + static_cast<double>(k) / ch.dSpS;
        dNoise += dAlpha * (gauss(rng) - dNoise);
        dCoda += 0.5 * (gauss(rng) - dCoda);
        ar[k] = Microseism(ch, t, arPhase) + ch.dNoiseAmp * dNoise / std::sqrt(dAlpha) +
                PhaseAt(p, t, dCoda) + PhaseAt(s, t, dCoda);
    }
    return ar;
}
