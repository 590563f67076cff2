// Parameter reading of the gateway: what a request may say and how each
// mistake is named.
#include <gtest/gtest.h>

#include "fdsn/FdsnQuery.h"
#include "fdsn/FdsnReply.h"

namespace {

const double kDay0 = 1704067200.0;  // 2024-01-01T00:00:00Z

TEST(FdsnQuery, ReadsLongAndShortNamesListsAndDates)
{
    CFdsnQuery q;
    // Mixes short names (net, loc, cha, start) with long ones (station, endtime) in one request.
    // Leaving out format must give "miniseed".
    ASSERT_EQ(FdsnParseArgs(FdsnService::kDataselect,
                            {{"net", "XX"},
                             {"station", "RR?,AB*"},
                             {"loc", "--"},
                             {"cha", "HH?"},
                             {"start", "2024-01-01"},
                             {"endtime", "2024-01-01T00:02:03.5"},
                             {"nodata", "404"},
                             {"minimumlength", "2.5"},
                             {"longestonly", "true"}},
                            &q),
              "");
    // All GET parameters make one selection. The station list stays as the text given, wildcards
    // and comma included.
    ASSERT_EQ(q.arSel.size(), 1u);
    EXPECT_EQ(q.arSel[0].strSta, "RR?,AB*");
    EXPECT_EQ(q.arSel[0].strLoc, "--");
    EXPECT_DOUBLE_EQ(q.arSel[0].dBeg, kDay0);
    // "00:02:03.5" is 2 × 60 + 3.5 = 123.5 s after the date-only start.
    EXPECT_DOUBLE_EQ(q.arSel[0].dEnd, kDay0 + 123.5);
    EXPECT_EQ(q.nNoData, 404);
    EXPECT_DOUBLE_EQ(q.dMinLengthS, 2.5);
    EXPECT_TRUE(q.bLongestOnly);
    EXPECT_EQ(q.strFormat, "miniseed");
}

// Names are matched case by case, so "Level" is unknown. The same parameter (quality, level,
// startbefore) can be taken by one service and unknown to another. A duplicate given under two
// names is reported by the long name. An epoch number, a day that does not exist and nodata 500
// are each refused as bad values.
TEST(FdsnQuery, NamesWhatIsWrongWithABadParameter)
{
    struct Case {
        FdsnService svc;
        FdsnArgs args;
        const char* pszError;
    } cases[] = {
        {FdsnService::kStation, {{"bogus", "1"}}, "Unrecognized parameter: bogus"},
        {FdsnService::kStation, {{"Level", "channel"}}, "Unrecognized parameter: Level"},
        {FdsnService::kStation, {{"sta", "A"}, {"station", "B"}}, "Parameter given more than once: station"},
        {FdsnService::kStation, {{"level", "site"}}, "Bad value of level: site"},
        {FdsnService::kStation, {{"format", "miniseed"}}, "Bad value of format: miniseed"},
        {FdsnService::kStation, {{"minlat", "91"}}, "Bad value of minlat: 91"},
        {FdsnService::kStation, {{"minlat", "10"}, {"maxlat", "5"}}, "A minimum is above its maximum"},
        {FdsnService::kStation,
         {{"level", "response"}, {"format", "text"}},
         "The text format has no response level"},
        {FdsnService::kStation, {{"start", "1704067200"}}, "Bad value of start: 1704067200"},
        {FdsnService::kStation, {{"sta", "R;A"}}, "Bad value of sta: R;A"},
        {FdsnService::kStation, {{"quality", "D"}}, "Unrecognized parameter: quality"},
        {FdsnService::kDataselect, {{"start", "2024-01-01"}}, "Both starttime and endtime are required"},
        {FdsnService::kDataselect,
         {{"start", "2024-01-02"}, {"end", "2024-01-01"}},
         "The end time must be after the start time"},
        {FdsnService::kDataselect,
         {{"start", "2024-02-30"}, {"end", "2024-03-01"}},
         "Bad value of start: 2024-02-30"},
        {FdsnService::kDataselect, {{"nodata", "500"}}, "Bad value of nodata: 500"},
        {FdsnService::kDataselect, {{"quality", "X"}}, "Bad value of quality: X"},
        {FdsnService::kDataselect, {{"longestonly", "yes"}}, "Bad value of longestonly: yes"},
        {FdsnService::kDataselect, {{"minimumlength", "-1"}}, "Bad value of minimumlength: -1"},
        {FdsnService::kDataselect, {{"level", "channel"}}, "Unrecognized parameter: level"},
        {FdsnService::kAvailability, {{"format", "xml"}}, "Bad value of format: xml"},
        {FdsnService::kAvailability, {{"merge", "samplerate,rate"}}, "Bad value of merge: samplerate,rate"},
        {FdsnService::kAvailability, {{"mergegaps", "-1"}}, "Bad value of mergegaps: -1"},
        {FdsnService::kStation,
         {{"updatedafter", "2024-01-01"}},
         "updatedafter cannot be honoured: the servers keep no time of change of their metadata"},
        {FdsnService::kAvailability, {{"limit", "0"}}, "Bad value of limit: 0"},
    };
    // A fresh query for each case, so nothing from one case carries into the next.
    for (const Case& c : cases) {
        CFdsnQuery q;
        EXPECT_EQ(FdsnParseArgs(c.svc, c.args, &q), c.pszError) << c.pszError;
    }
}

TEST(FdsnQuery, PostBodyTakesOptionsThenOneSelectionPerLine)
{
    // Option lines come first and may end in CRLF. A blank line is skipped. Each selection line
    // gives network, station, location, channel, start and end. The date-only end 2024-01-02 is
    // kDay0 + 86400.
    CFdsnQuery q;
    ASSERT_EQ(FdsnParsePost(
                  FdsnService::kDataselect,
                  "quality=B\r\nlongestonly=false\n\nXX RRA -- HHZ 2024-01-01T00:00:00 2024-01-01T00:01:00\n"
                  "XX RR? * BH? 2024-01-01 2024-01-02\n",
                  &q),
              "");
    ASSERT_EQ(q.arSel.size(), 2u);
    EXPECT_EQ(q.arSel[1].strSta, "RR?");
    EXPECT_DOUBLE_EQ(q.arSel[0].dEnd, kDay0 + 60);
    EXPECT_DOUBLE_EQ(q.arSel[1].dEnd, kDay0 + 86400);

    // A selection line needs exactly six fields; the error quotes the line without its newline.
    // Options with no selection line count as an empty body.
    const char* arBad[][2] = {
        {"", "The request body holds no selection"},
        {"quality=B\n", "The request body holds no selection"},
        {"XX RRA -- HHZ 2024-01-01\n", "Bad selection line: XX RRA -- HHZ 2024-01-01"},
        {"XX RRA -- HHZ 2024-01-01 2024-01-01T00:00:00 extra\n",
         "Bad selection line: XX RRA -- HHZ 2024-01-01 2024-01-01T00:00:00 extra"},
        {"XX RRA -- HHZ 2024-01-02 2024-01-01\n", "The end time must be after the start time"},
        {"sta=RRA\nXX RRA -- HHZ 2024-01-01 2024-01-02\n", "Parameter not allowed in a POST body: sta"},
        {"format=sac\nXX RRA -- HHZ 2024-01-01 2024-01-02\n", "Bad value of format: sac"},
    };
    // The same q is reused, so each body must fail on its own text.
    for (const auto& c : arBad) EXPECT_EQ(FdsnParsePost(FdsnService::kDataselect, c[0], &q), c[1]) << c[0];
}

// A POST gives names and times only on its selection lines: a key=value
// line naming one (by either name) is refused, whatever else the service
// takes is read as in a GET, and a name the service does not know is named.
TEST(FdsnQuery, PostKeysAreFilteredByTheParameterTable)
{
    struct Case {
        FdsnService svc;
        const char* pszKey;
        const char* pszError;  // "" when taken
    } cases[] = {
        {FdsnService::kStation, "startbefore=2024-01-02", ""},
        {FdsnService::kStation, "startafter=2023-01-01", ""},
        {FdsnService::kStation, "level=channel", ""},
        {FdsnService::kStation, "net=XX", "Parameter not allowed in a POST body: net"},
        {FdsnService::kStation, "network=XX", "Parameter not allowed in a POST body: network"},
        {FdsnService::kStation, "station=RRA", "Parameter not allowed in a POST body: station"},
        {FdsnService::kStation, "location=--", "Parameter not allowed in a POST body: location"},
        {FdsnService::kAvailability, "cha=HHZ", "Parameter not allowed in a POST body: cha"},
        {FdsnService::kDataselect, "starttime=2024-01-01", "Parameter not allowed in a POST body: starttime"},
        {FdsnService::kDataselect, "end=2024-01-02", "Parameter not allowed in a POST body: end"},
        {FdsnService::kDataselect, "minimumlength=1", ""},
        {FdsnService::kDataselect, "startbefore=2024-01-02", "Unrecognized parameter: startbefore"},
        {FdsnService::kStation, "netcode=XX", "Unrecognized parameter: netcode"},
    };
    // Each key is followed by one good selection line, so any error comes from the key alone.
    for (const Case& c : cases) {
        CFdsnQuery q;
        std::string strBody = std::string(c.pszKey) + "\nXX RRA -- HHZ 2024-01-01 2024-01-02\n";
        EXPECT_EQ(FdsnParsePost(c.svc, strBody, &q), c.pszError) << c.pszKey;
    }
}

TEST(FdsnQuery, ErrorBodyHasTheStandardShape)
{
    // The error body has a fixed layout: the status line with its reason, the message, the usage
    // address, the request, the submission time with six fractional digits (kDay0 + 0.25 gives
    // .250000), and the service version.
    EXPECT_EQ(
        FdsnErrorBody(400, "Bad value of level: site.", "http://h:8080/fdsnws/station/1/application.wadl",
                      "http://h:8080/fdsnws/station/1/query?level=site", kDay0 + 0.25, "1.1.0"),
        "Error 400: Bad Request\n\nBad value of level: site.\n\n"
        "Usage details are available from http://h:8080/fdsnws/station/1/application.wadl\n\n"
        "Request:\nhttp://h:8080/fdsnws/station/1/query?level=site\n\n"
        "Request Submitted:\n2024-01-01T00:00:00.250000\n\nService version:\n1.1.0\n");
    // Control bytes of a decoded URL come back escaped, never raw.
    std::string strBody =
        FdsnErrorBody(400, "Bad value of sta.", "u", std::string("q?sta=A\r\nB\0C", 12), kDay0, "v");
    // The 12-byte request is built with an explicit length so that its NUL is kept. CR, LF and NUL
    // must come back as %0D, %0A and %00.
    EXPECT_NE(strBody.find("Request:\nq?sta=A%0D%0AB%00C\n"), std::string::npos) << strBody;
}

}  // namespace
