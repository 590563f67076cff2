// The ordered blocks of one station and channel, or a single number.
#ifndef RR_STORE_KVXDATABLOCKARRAY_H
#define RR_STORE_KVXDATABLOCKARRAY_H

#include "base/String.h"
#include "store/KVXDataBlock.h"

// Owned by one server thread; used by one thread at a time.
class KVXDataBlockArray {
   public:
    KVXDataBlockArray();  // block mode, no blocks, names empty, dScalar 0.0
    // Deep copy of blocks and scalar state; the names stay empty.
    KVXDataBlockArray(KVXDataBlockArray const& src);
    virtual ~KVXDataBlockArray();

    // Deletes own blocks, takes src's mode and deep copies of its blocks;
    // the names keep their values. Self-assignment keeps the array.
    KVXDataBlockArray& operator=(KVXDataBlockArray const& src);
    // Kept as part of the library; no caller in the programs.
    // Deletes the blocks and stands for the number d (scalar mode).
    KVXDataBlockArray& operator=(double d);
    // 1 when in scalar mode with dScalar == d, else 0.
    int operator==(double d) const;

    // Deletes every block; mode, dScalar and names are kept.
    void RemoveAll();
    // Appends a deep copy of block; returns its index. The caller keeps block.
    int AddDataBlock(KVXDataBlock const& block);
    // Appends a block that takes over block's samples without copying them;
    // block is left empty (as DeleteData leaves it). Returns the index.
    int AdoptDataBlock(KVXDataBlock& block);

    // Block at i, owned by the array; i must be in 0 .. GetSize()-1.
    KVXDataBlock* operator[](int i) { return arBlocks[i]; }
    int GetSize() const { return arBlocks.GetSize(); }
    // Kept as part of the library; no caller in the programs.
    // Sum of nCounts over all blocks.
    int GetTotalCounts() const;
    // Kept as part of the library; no caller in the programs.
    // Smallest and largest sample; -1.0 and 1.0 when there is no block;
    // the largest float and its negative when no block holds a sample.
    void FindMinMax(float* pMin, float* pMax) const;
    // Kept as part of the library; no caller in the programs.
    // Appends to out (not emptied first) the parts of every block that fall
    // in [t1, t2): from the sample at or before t1, up to the sample before
    // t2 or the block's end. Cuts carry calibration 1.0.
    void GetDataFromTimeInterval(KVXDataBlockArray& out, double t1, double t2) const;

    static int TimeIntersect(double a1, double a2, double b1, double b2, double* pBegin, double* pEnd)
    {
        return KVXDataBlock::TimeIntersect(a1, a2, b1, b2, pBegin, pEnd);
    }

    // Kept as part of the library; no caller in the programs.
    // Arithmetic; results are new arrays with empty names. Division of
    // blocks by a scalar 0.0 throws a new CString* "Zero Divide".
    KVXDataBlockArray operator-();
    KVXDataBlockArray operator+(KVXDataBlockArray& b);
    KVXDataBlockArray operator-(KVXDataBlockArray& b);
    KVXDataBlockArray operator*(KVXDataBlockArray& b);
    KVXDataBlockArray operator/(KVXDataBlockArray& b);

    CArray<KVXDataBlock*, KVXDataBlock*> arBlocks;  // owned, in insertion order
    bool bScalar;                                   // the array stands for dScalar
    double dScalar;                                 // meaningful while bScalar
    CString strSta;                                 // station of the blocks, set by the loader
    CString strChan;                                // channel of the blocks, set by the loader
};

#endif
