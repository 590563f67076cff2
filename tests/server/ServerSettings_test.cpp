// The start-up settings: listening port, accept pause, client limits, the STATIONS line.
#include "server/ServerSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/db/TempDir.h"

namespace {

// WriteFile takes bytes, so the text is copied character for character into an unsigned char
// vector.
std::vector<unsigned char> Bytes(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

// ReadListenSettings on a section RUREROROV holding pszBody; what it printed
// goes to *pOut.
int ReadListenBody(CTempDir& dir, const char* pszBody, ListenSettings* pSettings, std::string* pOut)
{
    // The body is placed under a [RUREROROV] header line, which is the section the reader looks
    // in.
    std::string sIni = dir.WriteFile("rurerorov.ini", Bytes(std::string("[RUREROROV]\n") + pszBody));
    // ReadListenSettings reports bad values by printing them, so stdout is captured around the
    // call and handed back with the return code.
    testing::internal::CaptureStdout();
    int rc = ReadListenSettings(sIni.c_str(), pSettings);
    *pOut = testing::internal::GetCapturedStdout();
    return rc;
}

// Each case gives a settings body and the expected outcome. A return of 1 means every field was
// read, and a return of 0 means start-up is refused. Empty values fall back to the defaults, and
// spaces or tabs around a number are accepted. The accepted ranges shown are PORT 1 to 65535,
// ACCEPTWAIT 0 to 60000, BACKLOG 1 to 4096, MAXCLIENTS 1 to 65535 and STOPWAIT 0 to 3600. Trailing
// letters and values too big for an int are refused.
TEST(ServerSettings, ListenSettingsTakeDefaultsAndRefuseBadValues)
{
    struct Case {
        const char* pszBody;
        int nResult;
        int nPort;
        int nWait;
        // These default member values are the expectations for any field a case does not list, so
        // most rows only give the port and the wait.
        int nBacklog = 1;
        int nMaxClients = 256;
        int nStopWait = 30;
    } cases[] = {
        {"", 1, 14002, 1000},
        {"PORT=\nACCEPTWAIT=\nMAXCLIENTS=\nSTOPWAIT=\n", 1, 14002, 1000},
        {"PORT=15001\nACCEPTWAIT=10\n", 1, 15001, 10},
        {"PORT= 15002 \nACCEPTWAIT=\t60000\n", 1, 15002, 60000},
        {"PORT=65535\nACCEPTWAIT=1\n", 1, 65535, 1},
        {"ACCEPTWAIT=0\n", 1, 14002, 0},
        {"BACKLOG=128\n", 1, 14002, 1000, 128},
        {"BACKLOG=4096\nACCEPTWAIT=0\n", 1, 14002, 0, 4096},
        {"MAXCLIENTS=1\nSTOPWAIT=0\n", 1, 14002, 1000, 1, 1, 0},
        {"MAXCLIENTS=65535\nSTOPWAIT=3600\n", 1, 14002, 1000, 1, 65535, 3600},
        {"PORT=0\n", 0, 0, 0},
        {"PORT=65536\n", 0, 0, 0},
        {"PORT=-5\n", 0, 0, 0},
        {"PORT=14002x\n", 0, 0, 0},
        {"PORT=abc\n", 0, 0, 0},
        {"ACCEPTWAIT=-1\n", 0, 0, 0},
        {"ACCEPTWAIT=60001\n", 0, 0, 0},
        {"ACCEPTWAIT=99999999999999999999\n", 0, 0, 0},
        {"BACKLOG=0\n", 0, 0, 0},
        {"BACKLOG=4097\n", 0, 0, 0},
        {"MAXCLIENTS=0\n", 0, 0, 0},
        {"MAXCLIENTS=65536\n", 0, 0, 0},
        {"STOPWAIT=-1\n", 0, 0, 0},
        {"STOPWAIT=3601\n", 0, 0, 0},
    };
    CTempDir dir;
    for (const Case& c : cases) {
        ListenSettings s;
        std::string sOut;
        int rc = ReadListenBody(dir, c.pszBody, &s, &sOut);
        EXPECT_EQ(rc, c.nResult) << c.pszBody;
        // After a refusal the contents of ListenSettings are not checked, only the printed error.
        if (rc == 1) {
            EXPECT_EQ(s.nPort, c.nPort) << c.pszBody;
            EXPECT_EQ(s.nAcceptWaitMs, c.nWait) << c.pszBody;
            EXPECT_EQ(s.nBacklog, c.nBacklog) << c.pszBody;
            EXPECT_EQ(s.nMaxClients, c.nMaxClients) << c.pszBody;
            EXPECT_EQ(s.nStopWaitS, c.nStopWait) << c.pszBody;
            // A successful read prints nothing at all.
            EXPECT_EQ(sOut, "");
        } else {
            EXPECT_NE(sOut.find("Error: bad value of "), std::string::npos) << c.pszBody;
        }
    }
}

}  // namespace

namespace {

// A STATIONS list of n four-letter names S000, S001, ..., comma-separated.
std::string NamesList(int n)
{
    // Each name is four characters and all but the first are preceded by a comma, so n names take
    // 5n - 1 characters; 49 names take 244.
    std::string s;
    for (int i = 0; i < n; i++) {
        char sz[8];
        snprintf(sz, sizeof sz, "S%03d", i);
        s += (i ? "," : "") + std::string(sz);
    }
    return s;
}

// The reader keeps 246 characters of the value; a longer line is warned of,
// naming the first station that is not read whole.
TEST(ServerSettings, StationsLinePastTheReaderIsWarnedOfWithTheFirstStationLeftOut)
{
    // With 50 names the value is 249 characters long and S049 occupies characters 245 to 248
    // (counting from zero), so a cut at 246 leaves only "S0" and the warning names S049. Adding
    // ",ABCDE" cuts inside ABCDE instead. Commas, spaces or a semicolon past the cut name no
    // station, so they cause no warning.
    struct Case {
        std::string sValue;
        std::string sLineEnd;
        const char* pszFirstLeftOut;  // null: no warning
    } cases[] = {
        {NamesList(49), "\n", nullptr},             // 244 characters
        {NamesList(49) + ",A", "\r\n", nullptr},    // 246 characters and CR LF: whole
        {NamesList(50), "\n", "S049"},              // 249: S049 ends at 249
        {NamesList(49) + ",ABCDE", "\n", "ABCDE"},  // cut inside ABCDE
        {NamesList(49) + ",,", "\n", nullptr},      // 246: whole
        {NamesList(49) + ",,,, ;", "\n", nullptr},  // only separators past the cut
        {NamesList(60), "\r\n", "S049"},
    };
    CTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sValue.size());
        std::string sIni = dir.WriteFile(
            "rurerorov.ini",
            Bytes("[RUREROROV]" + c.sLineEnd + "LOG=" + c.sLineEnd + "STATIONS=" + c.sValue + c.sLineEnd));
        // The reader's own result is checked first, so the test fails if the warning and the
        // reader disagree about where the cut falls.
        char szRead[512];  // what the reader itself keeps: the warning must agree with it
        ReadSetting(kSetStations, szRead, sizeof szRead, sIni.c_str());
        // When the value is 246 characters or fewer, the substring is the whole value, so nothing
        // is lost.
        EXPECT_EQ(std::string(szRead), c.sValue.substr(0, 246));
        testing::internal::CaptureStdout();
        // The function returns 1 when it printed a warning and 0 when the line was read whole.
        int rc = WarnOfCutStationsLine(sIni.c_str());
        std::string sOut = testing::internal::GetCapturedStdout();
        if (!c.pszFirstLeftOut) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(sOut, "");
            continue;
        }
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(sOut, "Warning: the STATIONS line of " + sIni + " is longer than 255 characters; " +
                            c.pszFirstLeftOut + " and the stations after it are left out.\n");
    }
}

