// The replies as plain values: the media type of each service and format,
// where usage is described, and the refusals' statuses and headers.
#include <gtest/gtest.h>

#include <string>

#include "fdsn/FdsnReply.h"
#include "fdsn/FdsnWadl.h"

namespace {

const double kDay0 = 1704067200.0;  // 2024-01-01T00:00:00Z

// Each service and format pair maps to one media type. For availability, the formats text, geocsv
// and request share the plain-text type with its charset, and json has its own type.
TEST(FdsnReply, EachServiceAndFormatHasOneMediaType)
{
    struct Case {
        FdsnService svc;
        const char* pszFormat;
        const char* pszMedia;
    } cases[] = {
        {FdsnService::kDataselect, "miniseed", "application/vnd.fdsn.mseed"},
        {FdsnService::kStation, "xml", "application/xml"},
        {FdsnService::kStation, "text", "text/plain; charset=utf-8"},
        {FdsnService::kAvailability, "text", "text/plain; charset=utf-8"},
        {FdsnService::kAvailability, "geocsv", "text/plain; charset=utf-8"},
        {FdsnService::kAvailability, "request", "text/plain; charset=utf-8"},
        {FdsnService::kAvailability, "json", "application/json"},
    };
    // The format is streamed into the failure message so that a mismatch names its row.
    for (const Case& c : cases) EXPECT_STREQ(FdsnMediaType(c.svc, c.pszFormat), c.pszMedia) << c.pszFormat;
    // The WADL offers the media type of the format a request gets by default.
    EXPECT_NE(FdsnWadl(FdsnService::kStation, "http://h").find("mediaType=\"application/xml\""),
              std::string::npos);
    // Availability's WADL is expected to offer "text/plain" without the charset suffix that
    // FdsnMediaType returns, so the search is for the bare type.
    EXPECT_NE(FdsnWadl(FdsnService::kAvailability, "http://h").find("mediaType=\"text/plain\""),
              std::string::npos);
}

TEST(FdsnReply, UsageIsTheServicesWadlUnderItsPath)
{
    EXPECT_EQ(FdsnServicePath(FdsnService::kAvailability), "/fdsnws/availability/1/");
    // The usage URL keeps the base as given, port included, then adds the service path and
    // application.wadl.
    EXPECT_EQ(FdsnUsageUrl("http://h:8080", FdsnService::kDataselect),
              "http://h:8080/fdsnws/dataselect/1/application.wadl");
    // The WADL's resources base is the same base plus the service path, so the document agrees
    // with the usage URL.
    EXPECT_NE(FdsnWadl(FdsnService::kDataselect, "http://h:8080")
                  .find("<resources base=\"http://h:8080/fdsnws/dataselect/1/\">"),
              std::string::npos);
}

TEST(FdsnReply, RefusalsCarryTheirStatusHeadersAndTheStandardBody)
{
    FdsnEcho echo{kDay0, "http://h", "http://h/fdsnws/station/1/query?sta=NONE"};
    // A default query makes the no-data reply a bare 204, with no media type and an empty body.
    CFdsnQuery q;
    FdsnReply none = FdsnReplyNoData(echo, FdsnService::kStation, q);
    EXPECT_EQ(none.nStatus, 204);
    EXPECT_EQ(none.pszMedia, nullptr);
    EXPECT_EQ(none.strBody, "");
    // Setting nNoData to 404 makes the same call a refusal that carries the standard text body.
    q.nNoData = 404;
    FdsnReply notFound = FdsnReplyNoData(echo, FdsnService::kStation, q);
    EXPECT_EQ(notFound.nStatus, 404);
    // Calling rfind at position 0 tests that the body begins with the status line and the fixed
    // message.
    EXPECT_EQ(notFound.strBody.rfind("Error 404: Not Found\n\nNo data matched the request.\n", 0), 0u)
        << notFound.strBody;
    // The body points to the service's usage URL, built from the echo's base.
    EXPECT_NE(notFound.strBody.find("http://h/fdsnws/station/1/application.wadl"), std::string::npos);
    // The busy refusal is expected to give 503 with a text body, and exactly two headers in this
    // order.
    FdsnReply busy = FdsnReplyBusy(echo, FdsnService::kDataselect, "Busy.");
    EXPECT_EQ(busy.nStatus, 503);
    EXPECT_STREQ(busy.pszMedia, kFdsnMediaText);
    ASSERT_EQ(busy.arHeaders.size(), 2u);
    EXPECT_EQ(busy.arHeaders[0], (std::pair<std::string, std::string>("Retry-After", "5")));
    EXPECT_EQ(busy.arHeaders[1], (std::pair<std::string, std::string>("Connection", "close")));
    EXPECT_NE(busy.strBody.find("Service version:\n1.1.0\n"), std::string::npos) << busy.strBody;
}

}  // namespace
