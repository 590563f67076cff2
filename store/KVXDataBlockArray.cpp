/*
 * Owns a list of heap-allocated blocks, or stands for a single number in scalar mode. Blocks enter
 * only as deep copies (AddDataBlock) or by taking over another block's sample array
 * (AdoptDataBlock). RemoveAll and the destructor delete them. GetDataFromTimeInterval cuts each
 * block to a time window using SamplesIn, and appends the cuts by adoption, so their samples are
 * not copied twice.
 */
#include "store/KVXDataBlockArray.h"

#include <cfloat>
#include <cstring>

KVXDataBlockArray::KVXDataBlockArray() : bScalar(false), dScalar(0.0) {}

KVXDataBlockArray::KVXDataBlockArray(KVXDataBlockArray const& src)
    : bScalar(src.bScalar), dScalar(src.dScalar)
{
    // AddDataBlock deep-copies, so the new array never shares a sample array with src.
    for (int i = 0; i < src.arBlocks.GetSize(); i++) AddDataBlock(*src.arBlocks[i]);
}

KVXDataBlockArray::~KVXDataBlockArray()
{
    RemoveAll();
}

KVXDataBlockArray& KVXDataBlockArray::operator=(KVXDataBlockArray const& src)
{
    if (this == &src) return *this;
    // Blocks are deleted before the mode is copied, so assigning from a scalar array leaves no
    // blocks.
    RemoveAll();
    bScalar = src.bScalar;
    dScalar = src.dScalar;
    for (int i = 0; i < src.arBlocks.GetSize(); i++) AddDataBlock(*src.arBlocks[i]);
    return *this;
}

KVXDataBlockArray& KVXDataBlockArray::operator=(double d)
{
    RemoveAll();
    dScalar = d;
    bScalar = true;
    return *this;
}

int KVXDataBlockArray::operator==(double d) const
{
    return bScalar && dScalar == d ? 1 : 0;
}

void KVXDataBlockArray::RemoveAll()
{
    // Blocks are removed from the front; each block is deleted while its pointer is still in the
    // list.
    while (arBlocks.GetSize() > 0) {
        delete arBlocks[0];
        arBlocks.RemoveAt(0, 1);
    }
}

int KVXDataBlockArray::AddDataBlock(KVXDataBlock const& block)
{
    return arBlocks.Add(new KVXDataBlock(block));
}

int KVXDataBlockArray::AdoptDataBlock(KVXDataBlock& block)
{
    KVXDataBlock* p = new KVXDataBlock();
    p->dSpS = block.dSpS;
    p->dTBegin = block.dTBegin;
    p->dCalib = block.dCalib;
    p->dCalper = block.dCalper;
    p->nCounts = block.nCounts;
    // The array pointer moves to p and is nulled in block, so DeleteData resets block's fields
    // without freeing the array p now owns.
    p->pData = block.pData;
    block.pData = nullptr;
    block.DeleteData();
    return arBlocks.Add(p);
}

int KVXDataBlockArray::GetTotalCounts() const
{
    int n = 0;
    for (int i = 0; i < arBlocks.GetSize(); i++) n += arBlocks[i]->nCounts;
    return n;
}

void KVXDataBlockArray::FindMinMax(float* pMin, float* pMax) const
{
    // With no blocks, a fixed -1 to 1 range is returned instead of the unset extremes.
    if (arBlocks.GetSize() == 0) {
        *pMin = -1.0f;
        *pMax = 1.0f;
        return;
    }
    // Any sample replaces these starting extremes; blocks with no samples leave them unchanged.
    float fMin = FLT_MAX, fMax = -FLT_MAX;
    for (int i = 0; i < arBlocks.GetSize(); i++) {
        const KVXDataBlock* p = arBlocks[i];
        for (int k = 0; k < p->nCounts; k++) {
            if (p->pData[k] > fMax) fMax = p->pData[k];
            if (p->pData[k] < fMin) fMin = p->pData[k];
        }
    }
    *pMin = fMin;
    *pMax = fMax;
}

namespace {

// Appends samples [nStart, nStart + nCount) of src, starting at dBegin, to out.
void AppendCut(KVXDataBlockArray& out, const KVXDataBlock& src, int nStart, int nCount, double dBegin)
{
    KVXDataBlock cut;
    cut.pData = new float[nCount];
    memcpy(cut.pData, src.pData + nStart, sizeof(float) * nCount);
    cut.nCounts = nCount;
    cut.dTBegin = dBegin;
    cut.dSpS = src.dSpS;
    out.AdoptDataBlock(cut);
}

}  // namespace

// A cut starts at the sample at or before t1 and ends before t2 or at the
// block's end, its last sample included. Blocks without a positive rate or
// without samples have no time extent and give nothing.
void KVXDataBlockArray::GetDataFromTimeInterval(KVXDataBlockArray& out, double t1, double t2) const
{
    for (int i = 0; i < arBlocks.GetSize(); i++) {
        const KVXDataBlock& b = *arBlocks[i];
        int n = b.nCounts;
        double tb = b.dTBegin, r = b.dSpS;
        // Without a positive rate and samples, n / r below has no meaningful end time.
        if (!(r > 0.0) || n <= 0 || !b.pData) continue;
        double tEnd = tb + n / r;
        double dStop = tEnd > t2 ? t2 : tEnd;
        int nStart = 0, nCount = 0;
        double dBegin = tb;
        // Example: tb 10, rate 100, 500 samples (tEnd 15), window [9, 12]: the block starts inside
        // the window and nCount = SamplesIn(2, 100) = 200.
        if (t1 <= tb && tb <= t2) {
            nCount = SamplesIn(dStop - tb, r);
        } else if (t1 > tb && tEnd > t1) {
            nStart = SamplesIn(t1 - tb, r);
            dBegin = tb + nStart / r;
            nCount = SamplesIn(dStop - dBegin, r);
        } else {
            continue;
        }
        // The tolerance in SamplesIn can push an index or count one sample past the block, so both
        // are clamped here.
        if (nStart >= n) continue;
        if (nCount > n - nStart) nCount = n - nStart;
        if (nCount > 0) AppendCut(out, b, nStart, nCount, dBegin);
    }
}
