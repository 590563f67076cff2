// Sample-wise arithmetic on blocks and block arrays. Samples are combined in
// double precision and stored rounded to float.
#include "base/String.h"
#include "store/KVXDataBlockArray.h"

namespace {

// One set of helpers serves all four operators; Apply picks the operation.
enum class Op { kAdd, kSub, kMul, kDiv };

const char* const kZeroDivide = "Zero Divide";

double Apply(Op op, double a, double b)
{
    switch (op) {
        case Op::kAdd:
            return a + b;
        case Op::kSub:
            return a - b;
        case Op::kMul:
            return a * b;
        case Op::kDiv:
            return a / b;
    }
    // Reached only when op holds a value outside the four enumerators.
    return 0.0;
}

// A new block with x's start, rate and count and room for its samples.
KVXDataBlock* ShapedLike(const KVXDataBlock& x)
{
    KVXDataBlock* p = new KVXDataBlock();
    p->dTBegin = x.dTBegin;
    p->dSpS = x.dSpS;
    // A negative count is stored as 0, so the array size is never negative.
    p->nCounts = x.nCounts > 0 ? x.nCounts : 0;
    p->pData = new float[p->nCounts];
    return p;
}

KVXDataBlock* WithNumber(const KVXDataBlock& x, Op op, double d)
{
    // Only the number is tested, and -0.0 == 0.0 holds, so both zeros throw before anything is
    // allocated.
    if (op == Op::kDiv && d == 0.0) throw new CString(kZeroDivide);
    KVXDataBlock* p = ShapedLike(x);
    for (int k = 0; k < p->nCounts; k++) p->pData[k] = static_cast<float>(Apply(op, x.pData[k], d));
    return p;
}

// Pairs x and y over the span both cover; see KVXDataBlock.h.
KVXDataBlock* WithBlock(const KVXDataBlock& x, Op op, const KVXDataBlock& y)
{
    KVXDataBlock* p = new KVXDataBlock();
    // The negated comparisons send a NaN rate to the empty result as well.
    if (!(x.dSpS == y.dSpS) || !(x.dSpS > 0.0)) return p;
    double r = x.dSpS, a1 = x.dTBegin, b1 = y.dTBegin, t1 = 0.0, t2 = 0.0;
    if (!KVXDataBlock::TimeIntersect(a1, a1 + x.nCounts / r, b1, b1 + y.nCounts / r, &t1, &t2)) return p;
    // Example: x at 10.0 and y at 10.015, both 500 samples at 100 sps; t1 10.015, t2 15. Then n =
    // SamplesIn(4.985) = 498, i = 1, j = 0.
    int n = SamplesIn(t2 - t1, r), i = SamplesIn(t1 - a1, r), j = SamplesIn(t1 - b1, r);
    // Clamping keeps i + k and j + k inside both arrays; a negative result becomes 0 samples.
    if (n > x.nCounts - i) n = x.nCounts - i;
    if (n > y.nCounts - j) n = y.nCounts - j;
    if (n < 0) n = 0;
    p->dTBegin = t1;
    p->dSpS = r;
    p->nCounts = n;
    p->pData = new float[n];
    for (int k = 0; k < n; k++) {
        double b = y.pData[j + k];
        // A zero divisor sample yields 0.0 instead of infinity or NaN.
        p->pData[k] = op == Op::kDiv && b == 0.0 ? 0.0f : static_cast<float>(Apply(op, x.pData[i + k], b));
    }
    return p;
}

// Appends a block to an array result, which takes its samples over; the
// intermediate is deleted even when the append throws.
void AppendAndDelete(KVXDataBlockArray& out, KVXDataBlock* p)
{
    // If AdoptDataBlock throws, p still owns its samples, so deleting p here frees them before the
    // rethrow.
    try {
        out.AdoptDataBlock(*p);
    } catch (...) {
        delete p;
        throw;
    }
    // After adoption p holds no array, so this frees only the block itself.
    delete p;
}

KVXDataBlockArray Combine(const KVXDataBlockArray& a, Op op, const KVXDataBlockArray& b)
{
    KVXDataBlockArray out;
    if (a.bScalar && b.bScalar) {
        // Two scalars give a scalar result and no blocks.
        out = Apply(op, a.dScalar, b.dScalar);
    } else if (b.bScalar) {
        for (int i = 0; i < a.arBlocks.GetSize(); i++)
            AppendAndDelete(out, WithNumber(*a.arBlocks[i], op, b.dScalar));
    } else if (a.bScalar) {
        // Here the scalar is rounded to float before combining, whereas the block-with-number path
        // combines with the full double.
        float f = static_cast<float>(a.dScalar);
        for (int i = 0; i < b.arBlocks.GetSize(); i++) {
            const KVXDataBlock& y = *b.arBlocks[i];
            KVXDataBlock* p = ShapedLike(y);
            for (int k = 0; k < p->nCounts; k++) p->pData[k] = static_cast<float>(Apply(op, f, y.pData[k]));
            AppendAndDelete(out, p);
        }
    } else {
        for (int i = 0; i < a.arBlocks.GetSize(); i++) {
            // Every pair of blocks is tried, so the result holds one block per overlapping pair,
            // ordered by a's blocks and then by b's.
            for (int j = 0; j < b.arBlocks.GetSize(); j++) {
                KVXDataBlock* p = WithBlock(*a.arBlocks[i], op, *b.arBlocks[j]);
                // Pairs with no common samples are dropped rather than kept as empty blocks.
                if (p->nCounts > 0)
                    AppendAndDelete(out, p);
                else
                    delete p;
            }
        }
    }
    return out;
}

}  // namespace

