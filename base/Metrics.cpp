/*
 * Keeps one Prometheus registry that is never destroyed; every counter, gauge and histogram
 * builder registers into it, and all of it is serialised as text. Each builder call finds or adds
 * the family by name, then finds or adds the series by its labels. The two database counters keep
 * their series in function-local statics, so that lookup runs only once.
 */
#include "base/Metrics.h"

#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <memory>

const char* const kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

const prometheus::Histogram::BucketBoundaries kReplySecondsBuckets = {
    0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 300};

namespace {

// Never destroyed: threads that outlive main (a server thread at the end of
// STOPWAIT) may still count into it.
prometheus::Registry& Registry()
{
    static prometheus::Registry* pRegistry = new prometheus::Registry;
    return *pRegistry;
}

}  // namespace

prometheus::Counter& util_MetricCounter(const char* pszName, const char* pszHelp,
                                        const prometheus::Labels& labels)
{
    return prometheus::BuildCounter().Name(pszName).Help(pszHelp).Register(Registry()).Add(labels);
}

prometheus::Gauge& util_MetricGauge(const char* pszName, const char* pszHelp,
                                    const prometheus::Labels& labels)
{
    return prometheus::BuildGauge().Name(pszName).Help(pszHelp).Register(Registry()).Add(labels);
}

prometheus::Histogram& util_MetricSeconds(const char* pszName, const char* pszHelp,
                                          const prometheus::Labels& labels)
{
    // Every histogram uses kReplySecondsBuckets, which are passed together with the labels in Add.
    return prometheus::BuildHistogram()
        .Name(pszName)
        .Help(pszHelp)
        .Register(Registry())
        .Add(labels, kReplySecondsBuckets);
}

std::string util_MetricsText()
{
    // Collect takes the values of every family at the moment of the call.
    return prometheus::TextSerializer().Serialize(Registry().Collect());
}

void util_CountDatabaseError()
{
    // A function-local static: the series is looked up on the first call only, and C++ makes that
    // initialisation thread-safe.
    static prometheus::Counter& errors =
        util_MetricCounter("rurerorov_database_errors_total", "Database statements that failed.");
    errors.Increment();
}

void util_CountDatabaseReconnect()
{
    static prometheus::Counter& reconnects = util_MetricCounter(
        "rurerorov_database_reconnects_total", "Shared database connections opened again after a loss.");
    reconnects.Increment();
}
