// The process's metrics and their Prometheus text (exposition format 0.0.4).
//
// One registry per process, made on first use and kept until the exit; every
// function here may be called from any thread (prometheus-cpp's counters,
// gauges and histograms are atomic, its families lock when a labelled series
// is added). A series is found or added by its labels on every call, so a
// caller that counts often keeps the reference it gets: it stays valid as
// long as the process runs.
//
// Label values never carry a password, a user or a query string: only the
// fixed names the callers pass (a service, a kind, an outcome, a cause) and
// HTTP status codes.
#ifndef RR_BASE_METRICS_H
#define RR_BASE_METRICS_H

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/labels.h>

#include <string>

// The Content-Type of util_MetricsText's answer.
extern const char* const kMetricsContentType;

// The counter, gauge or histogram pszName{labels}; its family is made with
// pszHelp on the first call for pszName, later calls find it (pszHelp is then
// not read). A name used for two kinds of metric is a programming error:
// prometheus-cpp throws std::invalid_argument.
prometheus::Counter& util_MetricCounter(const char* pszName, const char* pszHelp,
                                        const prometheus::Labels& labels = {});
prometheus::Gauge& util_MetricGauge(const char* pszName, const char* pszHelp,
                                    const prometheus::Labels& labels = {});
// Buckets are kReplySecondsBuckets: every histogram of the project times a
// reply or a request in seconds.
prometheus::Histogram& util_MetricSeconds(const char* pszName, const char* pszHelp,
                                          const prometheus::Labels& labels = {});

// Upper bounds (seconds) of the reply-time buckets: from a configuration
// reply out of the cache to a channel-day streamed to a slow reader.
extern const prometheus::Histogram::BucketBoundaries kReplySecondsBuckets;

// Every series of the process in the text format, HELP and TYPE lines
// included; "" while none has been made.
std::string util_MetricsText();

// The database layer's hooks (db/Sql.cpp): a statement that failed, and a
// shared connection opened again after it was lost or replaced.
void util_CountDatabaseError();
void util_CountDatabaseReconnect();

#endif