KVXDataBlock* KVXDataBlock::operator*(double d)
{
    return WithNumber(*this, Op::kMul, d);
}
KVXDataBlock* KVXDataBlock::operator/(double d)
{
    return WithNumber(*this, Op::kDiv, d);
}
KVXDataBlock* KVXDataBlock::operator+(double d)
{
    return WithNumber(*this, Op::kAdd, d);
}
KVXDataBlock* KVXDataBlock::operator-(double d)
{
    return WithNumber(*this, Op::kSub, d);
}

KVXDataBlock* KVXDataBlock::operator*(KVXDataBlock& y)
{
    return WithBlock(*this, Op::kMul, y);
}
KVXDataBlock* KVXDataBlock::operator/(KVXDataBlock& y)
{
    return WithBlock(*this, Op::kDiv, y);
}
KVXDataBlock* KVXDataBlock::operator+(KVXDataBlock& y)
{
    return WithBlock(*this, Op::kAdd, y);
}
KVXDataBlock* KVXDataBlock::operator-(KVXDataBlock& y)
{
    return WithBlock(*this, Op::kSub, y);
}

KVXDataBlockArray KVXDataBlockArray::operator-()
{
    KVXDataBlockArray out;
    if (bScalar) {
        // Negating a scalar array gives a scalar array.
        out = -dScalar;
        return out;
    }
    for (int i = 0; i < arBlocks.GetSize(); i++) {
        const KVXDataBlock& x = *arBlocks[i];
        KVXDataBlock* p = ShapedLike(x);
        // Negation is done in float directly, without passing through Apply.
        for (int k = 0; k < p->nCounts; k++) p->pData[k] = -x.pData[k];
        AppendAndDelete(out, p);
    }
    return out;
}

KVXDataBlockArray KVXDataBlockArray::operator+(KVXDataBlockArray& b)
{
    return Combine(*this, Op::kAdd, b);
}
KVXDataBlockArray KVXDataBlockArray::operator-(KVXDataBlockArray& b)
{
    return Combine(*this, Op::kSub, b);
}
KVXDataBlockArray KVXDataBlockArray::operator*(KVXDataBlockArray& b)
{
    return Combine(*this, Op::kMul, b);
}
KVXDataBlockArray KVXDataBlockArray::operator/(KVXDataBlockArray& b)
{
    return Combine(*this, Op::kDiv, b);
}
