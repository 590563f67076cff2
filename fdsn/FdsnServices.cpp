#include "fdsn/FdsnServices.h"

#include <string>
#include <vector>

#include "fdsn/FdsnAvailability.h"
#include "fdsn/FdsnMetadata.h"

namespace {

const int kStatusOk = 200;
const int kStatusForbidden = 403;
const int kStatusTooLarge = 413;
const int kStatusUnreadable = 500;
const int kStatusUnavailable = 503;
const char* const kNoUpstream = "No upstream server answered.";
const char* const kIndexFailed = "The file index could not be read.";
const char* const kNotGranted = "The user holds no grant for the restricted channels asked for.";
const char* const kStreamDisposition = "attachment; filename=\"fdsnws.mseed\"";

// What one call knows of its request.
struct Call {
    const FdsnServices& s;
    FdsnService svc;
    bool bQuery;
    const CFdsnQuery& q;
    const FdsnEcho& echo;
};

FdsnQueryAnswer Of(FdsnReply reply)
{
    return FdsnQueryAnswer{std::move(reply), nullptr};
}

FdsnQueryAnswer Error(const Call& c, int nStatus, const std::string& strMessage)
{
    return Of(FdsnReplyError(c.echo, c.svc, nStatus, strMessage));
}

std::string TooManySamples(double dSamples, double dMax)
{
    return "The request asks for " + std::to_string(static_cast<long long>(dSamples)) +
           " samples; the limit is " + std::to_string(static_cast<long long>(dMax)) + ".";
}

// The stream once it has begun; its STREAMS slot is given back unless the
// answer carries the stream.
FdsnQueryAnswer Begun(const Call& c, std::unique_ptr<CFdsnMseedStream> pStream)
{
    CFdsnMseedStream::Start start = pStream->Begin();
    if (start == CFdsnMseedStream::Start::kData) {
        FdsnReply r = FdsnReplyText(kStatusOk, "", kFdsnMediaMseed);
        r.arHeaders = {{"Content-Disposition", kStreamDisposition}};
        // A reply already whole goes as one body: no stream to hand over
        // chunk by chunk, no connection suspended for it.
        if (!pStream->TakeWhole(&r.strBody)) return FdsnQueryAnswer{std::move(r), std::move(pStream)};
        pStream.reset();
        c.s.pStreams->Give();
        return Of(std::move(r));
    }
    // An archive a server could not read is its fault, not a pause (503):
    // a retry would most likely meet the same damaged or missing file.
    FdsnQueryAnswer a = start == CFdsnMseedStream::Start::kNoData ? Of(FdsnReplyNoData(c.echo, c.svc, c.q))
                        : start == CFdsnMseedStream::Start::kUnreadable
                            ? Error(c, kStatusUnreadable, pStream->Failure())
                            : Error(c, kStatusUnavailable, kNoUpstream);
    pStream.reset();  // its upstream connection closes before the slot is given back
    c.s.pStreams->Give();
    return a;
}

FdsnQueryAnswer Dataselect(const Call& c, const FdsnInventory& inv)
{
    const CFdsnSettings& set = *c.s.pSettings;
    std::vector<FdsnChannelWindow> arWins = FdsnDataWindows(c.q, inv);
    // A user is refused only when all it asked for is withheld; of a mix it
    // gets what it may have, as a request of open channels gets what exists.
    std::size_t nWithheld = FdsnWithholdRestricted(set.access, c.q.strUser, inv, &arWins);
    if (arWins.empty() && nWithheld > 0 && !c.q.strUser.empty())
        return Error(c, kStatusForbidden, kNotGranted);
    if (arWins.empty()) return Of(FdsnReplyNoData(c.echo, c.svc, c.q));
    double dSamples = FdsnSampleCount(arWins, inv);
    if (dSamples > set.dMaxSamples)
        return Error(c, kStatusTooLarge, TooManySamples(dSamples, set.dMaxSamples));
    if (!c.s.pStreams->Take())
        return Of(
            FdsnReplyBusy(c.echo, c.svc, "The gateway streams as much data as it may; try again later."));
    if (FdsnReadsArchive(set) && c.s.hIndex != nullptr)
        return Begun(c, std::make_unique<CFdsnMseedStream>(std::make_unique<CFdsnArchiveStream>(
                            c.s.hIndex, set.strDataDir, c.q, inv, arWins)));
    return Begun(c, std::make_unique<CFdsnMseedStream>(c.s.pUpstreams, c.q, inv, arWins));
}

FdsnQueryAnswer Availability(const Call& c, const FdsnMetaContext& ctx,
                             const std::vector<FdsnChannelWindow>& arWins)
{
    std::string strBody;
    if (!FdsnAvailability(c.s.hIndex, c.bQuery, c.q, ctx, arWins, &strBody))
        return Error(c, kStatusUnavailable, kIndexFailed);
    if (strBody.empty()) return Of(FdsnReplyNoData(c.echo, c.svc, c.q));
    return Of(FdsnReplyText(kStatusOk, strBody, FdsnMediaType(c.svc, c.q.strFormat)));
}

FdsnQueryAnswer Metadata(const Call& c, const FdsnInventory& inv, const std::function<bool()>& fnAbandoned)
{
    FdsnMetaContext ctx{&inv, c.echo.dNow, c.s.pOperator};
    ctx.fnAbandoned = fnAbandoned;
    ctx.pAccess = &c.s.pSettings->access;
    std::vector<FdsnChannelWindow> arWins =
        FdsnMetadataWindows(c.q, inv, c.svc != FdsnService::kAvailability);
    if (!c.q.bIncludeRestricted) FdsnWithholdRestricted(*ctx.pAccess, "", inv, &arWins);
    if (c.q.bMatchTimeseries && c.s.hIndex != nullptr && !FdsnKeepMatchingData(c.s.hIndex, c.q, ctx, &arWins))
        return Error(c, kStatusUnavailable, kIndexFailed);
    if (arWins.empty()) return Of(FdsnReplyNoData(c.echo, c.svc, c.q));
    if (c.svc == FdsnService::kAvailability) return Availability(c, ctx, arWins);
    FdsnSpanMap mapSpans;
    if (c.q.bIncludeAvailability && c.s.hIndex != nullptr) {
        if (!FdsnDataSpans(c.s.hIndex, ctx, arWins, &mapSpans))
            return Error(c, kStatusUnavailable, kIndexFailed);
        ctx.pDataSpans = &mapSpans;
    }
    std::string strBody =
        c.q.strFormat == "text" ? FdsnStationText(c.q, ctx, arWins) : FdsnStationXml(c.q, ctx, arWins);
    return Of(FdsnReplyText(kStatusOk, strBody, FdsnMediaType(c.svc, c.q.strFormat)));
}

}  // namespace

FdsnQueryAnswer FdsnAnswerQuery(const FdsnServices& s, FdsnService svc, bool bQuery, const CFdsnQuery& q,
                                const FdsnEcho& echo, const std::function<bool()>& fnAbandoned)
{
    Call c{s, svc, bQuery, q, echo};
    // The inventory is shared with the requests of the cache time; this one
    // holds it until its answer is built (a stream keeps what it needs).
    std::shared_ptr<const FdsnInventory> pInv = s.pInventory->Fetch();
    if (!pInv) return Error(c, kStatusUnavailable, s.pInventory->FromIndex() ? kIndexFailed : kNoUpstream);
    if (svc == FdsnService::kDataselect) return Dataselect(c, *pInv);
    return Metadata(c, *pInv, fnAbandoned);
}