// The limits on clients that hold a connection without a request, and on
// replies taken too slowly.
TEST(ServerSettings, ClientLimitsTakeDefaultsAndRefuseBadValues)
{
    // The defaults are REQUESTWAIT 10, PERADDRESS 32, MINSENDRATE 1024 and SENDGRACE 60. The
    // accepted bounds shown are REQUESTWAIT 1 to 3600, PERADDRESS up to 65535, MINSENDRATE 1 to
    // 1000000000 and SENDGRACE 1 to 3600. A unit suffix such as "1s" is refused.
    struct Case {
        const char* pszBody;
        int nResult;
        int nRequestWait = 10;
        int nPerAddress = 32;
        int nMinSendRate = 1024;
        int nSendGrace = 60;
    } cases[] = {
        {"", 1},
        {"REQUESTWAIT=\nPERADDRESS=\nMINSENDRATE=\nSENDGRACE=\n", 1},
        {"REQUESTWAIT=1\nPERADDRESS=65535\nMINSENDRATE=1\nSENDGRACE=1\n", 1, 1, 65535, 1, 1},
        {"REQUESTWAIT=3600\nPERADDRESS=4\nMINSENDRATE=1000000000\nSENDGRACE=3600\n", 1, 3600, 4, 1000000000,
         3600},
        {"REQUESTWAIT=0\n", 0},
        {"REQUESTWAIT=3601\n", 0},
        {"PERADDRESS=-1\n", 0},
        {"PERADDRESS=65536\n", 0},
        {"MINSENDRATE=0\n", 0},
        {"MINSENDRATE=1000000001\n", 0},
        {"SENDGRACE=0\n", 0},
        {"SENDGRACE=1s\n", 0},
    };
    CTempDir dir;
    for (const Case& c : cases) {
        ListenSettings s;
        std::string sOut;
        int rc = ReadListenBody(dir, c.pszBody, &s, &sOut);
        EXPECT_EQ(rc, c.nResult) << c.pszBody;
        if (rc != 1) {
            EXPECT_NE(sOut.find("Error: bad value of "), std::string::npos) << c.pszBody;
            continue;
        }
        EXPECT_EQ(s.nRequestWaitS, c.nRequestWait) << c.pszBody;
        EXPECT_EQ(s.nPerAddress, c.nPerAddress) << c.pszBody;
        EXPECT_EQ(s.nMinSendRate, c.nMinSendRate) << c.pszBody;
        EXPECT_EQ(s.nSendGraceS, c.nSendGrace) << c.pszBody;
    }
}

}  // namespace

