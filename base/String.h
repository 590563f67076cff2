// The system's own string and growable array.
//
// CString: one exact-size heap buffer with deep-copy semantics; a string
// that holds no text has a null buffer. CArray: a contiguous array of
// pointers (or other trivially copyable values) that grows by a computed
// step and never range-checks. A CArray of pointers does not own what they
// point to; the class that holds the array deletes the objects.
//
// Thread-safety: none. An instance is used by one thread at a time.
#ifndef RR_BASE_STRING_H
#define RR_BASE_STRING_H

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

class CString {
   public:
    CString();
    CString(CString const& src);
    CString(char const* psz);
    virtual ~CString();

    CString& operator=(CString const& src);
    CString& operator=(char const* psz);

    // Concatenations return a new value; a string without text or a null
    // text counts as length 0, and a total of 0 gives a string without text.
    CString operator+(CString const& rhs) const;
    CString operator+(char const* psz) const;

    // strcasecmp of the own text and psz; a string without text compares
    // as the empty text.
    int CompareNoCase(char const* psz) const;

    // The buffer itself (null when the string holds no text); valid until
    // the string is next assigned or destroyed.
    operator char const*() const { return pszBuffer; }

    char* pszBuffer;  // owned; exactly strlen + 1 bytes, or null
};

// Fresh slots are zero bytes (null pointers); nothing is allocated.
template <class E>
inline void ConstructElements(E* pSlots, int n)
{
    static_assert(std::is_trivially_copyable<E>::value, "CArray holds plain values");
    if (n > 0) memset(static_cast<void*>(pSlots), 0, sizeof(E) * n);
}

// Plain values need no destruction.
template <class E>
inline void DestructElements(E*, int)
{
}

template <class E, class A>
class CArray {
   public:
    CArray() : pElements(nullptr), nSize(0), nCapacity(0), nGrowBy(0) {}
    ~CArray()
    {
        if (pElements) {
            DestructElements(pElements, nSize);
            free(pElements);
        }
    }
    CArray(CArray const&) = delete;
    CArray& operator=(CArray const&) = delete;

    int GetSize() const { return nSize; }
    E GetAt(int i) const { return pElements[i]; }
    E& ElementAt(int i) { return pElements[i]; }
    E& operator[](int i) { return pElements[i]; }
    E operator[](int i) const { return pElements[i]; }

    void SetSize(int newSize, int growBy);
    void SetAtGrow(int i, A value)
    {
        if (i >= nSize) SetSize(i + 1, -1);
        pElements[i] = value;
    }
    int Add(A value)
    {
        int i = nSize;
        SetAtGrow(i, value);
        return i;
    }
    void RemoveAt(int i, int count);
    void RemoveAll() { SetSize(0, -1); }

    E* pElements;   // nCapacity slots, or null
    int nSize;      // slots in use
    int nCapacity;  // slots allocated
    int nGrowBy;    // growth step; 0 chooses one from the size

   private:
    // Below 40 elements grow by 4, then by an eighth of the size, at most 1024.
    static constexpr int kMinGrowStep = 4;
    static constexpr int kMaxGrowStep = 1024;
    void Grow(int newSize);
};

template <class E, class A>
void CArray<E, A>::SetSize(int newSize, int growBy)
{
    if (growBy != -1) nGrowBy = growBy;
    if (newSize == 0) {
        if (pElements) {
            DestructElements(pElements, nSize);
            free(pElements);
        }
        pElements = nullptr;
        nSize = nCapacity = 0;
    } else if (!pElements) {
        pElements = static_cast<E*>(malloc(sizeof(E) * newSize));
        if (!pElements) throw std::bad_alloc();
        ConstructElements(pElements, newSize);
        nSize = nCapacity = newSize;
    } else if (newSize <= nCapacity) {
        if (newSize > nSize)
            ConstructElements(pElements + nSize, newSize - nSize);
        else
            DestructElements(pElements + newSize, nSize - newSize);
        nSize = newSize;
    } else {
        Grow(newSize);
    }
}

template <class E, class A>
void CArray<E, A>::Grow(int newSize)
{
    int step = nGrowBy;
    if (step == 0) {
        step = nSize / 8;
        if (step < kMinGrowStep) step = kMinGrowStep;
        if (step > kMaxGrowStep) step = kMaxGrowStep;
    }
    int newCapacity = newSize < nCapacity + step ? nCapacity + step : newSize;
    E* pNew = static_cast<E*>(malloc(sizeof(E) * newCapacity));
    if (!pNew) throw std::bad_alloc();
    memcpy(static_cast<void*>(pNew), pElements, sizeof(E) * nSize);
    ConstructElements(pNew + nSize, newSize - nSize);
    free(pElements);
    pElements = pNew;
    nSize = newSize;
    nCapacity = newCapacity;
}

template <class E, class A>
void CArray<E, A>::RemoveAt(int i, int count)
{
    int nMove = nSize - (i + count);
    DestructElements(pElements + i, count);
    if (nMove != 0) memmove(static_cast<void*>(pElements + i), pElements + i + count, sizeof(E) * nMove);
    nSize -= count;
}

#endif
