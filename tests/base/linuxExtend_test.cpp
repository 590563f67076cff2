/*
 * Tests GetPrivateProfileString on small files written afresh. A key matches only its exact
 * section line and its exact key before '='. The first matching section line wins, and the search
 * continues past later sections. The value is everything after '=' up to the line end. The result
 * is 1 when found, 0 when the default was given, and -1 for a value too long for the buffer or a
 * missing file.
 */
#include "base/linuxExtend.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fixtures/db/TempDir.h"

namespace {

struct Lookup {
    int nResult;
    std::string sValue;
};

// Each call writes the body to a new temporary directory, so no case sees another case's file.
Lookup Read(const std::string& sBody, const char* pszSection, const char* pszKey, int nSize = 64)
{
    CTempDir dir;
    std::string sPath = dir.Path() + "/test.ini";
    std::ofstream(sPath, std::ios::binary) << sBody;
    // The buffer is filled with 'x' first, so an unterminated value would carry stray x's into
    // sValue.
    std::string sBuf(nSize, 'x');
    int rc = GetPrivateProfileString(pszSection, pszKey, "dflt", &sBuf[0], nSize, sPath.c_str());
    return {rc, sBuf.c_str()};
}

}  // namespace

TEST(SettingsReader, FindsKeysByTheExactRulesOfTheFormat)
{
    struct Case {
        const char* pszName;
        const char* pszBody;
        int nResult;
        const char* pszValue;
    } cases[] = {
        {"plain", "[S]\nK=v\n", 1, "v"},
        {"CR LF ends", "[S]\r\nK=v\r\n", 1, "v"},
        {"blanks after = belong to the value", "[S]\nK= v \n", 1, " v "},
        {"empty value", "[S]\nK=\n", 1, ""},
        {"last line without a line end", "[S]\nK=v", 1, "v"},
        {"blank before = is another key", "[S]\nK =v\n", 0, "dflt"},
        {"key in another letter case", "[S]\nk=v\n", 0, "dflt"},
        {"section in another letter case", "[s]\nK=v\n", 0, "dflt"},
        {"section line with a trailing blank", "[S] \nK=v\n", 0, "dflt"},
        {"key above its section", "K=v\n[S]\n", 0, "dflt"},
        {"no such key", "[S]\nL=v\n", 0, "dflt"},
        {"search runs past the next section", "[S]\nL=1\n[T]\nK=later\n", 1, "later"},
        {"first section line counts", "[S]\nK=one\n[S]\nK=two\n", 1, "one"},
        {"a longer key is another key", "[S]\nKEY=long\nK=v\n", 1, "v"},
    };
    for (const Case& c : cases) {
        Lookup r = Read(c.pszBody, "S", "K");
        EXPECT_EQ(r.nResult, c.nResult) << c.pszName;
        EXPECT_EQ(r.sValue, c.pszValue) << c.pszName;
    }
}

TEST(SettingsReader, ValueMustFitWithItsTerminator)
{
    // A buffer of 5 holds "abcd" plus its terminator. "abcde" needs 6, so it is refused with -1.
    EXPECT_EQ(Read("[S]\nK=abcd\n", "S", "K", 5).nResult, 1);
    EXPECT_EQ(Read("[S]\nK=abcd\n", "S", "K", 5).sValue, "abcd");
    EXPECT_EQ(Read("[S]\nK=abcde\n", "S", "K", 5).nResult, -1);
}

TEST(SettingsReader, LongLinesAreReadAsPiecesOf255Characters)
{
    // The 255th character ends the first piece; the rest is a line of its own
    // and so can carry a key.
    std::string sLong(255, 'a');
    // The 255 a's fill the first piece, so "K=tail" is read as a line of its own, and its key is
    // found.
    Lookup r = Read("[S]\n" + sLong + "K=tail\n", "S", "K");
    EXPECT_EQ(r.nResult, 1);
    EXPECT_EQ(r.sValue, "tail");
    // A value is cut where its piece ends.
    r = Read("[S]\nK=" + std::string(300, 'b') + "\n", "S", "K", 512);
    EXPECT_EQ(r.nResult, 1);
    // The first piece is "K=" plus 253 b's, which makes 255 characters. The value keeps only those
    // 253 b's.
    EXPECT_EQ(r.sValue, std::string(253, 'b'));
}

TEST(SettingsReader, MissingFileIsReportedAndRefused)
{
    char szBuf[16] = "untouched";
    // The reader prints its own error message, so stdout is captured to check the exact text.
    testing::internal::CaptureStdout();
    int rc = GetPrivateProfileString("S", "K", "dflt", szBuf, sizeof szBuf, "/nonexistent/x.ini");
    std::string sOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(sOut, "Error: /nonexistent/x.ini not found.\n");
}