namespace {

// The lists that decide who connects and who sees what: a bad piece or a
// line the reader would cut stops start-up, naming the key and the piece.
TEST(ServerSettings, AccessListsRefuseBadPiecesAndLinesTheReaderWouldCut)
{
    // Only the first case is accepted. It has two comma-separated ALLOW ranges and RESTRICTED
    // entries with spaces around the comma. The refusals cover a host name for BIND, a /33 prefix,
    // an address with bits set past its prefix length, a word that is not an address, and DENY or
    // RESTRICTED lines over 300 characters, even when most of the line is spaces.
    struct Case {
        std::string sBody;
        int nResult;
        std::string sSaid;
    } cases[] = {
        {"BIND=::1\nALLOW=10.0.0.0/8, ::1\nDENY=10.9.0.0/16\nRESTRICTED=XX.S*, "
         "HID\nRESTRICTEDALLOW=10.1.0.0/16\n",
         1, ""},
        {"BIND=localhost\n", 0, "Error: bad value of BIND in "},
        {"ALLOW=10.0.0.0/33\n", 0, "Error: bad value of ALLOW: 10.0.0.0/33 is not an address range ("},
        {"DENY=10.0.0.1/8\n", 0, "Error: bad value of DENY: 10.0.0.1/8 is not an address range ("},
        {"RESTRICTEDALLOW=nowhere\n", 0,
         "Error: bad value of RESTRICTEDALLOW: nowhere is not an address range ("},
        {"DENY=" + std::string(300, ' ') + "10.0.0.1\n", 0, "Error: the DENY line of "},
        {"RESTRICTED=" + std::string(300, 'A') + "\n", 0, "Error: the RESTRICTED line of "},
    };
    CTempDir dir;
    for (const Case& c : cases) {
        ListenSettings s;
        std::string sOut;
        EXPECT_EQ(ReadListenBody(dir, c.sBody.c_str(), &s, &sOut), c.nResult) << c.sBody;
        if (c.nResult == 0) {
            EXPECT_NE(sOut.find(c.sSaid), std::string::npos) << sOut;
            continue;
        }
        // Only the single accepted case reaches this point, so these values are fixed.
        EXPECT_STREQ(s.szBind, "::1");
        EXPECT_EQ(s.policy.arAllow.size(), 2u);
        EXPECT_EQ(s.policy.arDeny.size(), 1u);
        // The space after the comma is trimmed, leaving exactly the two patterns.
        EXPECT_EQ(*s.pRestricted, (std::vector<std::string>{"XX.S*", "HID"}));
        EXPECT_EQ(s.arRestrictedAllow.size(), 1u);
    }
}

// A bare code matches that station in every network. NET.CODE matches only that network. The
// wildcards ? and * apply, and matching ignores case ("anm?"). When the network and code are
// empty, the entry is compared with the wire name instead.
TEST(ServerSettings, RestrictedEntriesMatchCodesNetworksAndWireNames)
{
    struct Case {
        const char* pszEntry;
        const char* pszWire;
        const char* pszNet;
        const char* pszCode;
        bool bRestricted;
    } cases[] = {
        {"ANMO", "ANMO", "IU", "ANMO", true},
        {"anm?", "ANMO", "IU", "ANMO", true},
        {"IU.ANMO", "ANMO", "IU", "ANMO", true},
        {"II.ANMO", "ANMO", "IU", "ANMO", false},
        {"*.AN*", "ANMO", "IU", "ANMO", true},
        {"RRA", "XX.RRA", "XX", "RRA", true},  // a code held by two networks: every one
        {"YY.RRA", "XX.RRA", "XX", "RRA", false},
        {"XX.RRA", "XX.RRA", "XX", "RRA", true},
        {"XX.RRA", "XX.RRA", "", "", true},  // an older database: the name as listed
        {"OTHER", "ANMO", "IU", "ANMO", false},
    };
    for (const Case& c : cases) {
        // The station is built from its wire name, with the network and code set separately, since
        // the entries may match either one.
        CSta sta{CString(c.pszWire)};
        sta.strNet = c.pszNet;
        sta.strCode = c.pszCode;
        EXPECT_EQ(StationIsRestricted({c.pszEntry}, sta), c.bRestricted) << c.pszEntry << " " << c.pszWire;
    }
}

}  // namespace
