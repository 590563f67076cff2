/*
 * Builds the availability replies from the file index. For each channel window, ChannelSpans reads
 * the runs of every selection that names the channel, joins them with FdsnJoinRuns, cuts them to
 * that selection's window and merges the result again across selections. AddRows then groups a
 * channel's spans into Rows by rate, Order sorts the rows, and Lines or Json writes them: query
 * writes each span and extent one summary per row. FdsnKeepMatchingData and FdsnDataSpans use the
 * same span reading for matchtimeseries and for whole-archive spans. Each index read is preceded
 * by a check of ctx.fnAbandoned.
 */
#include "fdsn/FdsnAvailability.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "formats/timetext.h"

namespace {

const int kTimeDecimals = 6;  // microseconds in every availability time
// Bytes below this are control characters, which a JSON string holds only
// escaped as \u00XX (the escape and its terminating zero fit kJsonEscapeSize).
const unsigned char kJsonFirstPlain = 0x20;
const int kJsonEscapeSize = 8;

// One row of extent, or the spans of one datasource of query: a channel at one rate.
struct Row {
    // Points into the caller's window vector, so a Row must not outlive it.
    const FdsnChannelWindow* pWin;
    // The rate of the span that created the row; with merge=samplerate, spans of other rates join
    // it and this first rate is the one reported.
    double dSpS;
    std::vector<FdsnSpan> arSpans;
};

// The latest end of the row's spans (overlapping spans kept apart need not end in order).
double Latest(const Row& r)
{
    // arSpans is never empty, because AddRows creates a row only together with its first span.
    double d = r.arSpans.front().dEnd;
    for (const FdsnSpan& span : r.arSpans) d = std::max(d, span.dEnd);
    return d;
}

std::string Time(double dT)
{
    return FormatTimeText(dT, kTimeDecimals);  // "YYYY-MM-DDTHH:MM:SS.ffffffZ"
}

// The runs of one channel within [t1, t2], as spans cut to the window.
bool SpansIn(void* hDBC, const SeedId& id, double t1, double t2, const CFdsnQuery& q,
             std::vector<FdsnSpan>* pOut)
{
    // The selection is clamped to [0, XFER_TIME_MAX], so both the read and the cut spans stay in
    // that range.
    t1 = std::max(t1, 0.0);
    t2 = std::min(t2, XFER_TIME_MAX);
    std::vector<FileRun> arRuns;
    if (!ListFileRuns(hDBC, id, t1, t2, &arRuns)) return false;
    // Each span is a copy, so cutting it leaves the joined list alone. With window [150, 300],
    // span [100, 200] becomes [150, 200], while [100, 140] becomes [150, 140] and is dropped.
    for (FdsnSpan span : FdsnJoinRuns(arRuns, q)) {
        span.dBeg = std::max(span.dBeg, t1);
        span.dEnd = std::min(span.dEnd, t2);
        if (span.dEnd > span.dBeg) pOut->push_back(span);
    }
    return true;
}

// A POST's thousands of windows are as many reads: each one asks first.
bool Abandoned(const FdsnMetaContext& ctx)
{
    // An empty fnAbandoned means the reply is never abandoned.
    return ctx.fnAbandoned && ctx.fnAbandoned();
}

// The channel's spans in the windows of every selection that names it.
bool ChannelSpans(void* hDBC, const CFdsnQuery& q, const FdsnMetaContext& ctx, const FdsnChannelWindow& p,
                  std::vector<FdsnSpan>* pOut)
{
    const FdsnInvChannel& chn = FdsnChannelOf(*ctx.pInv, p);
    // Abandoned is tested before each read. A failure returns false at once and leaves *pOut
    // partly filled.
    for (const FdsnSelection& sel : q.arSel)
        if (FdsnNamesMatch(sel, chn) &&
            (Abandoned(ctx) || !SpansIn(hDBC, chn.idIndex, sel.dBeg, sel.dEnd, q, pOut)))
            return false;
    // Windows of several selections may overlap: their spans are joined again.
    std::sort(pOut->begin(), pOut->end(),
              [](const FdsnSpan& a, const FdsnSpan& b) { return a.dBeg < b.dBeg; });
    // Here only same-rate spans that touch or overlap merge, with no tolerance or merge options.
    // For example, [0, 10] and [5, 20] become [0, 20]. Each span is compared only with the last
    // one kept.
    std::vector<FdsnSpan> ar;
    for (const FdsnSpan& span : *pOut)
        if (!ar.empty() && span.dSpS == ar.back().dSpS && span.dBeg <= ar.back().dEnd)
            ar.back().dEnd = std::max(ar.back().dEnd, span.dEnd);
        else
            ar.push_back(span);
    *pOut = ar;
    return true;
}

bool Joins(const FdsnSpan& last, const FileRun& run, const CFdsnQuery& q)
{
    // Worked at 100 Hz, the tolerance is 0.005 s. If the last span ends at 10.0, a run beginning
    // at 10.004 joins it, but one at 10.006 needs dMergeGapsS ≥ 0.001. A run beginning at 9.99
    // (before 9.995) counts as overlapping and needs merge=overlap. A zero rate gets no tolerance.
    bool bSameRate = q.bMergeSampleRate || run.dSpS == last.dSpS;
    double dTolerance = run.dSpS > 0.0 ? 0.5 / run.dSpS : 0.0;
    bool bOverlaps = run.dBegin < last.dEnd - dTolerance;
    return bSameRate && run.dBegin <= last.dEnd + dTolerance + q.dMergeGapsS &&
           (!bOverlaps || q.bMergeOverlap);
}

// The channel's spans grouped by rate (one group with merge=samplerate).
void AddRows(const FdsnChannelWindow& p, const std::vector<FdsnSpan>& arSpans, const CFdsnQuery& q,
             std::vector<Row>* pRows)
{
    // The map is local to each call, so windows never share rows. New rows are appended in the
    // order their rates first appear.
    std::map<double, std::size_t> mapRow;  // rate -> index into *pRows
    for (const FdsnSpan& span : arSpans) {
        double dKey = q.bMergeSampleRate ? 0.0 : span.dSpS;
        auto it = mapRow.find(dKey);
        if (it == mapRow.end()) {
            it = mapRow.emplace(dKey, pRows->size()).first;
            pRows->push_back(Row{&p, span.dSpS, {}});
        }
        (*pRows)[it->second].arSpans.push_back(span);
    }
}

// The extent's Restriction column: RESTRICTED where [AUTH] RESTRICTED takes the channel.
const char* Restriction(const FdsnMetaContext& ctx, const Row& r)
{
    // With no access table (pAccess null), every row is OPEN.
    bool b = ctx.pAccess != nullptr && FdsnIsRestricted(*ctx.pAccess, FdsnChannelOf(*ctx.pInv, *r.pWin).id);
    return b ? "RESTRICTED" : "OPEN";
}

void Order(const CFdsnQuery& q, const FdsnMetaContext& ctx, std::vector<Row>* pRows)
{
    // Ties on the network, station, location and channel fall back to the first span's start.
    auto nslc = [&ctx](const Row& a, const Row& b) {
        const SeedId& ia = FdsnChannelOf(*ctx.pInv, *a.pWin).id;
        const SeedId& ib = FdsnChannelOf(*ctx.pInv, *b.pWin).id;
        auto tie = [](const SeedId& i) { return std::tie(i.strNet, i.strSta, i.strLoc, i.strCha); };
        if (tie(ia) != tie(ib)) return tie(ia) < tie(ib);
        return a.arSpans.front().dBeg < b.arSpans.front().dBeg;
    };
    // The sorts are stable, so rows with equal span counts keep this channel order. Any other
    // orderby value leaves this order as it is.
    std::stable_sort(pRows->begin(), pRows->end(), nslc);
    if (q.strOrderBy == "timespancount")
        std::stable_sort(pRows->begin(), pRows->end(),
                         [](const Row& a, const Row& b) { return a.arSpans.size() < b.arSpans.size(); });
    if (q.strOrderBy == "timespancount_desc")
        std::stable_sort(pRows->begin(), pRows->end(),
                         [](const Row& a, const Row& b) { return a.arSpans.size() > b.arSpans.size(); });
}

// The fields of one line: one span of query, or a row of extent.
std::vector<std::string> Fields(const CFdsnQuery& q, const FdsnMetaContext& ctx, const Row& r, double dBeg,
                                double dEnd, bool bQuery, const char* pszEmptyLoc)
{
    const SeedId& id = FdsnChannelOf(*ctx.pInv, *r.pWin).id;
    // An empty location is written as "--" in text and request formats, and as "" in geocsv
    // (pszEmptyLoc).
    std::vector<std::string> ar = {id.strNet, id.strSta, id.strLoc.empty() ? pszEmptyLoc : id.strLoc,
                                   id.strCha};
    // Quality is always written as D; merge=quality drops the column, and merge=samplerate drops
    // the rate column.
    if (!q.bMergeQuality) ar.push_back("D");
    if (!q.bMergeSampleRate) ar.push_back(FdsnNumber(r.dSpS));
    ar.push_back(Time(dBeg));
    ar.push_back(Time(dEnd));
    if (bQuery) return ar;
    // Every extent row carries the reply's time, ctx.dNow, as Updated.
    ar.push_back(Time(ctx.dNow));
    ar.push_back(std::to_string(r.arSpans.size()));
    ar.push_back(Restriction(ctx, r));
    return ar;
}

std::vector<std::string> Names(const CFdsnQuery& q, bool bQuery)
{
    std::vector<std::string> ar = {"Network", "Station", "Location", "Channel"};
    if (!q.bMergeQuality) ar.push_back("Quality");
    if (!q.bMergeSampleRate) ar.push_back("SampleRate");
    // Query keeps only Earliest and Latest, matching the columns Fields returns when bQuery is
    // set.
    for (const char* psz : {"Earliest", "Latest", "Updated", "TimeSpans", "Restriction"})
        if (!bQuery || std::string(psz) == "Earliest" || std::string(psz) == "Latest") ar.push_back(psz);
    return ar;
}

std::string Join(const std::vector<std::string>& ar, char cSep)
{
    std::string str;
    // Each field goes through FdsnTextField, separators come only between fields, and every line
    // ends in "\n".
    for (std::size_t k = 0; k < ar.size(); ++k) str += (k ? std::string(1, cSep) : "") + FdsnTextField(ar[k]);
    return str + "\n";
}

// GeoCSV's header lines for the columns of Names.
std::string GeoCsvHeader(const std::vector<std::string>& arNames)
{
    std::vector<std::string> arUnits, arTypes;
    for (const std::string& str : arNames) {
        bool bTime = str == "Earliest" || str == "Latest" || str == "Updated";
        arUnits.push_back(str == "SampleRate" ? "hertz" : bTime ? "ISO_8601" : "unitless");
        arTypes.push_back(str == "SampleRate"  ? "float"
                          : bTime              ? "datetime"
                          : str == "TimeSpans" ? "integer"
                                               : "string");
    }
    // The units line and the types line each end with a newline from Join, followed by the names
    // line.
    return "#dataset: GeoCSV 2.0\n#delimiter: |\n#field_unit: " + Join(arUnits, '|') +
           "#field_type: " + Join(arTypes, '|') + Join(arNames, '|');
}

// Lines of text, geocsv or request; at most q.nLimit of them.
std::string Lines(const CFdsnQuery& q, const FdsnMetaContext& ctx, const std::vector<Row>& arRows,
                  bool bQuery)
{
    bool bGeoCsv = q.strFormat == "geocsv", bRequest = q.strFormat == "request";
    std::string str;
    long nLines = 0;
    for (const Row& r : arRows) {
        std::vector<FdsnSpan> arOut = r.arSpans;
        // Extent collapses a row into one span from its first begin to Latest. The first begin is
        // the earliest, since ChannelSpans sorted the spans and AddRows keeps their order.
        if (!bQuery) arOut = {FdsnSpan{r.arSpans.front().dBeg, Latest(r), r.dSpS}};
        for (const FdsnSpan& span : arOut) {
            // The limit counts written lines, which are spans for query and rows for extent. A
            // negative limit writes everything.
            if (q.nLimit >= 0 && nLines >= q.nLimit) return str;
            std::vector<std::string> ar =
                Fields(q, ctx, r, span.dBeg, span.dEnd, bQuery, bGeoCsv ? "" : "--");
            // Request lines keep only the channel names and the span times, even when quality or
            // rate columns were built.
            if (bRequest) ar = {ar[0], ar[1], ar[2], ar[3], Time(span.dBeg), Time(span.dEnd)};
            str += Join(ar, bGeoCsv ? '|' : ' ');
            ++nLines;
        }
    }
    return str;
}

std::string JsonRow(const CFdsnQuery& q, const FdsnMetaContext& ctx, const Row& r, bool bQuery, long* pnLeft)
{
    const SeedId& id = FdsnChannelOf(*ctx.pInv, *r.pWin).id;
    std::string str = "{\"network\":" + FdsnJsonText(id.strNet) + ",\"station\":" + FdsnJsonText(id.strSta) +
                      ",\"location\":" + FdsnJsonText(id.strLoc) + ",\"channel\":" + FdsnJsonText(id.strCha);
    if (!q.bMergeQuality) str += ",\"quality\":\"D\"";
    if (!q.bMergeSampleRate) str += ",\"samplerate\":" + FdsnNumber(r.dSpS);
    if (!bQuery)
        return str + ",\"earliest\":" + FdsnJsonText(Time(r.arSpans.front().dBeg)) +
               ",\"latest\":" + FdsnJsonText(Time(Latest(r))) +
               ",\"updated\":" + FdsnJsonText(Time(ctx.dNow)) +
               ",\"timespanCount\":" + std::to_string(r.arSpans.size()) + ",\"restriction\":\"" +
               Restriction(ctx, r) + "\"}";
    str += ",\"timespans\":[";
    // nLeft is shared across rows and drops by one per span written. When it reaches 0 partway
    // through, the rest of that row's spans are left out. With -1 it only falls further below 0
    // and never stops the loop.
    for (std::size_t k = 0; k < r.arSpans.size() && *pnLeft != 0; ++k, --*pnLeft)
        str += (k ? ",[" : "[") + FdsnJsonText(Time(r.arSpans[k].dBeg)) + "," +
               FdsnJsonText(Time(r.arSpans[k].dEnd)) + "]";
    return str + "]}";
}

std::string Json(const CFdsnQuery& q, const FdsnMetaContext& ctx, const std::vector<Row>& arRows, bool bQuery)
{
    std::string str;
    long nLeft = q.nLimit;  // spans (query) or rows (extent) still allowed; -1 for no limit
    for (const Row& r : arRows) {
        if (nLeft == 0) break;
        str += (str.empty() ? "" : ",") + JsonRow(q, ctx, r, bQuery, &nLeft);
        // Extent spends one unit per row, and only when the limit is positive, so -1 stays
        // unlimited.
        if (!bQuery && nLeft > 0) --nLeft;
    }
    // A limit of 0 writes no datasource, and the body is then empty rather than an empty list.
    if (str.empty()) return "";
    return "{\"created\":" + FdsnJsonText(Time(ctx.dNow)) + ",\"version\":1.0,\"datasources\":[" + str +
           "]}\n";
}

}  // namespace

