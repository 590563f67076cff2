/*
 * Checks CString and CArray through both their public calls and the fields they expose (pszBuffer,
 * nCapacity, pElements). For CString, a default or empty concatenation holds a null pointer rather
 * than empty text, concatenation builds a new string, and assignment survives being handed its own
 * text. For CArray, capacity grows in set steps, removal shifts elements down, and slots made by
 * growing read as null.
 */
#include "base/String.h"

#include <gtest/gtest.h>

#include <vector>

TEST(CString, DefaultHoldsNoText)
{
    CString s;
    EXPECT_EQ(static_cast<char const*>(s), nullptr);
}

// Operands carry no characters here: two null strings, a null plus "", or "" plus a null pointer.
// In every case the result is expected to be null, not an empty string.
TEST(CString, ConcatenationOfNothingHoldsNoText)
{
    CString a, b, e("");
    EXPECT_EQ(static_cast<char const*>(a + b), nullptr);
    EXPECT_EQ(static_cast<char const*>(a + ""), nullptr);
    EXPECT_EQ(static_cast<char const*>(e + static_cast<char const*>(nullptr)), nullptr);
}

TEST(CString, ConcatenationLeavesOperandsAlone)
{
    CString ab("AB");
    CString r = ab + "cd";
    EXPECT_STREQ(r, "ABcd");
    EXPECT_STREQ(ab, "AB");
    EXPECT_STREQ(CString("x") + CString("yz"), "xyz");
}

TEST(CString, CompareNoCaseFoldsAsciiOnly)
{
    EXPECT_EQ(CString("BHZ").CompareNoCase("bhz"), 0);
    EXPECT_LT(CString("BHE").CompareNoCase("bhz"), 0);
    EXPECT_GT(CString("b").CompareNoCase("A"), 0);
    EXPECT_EQ(CString().CompareNoCase(""), 0);
}

TEST(CString, SelfAssignmentKeepsText)
{
    CString s("ANMO");
    CString& r = s;
    s = r;
    EXPECT_STREQ(s, "ANMO");
    // Assigning the string its own buffer pointer must keep the text, so assignment has to copy
    // the source before it lets go of the old buffer.
    s = static_cast<char const*>(s);  // its own text
    EXPECT_STREQ(s, "ANMO");
    CString copy(s);
    EXPECT_NE(copy.pszBuffer, s.pszBuffer);
    EXPECT_STREQ(copy, "ANMO");
}

using PtrArray = CArray<void*, void*>;

TEST(CArray, CapacityFollowsGrowthSteps)
{
    PtrArray ar;
    // The first Add allocates just one slot; the second grows the array by four to 5, and 9
    // follows once those are full.
    int expected[] = {1, 5, 5, 5, 5, 9};
    for (int i = 0; i < 6; i++) {
        ar.Add(&ar);
        EXPECT_EQ(ar.nCapacity, expected[i]) << "after element " << i + 1;
    }
    EXPECT_EQ(ar.GetSize(), 6);
    while (ar.GetSize() < 41) ar.Add(&ar);
    EXPECT_EQ(ar.nCapacity, 41);
    ar.Add(&ar);
    EXPECT_EQ(ar.nCapacity, 46);
    std::vector<int> caps;
    while (ar.GetSize() < 144) {
        ar.Add(&ar);
        if (caps.empty() || caps.back() != ar.nCapacity) caps.push_back(ar.nCapacity);
    }
    // These values fit a step of the old capacity divided by eight, but at least four. For
    // example, 41/8 = 5 gives 46, and 128/8 = 16 gives 144.
    EXPECT_EQ(caps, (std::vector<int>{46, 51, 57, 64, 72, 81, 91, 102, 114, 128, 144}));
}

TEST(CArray, RemoveAtShiftsDownAndKeepsCapacity)
{
    int a = 0, b = 1, c = 2;
    PtrArray ar;
    ar.Add(&a);
    ar.Add(&b);
    ar.Add(&c);
    int cap = ar.nCapacity;
    ar.RemoveAt(0, 1);
    ASSERT_EQ(ar.GetSize(), 2);
    EXPECT_EQ(ar[0], &b);
    EXPECT_EQ(ar[1], &c);
    EXPECT_EQ(ar.nCapacity, cap);
}

TEST(CArray, RemoveAllReleasesStorageAndNewSlotsAreNull)
{
    int a = 0;
    PtrArray ar;
    ar.Add(&a);
    ar.Add(&a);
    ar.RemoveAll();
    EXPECT_EQ(ar.pElements, nullptr);
    ar.Add(&a);
    EXPECT_EQ(ar.nCapacity, 1);
    // Growing from capacity 1 to size 4 takes one step of four, giving 5.
    ar.SetSize(4, -1);
    EXPECT_EQ(ar.nCapacity, 5);
    for (int i = 1; i < 4; i++) EXPECT_EQ(ar[i], nullptr);
    // Setting index 7 beyond the end raises the size to 8 and leaves the skipped slot 6 null.
    ar.SetAtGrow(7, &a);
    EXPECT_EQ(ar.GetSize(), 8);
    EXPECT_EQ(ar[6], nullptr);
    EXPECT_EQ(ar.GetAt(7), &a);
}
