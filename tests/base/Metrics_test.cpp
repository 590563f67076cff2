// The process's metrics as a scraper reads them: HELP and TYPE, labels in
// the text format's escaping, cumulative histogram buckets.
#include "base/Metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool Has(const std::string& sText, const std::string& sLine)
{
    return sText.find(sLine + "\n") != std::string::npos;
}

TEST(Metrics, SeriesAreExposedInTheTextFormat)
{
    util_MetricCounter("rr_test_events_total", "Events.", {{"cause", "a \"quoted\" \\ path\nline"}})
        .Increment(2);
    util_MetricCounter("rr_test_events_total", "Events.", {{"cause", "plain"}}).Increment();
    prometheus::Histogram& h = util_MetricSeconds("rr_test_reply_seconds", "Replies.", {{"kind", "x"}});
    h.Observe(0.003);
    h.Observe(0.2);
    h.Observe(1000);
    const std::string sText = util_MetricsText();
    for (const char* psz : {
             "# HELP rr_test_events_total Events.",
             "# TYPE rr_test_events_total counter",
             "rr_test_events_total{cause=\"a \\\"quoted\\\" \\\\ path\\nline\"} 2",
             "rr_test_events_total{cause=\"plain\"} 1",
             "# TYPE rr_test_reply_seconds histogram",
             "rr_test_reply_seconds_bucket{kind=\"x\",le=\"0.005\"} 1",
             "rr_test_reply_seconds_bucket{kind=\"x\",le=\"0.25\"} 2",
             "rr_test_reply_seconds_bucket{kind=\"x\",le=\"300\"} 2",
             "rr_test_reply_seconds_bucket{kind=\"x\",le=\"+Inf\"} 3",
             "rr_test_reply_seconds_count{kind=\"x\"} 3",
         })
        EXPECT_TRUE(Has(sText, psz)) << psz << "\n" << sText;
    EXPECT_EQ(std::string(kMetricsContentType).compare(0, 25, "text/plain; version=0.0.4"), 0);
}

// A series found again is the same series: counting from two places (two
// calls of the database hook) adds up in one sample.
TEST(Metrics, TheSameNameAndLabelsAreOneSeries)
{
    util_CountDatabaseError();
    util_CountDatabaseError();
    EXPECT_TRUE(Has(util_MetricsText(), "rurerorov_database_errors_total 2"));
}

}  // namespace