std::string FdsnJsonText(const std::string& str)
{
    std::string out = "\"";
    for (char c : str) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < kJsonFirstPlain) {
            char sz[kJsonEscapeSize];
            std::snprintf(sz, sizeof sz, "\\u%04x", u);
            out += sz;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::vector<FdsnSpan> FdsnJoinRuns(const std::vector<FileRun>& arRuns, const CFdsnQuery& q)
{
    std::vector<FdsnSpan> ar;
    for (const FileRun& run : arRuns) {
        // Runs without a positive length, including NaN, neither start nor extend a span.
        if (!(run.dSeconds > 0.0)) continue;
        // The end takes the maximum, so a run that ends inside the span does not shorten it.
        if (!ar.empty() && Joins(ar.back(), run, q))
            ar.back().dEnd = std::max(ar.back().dEnd, run.dBegin + run.dSeconds);
        else
            ar.push_back(FdsnSpan{run.dBegin, run.dBegin + run.dSeconds, run.dSpS});
    }
    return ar;
}

bool FdsnKeepMatchingData(void* hDBC, const CFdsnQuery& q, const FdsnMetaContext& ctx,
                          std::vector<FdsnChannelWindow>* pWins)
{
    std::vector<FdsnChannelWindow> arKept;
    for (const FdsnChannelWindow& p : *pWins) {
        std::vector<FdsnSpan> arSpans;
        if (!ChannelSpans(hDBC, q, ctx, p, &arSpans)) return false;
        if (!arSpans.empty()) arKept.push_back(p);
    }
    *pWins = arKept;
    return true;
}

bool FdsnDataSpans(void* hDBC, const FdsnMetaContext& ctx, const std::vector<FdsnChannelWindow>& arWins,
                   FdsnSpanMap* pOut)
{
    // Default query options, so the request's merge settings do not affect these spans.
    const CFdsnQuery qDefaults;
    for (const FdsnChannelWindow& p : arWins) {
        // Each window is read over all time, and its spans go under the key (nSta, nChn).
        if (Abandoned(ctx) || !SpansIn(hDBC, FdsnChannelOf(*ctx.pInv, p).idIndex, 0.0, XFER_TIME_MAX,
                                       qDefaults, &(*pOut)[{p.nSta, p.nChn}]))
            return false;
    }
    return true;
}

bool FdsnAvailability(void* hDBC, bool bQuery, const CFdsnQuery& q, const FdsnMetaContext& ctx,
                      const std::vector<FdsnChannelWindow>& arWins, std::string* pBody)
{
    std::vector<Row> arRows;
    for (const FdsnChannelWindow& p : arWins) {
        std::vector<FdsnSpan> arSpans;
        if (!ChannelSpans(hDBC, q, ctx, p, &arSpans)) return false;
        AddRows(p, arSpans, q, &arRows);
    }
    pBody->clear();
    // When no window yields a span, the body stays empty and the call still succeeds.
    if (arRows.empty()) return true;
    Order(q, ctx, &arRows);
    if (q.strFormat == "json") {
        *pBody = Json(q, ctx, arRows, bQuery);
        return true;
    }
    std::string strLines = Lines(q, ctx, arRows, bQuery);
    std::vector<std::string> arNames = Names(q, bQuery);
    if (q.strFormat == "geocsv")
        *pBody = GeoCsvHeader(arNames) + strLines;
    else if (q.strFormat == "request")
        *pBody = strLines;
    else
        *pBody = "#" + Join(arNames, ' ') + strLines;
    return true;
}
