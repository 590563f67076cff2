// A gap-free run of float samples of one channel.
#ifndef RR_STORE_KVXDATABLOCK_H
#define RR_STORE_KVXDATABLOCK_H

// How far, in seconds, a time may fall short of a sample boundary and still
// count as on it. Differences of epoch doubles carry rounding noise (their
// step is about 0.24 us near 2024), which would otherwise cost a sample; a
// tolerance in time, unlike one in sample periods, stays far below the
// period at every rate, so a window that starts just before a sample never
// counts as starting on it.
const double kTimeTolerance = 2e-6;

// Whole number of samples at dSpS (samples per second) in dSeconds: the
// whole part of (dSeconds + kTimeTolerance) × dSpS, toward zero. Every count
// and first index computed from times goes through here. NaN gives 0; values
// beyond the int range are clamped to it.
int SamplesIn(double dSeconds, double dSpS);

// Owned by whoever made it (or by the KVXDataBlockArray that holds it); used
// by one thread at a time.
class KVXDataBlock {
   public:
    KVXDataBlock();                                    // no samples, rate 0.0, start 0.0, calibration 1.0
    KVXDataBlock(KVXDataBlock const& src);             // deep copy
    KVXDataBlock& operator=(KVXDataBlock const& src);  // deep copy; self-assignment keeps the block
    virtual ~KVXDataBlock();

    // pData = a new copy of src's nCounts samples. Neither releases the old
    // array nor sets nCounts: callers do both.
    void CopyDataArray(KVXDataBlock const& src);

    // Releases the samples: pData null, nCounts 0, dSpS 1.0, dTBegin 0.0;
    // calibration kept.
    void DeleteData();

    // Overlap of the closed intervals [a1, a2] and [b1, b2]: 1 with *pBegin
    // and *pEnd set, or 0 with neither written. Touching intervals overlap
    // in one instant.
    static int TimeIntersect(double a1, double a2, double b1, double b2, double* pBegin, double* pEnd);

    // Sample-wise arithmetic. Each returns a new block that the caller owns
    // and deletes, with calibration 1.0.
    // With a number: same start, rate and count. operator/ throws a new
    // CString* "Zero Divide" (the catcher deletes it) when d is 0.0 or -0.0.
    KVXDataBlock* operator*(double d);
    KVXDataBlock* operator/(double d);
    KVXDataBlock* operator+(double d);
    KVXDataBlock* operator-(double d);
    // With a block: over the span both cover, paired from the sample at or
    // before the span's start in each. Different rates or no overlap give an
    // empty block (start 0.0, rate 0.0); touching blocks give 0 samples at
    // the touching instant. Division by a zero sample gives 0.0.
    KVXDataBlock* operator*(KVXDataBlock& y);
    KVXDataBlock* operator/(KVXDataBlock& y);
    KVXDataBlock* operator+(KVXDataBlock& y);
    KVXDataBlock* operator-(KVXDataBlock& y);

    float* pData;    // nCounts samples, owned (array new), or null
    double dSpS;     // samples per second
    int nCounts;     // samples in pData
    double dTBegin;  // epoch seconds UTC of sample 0; sample i at dTBegin + i / dSpS
    double dCalib;   // calibration value; 1.0 by default, -1.0 when the index gives none
    double dCalper;  // calibration period, seconds; defaults as dCalib
};

#endif
