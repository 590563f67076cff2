// The "config" command: one line per channel, site values repeated so that
// each line stands alone (grep-friendly).
#include <cstdio>

#include "cli/cli.h"
#include "formats/timetext.h"

namespace {

const int kSpanDecimals = 3;

// dT is one end of the span, but the test looks at both ends of chn, so the begin and end columns
// show "-" together.
std::string Span(double dT, const XferChannel& chn)
{
    // A channel without stored data has a span of 0 to 0.
    return chn.dBeg == 0.0 && chn.dEnd == 0.0 ? "-" : FormatTimeText(dT, kSpanDecimals);
}

void PrintHeader()
{
    // The widths match the row formats in PrintStation, so each column of the header lines up with
    // its values.
    std::printf("%-8s %11s %12s %8s  %-8s %9s %12s %9s  %-24s  %-24s\n", "station", "lat", "lon", "elev",
                "channel", "rate_sps", "calib", "calper_s", "data_begin", "data_end");
}

void PrintStation(const XferStation& sta)
{
    // A station without channels still gets one line, with "-" in the channel column and the
    // remaining columns left out.
    if (sta.arChans.empty())
        std::printf("%-8s %11.6f %12.6f %8.1f  %-8s\n", sta.strName.c_str(), sta.dLat, sta.dLon, sta.dElev,
                    "-");
    for (const XferChannel& chn : sta.arChans)
        std::printf("%-8s %11.6f %12.6f %8.1f  %-8s %9g %12g %9g  %-24s  %-24s\n", sta.strName.c_str(),
                    sta.dLat, sta.dLon, sta.dElev, chn.strName.c_str(), XferNominalSpS(chn), chn.dCalib,
                    chn.dCalper, Span(chn.dBeg, chn).c_str(), Span(chn.dEnd, chn).c_str());
}

}  // namespace

int CliConfig(const CliOptions& opt)
{
    if (!opt.arArgs.empty()) {
        std::fprintf(stderr, "rurerorov-client: config takes no arguments (see --help)\n");
        return kExitUsage;
    }
    // Connection and protocol failures leave here as CXferError before the header is printed.
    XferConfig cnf = XferFetchConfig(opt.strHost, opt.nPort, opt.nTimeoutMs);
    PrintHeader();
    for (const XferStation& sta : cnf.arStas) PrintStation(sta);
    // A write error met while the buffered table is flushed gives kExitOutput.
    return std::fflush(stdout) == 0 ? kExitOk : kExitOutput;
}
