// rurerorov-client: asks a server for its configuration or for waveform
// data, over the xfer protocol.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Number.h"
#include "cli/cli.h"
#include "formats/mseedout.h"
#include "formats/timetext.h"

namespace {

// Upper bound for -t; at the limit d * 1000 is 3,600,000 ms, which fits easily in the int that
// nTimeoutMs holds.
const int kMaxTimeoutS = 3600;
const int kMaxDeadlineS = 86400;  // a day: far beyond any fetch, well inside an int of ms

// Printed to standard output by main when -h or --help appears anywhere on the command line.
const char* const kHelp =
    "usage: rurerorov-client [OPTIONS] config\n"
    "       rurerorov-client [OPTIONS] fetch STATIONS CHANNELS BEGIN END\n"
    "\n"
    "Talks to a rurerorov server over the xfer protocol.\n"
    "\n"
    "Commands:\n"
    "  config    print every station and channel on offer, one line per channel:\n"
    "            station, lat, lon, elev, channel, rate (samples/s), calib,\n"
    "            calper (s), and the span of stored data in ISO 8601 UTC\n"
    "            ('-' when the channel has no data)\n"
    "  fetch     fetch the samples between BEGIN and END of every channel on\n"
    "            offer whose station matches STATIONS and whose name matches\n"
    "            CHANNELS: comma-separated lists of names of 1 to 8 characters,\n"
    "            where '*' stands for any characters and '?' for one (quote\n"
    "            them from the shell), letter case ignored. The names are\n"
    "            matched against the server's configuration first, so only\n"
    "            pairs on offer are asked for (at most 64 stations, 64\n"
    "            channels each)\n"
    "\n"
    "Times (UTC unless an offset is given):\n"
    "  2024-01-01               a date alone: its midnight\n"
    "  2024-01-01T02:13         minutes; 2024-01-01T02:13:00.25 seconds and fraction\n"
    "  2024-001T02:13:00        day of the year instead of month and day\n"
    "  2024-01-01T02:13:00Z     Z, or an offset such as +01:00 or -0530\n"
    "  1704067200.5             epoch seconds\n"
    "\n"
    "Options:\n"
    "  -s, --server HOST[:PORT]  server address (default localhost:14002);\n"
    "                            HOST is a name or a dotted address\n"
    "  -t, --timeout SECONDS     give up when connecting, or when the server\n"
    "                            sends nothing for this long (default 60)\n"
    "  -T, --deadline SECONDS    give up when the whole command has taken this\n"
    "                            long, however steadily the server sends\n"
    "                            (default: no limit; exit status 4)\n"
    "  -o, --output DIR          fetch: write files into DIR (made when missing);\n"
    "                            without it the one channel asked for goes to\n"
    "                            standard output (csv and mseed only)\n"
    "  -f, --format FORMAT       fetch only:\n"
    "                            csv (default): DIR/STA.CHN.csv, one line per\n"
    "                              sample, time,value with the time in ISO 8601\n"
    "                              UTC to the microsecond\n"
    "                            mseed: DIR/STA.CHN.mseed, miniSEED 2 records\n"
    "                              (Steim-2, or 32-bit integers where Steim-2\n"
    "                              cannot hold the differences), each run of\n"
    "                              samples its own trace\n"
    "                            sac: one binary SAC file per run, host byte\n"
    "                              order, DIR/STA.CHN.YYYYMMDDTHHMMSS.ffffffZ.sac\n"
    "                              (the run's start), with coordinates, calib\n"
    "                              (scale) and calper (user0) from the server\n"
    "                            raw: one file per run of 32-bit little-endian\n"
    "                              integers, DIR/STA.CHN.YYYYMMDDTHHMMSS.ffffffZ.raw\n"
    "      --net CODE            fetch -f mseed/sac: network code (default XX)\n"
    "      --loc CODE            fetch -f mseed/sac: location code (default empty)\n"
    "      --reclen BYTES        fetch -f mseed: record length, a power of two\n"
    "                            from 256 to 8192 (default 512)\n"
    "  -q, --quiet               fetch: no progress line (it is shown on standard\n"
    "                            error only when that is a terminal)\n"
    "  -h, --help                this text\n"
    "\n"
    "Files are written as NAME.part and renamed to NAME when complete, so a\n"
    "file is either whole or absent; Ctrl-C keeps the finished files and\n"
    "removes the one being written. A summary on standard error names every\n"
    "file with its samples and runs. Values are the counts the server sends;\n"
    "calib and calper are given so that they can be applied. Warnings (a name\n"
    "that matches nothing, a channel without data in the window) go to\n"
    "standard error. When the reply comes back to a channel whose file is\n"
    "already written, that file is kept and the repeated samples are dropped.\n"
    "\n"
    "Examples:\n"
    "  rurerorov-client config\n"
    "  rurerorov-client -s seis1.example.org:14002 config\n"
    "  rurerorov-client fetch RRA HHZ 2024-01-01T02:10 2024-01-01T02:20 > rra.csv\n"
    "  rurerorov-client -o out fetch RRA,RRB 'HH?,BHZ' 1704074400 1704078000\n"
    "  rurerorov-client -f mseed --net XY -o out fetch '*' '*Z' 2024-01-01 2024-01-02\n"
    "  rurerorov-client -f sac -o out fetch RRD EHZ 2024-001T00:00 2024-001T06:00\n"
    "\n"
    "Exit status:\n"
    "  0    success\n"
    "  1    an output file could not be created or written, or (-f mseed) a\n"
    "       channel whose names miniSEED cannot hold was left out\n"
    "  2    bad command line\n"
    "  3    server unreachable (name not resolved, connection refused)\n"
    "  4    time-out (connecting, waiting for the reply, or the deadline)\n"
    "  5    the server refused the request\n"
    "  6    the connection broke, or the reply was cut off before its end\n"
    "  7    the reply broke the protocol\n"
    "  8    nothing delivered: no data in the window, or nothing on offer\n"
    "  9    a channel was left out: its rate (0, or outside 1e-6 to 1e6\n"
    "       samples/s) cannot time its samples; the other channels were fetched\n"
    "  10   the server could not read data it holds for the window (a damaged\n"
    "       or missing data file); what it could read was written\n"
    "  130  interrupted (Ctrl-C); finished files are kept\n";

// Prints the reason on standard error and returns kExitUsage, so any parser can end with "return
// Usage(...)" and hand the exit status straight back up to main.
int Usage(const std::string& strWhy)
{
    std::fprintf(stderr, "rurerorov-client: %s (see --help)\n", strWhy.c_str());
    return kExitUsage;
}

// Matches the name exactly and with letter case kept, so "CSV" is refused; bFormatGiven is set so
// that main can reject -f given with config.
int ParseFormat(const std::string& strFmt, CliOptions* pOpt)
{
    struct {
        const char* psz;
        CliFormat e;
    } const arFormats[] = {{"csv", CliFormat::kCsv},
                           {"raw", CliFormat::kRaw},
                           {"mseed", CliFormat::kMseed},
                           {"sac", CliFormat::kSac}};
    for (const auto& f : arFormats)
        if (strFmt == f.psz) {
            pOpt->eFormat = f.e;
            pOpt->bFormatGiven = true;
            return kExitOk;
        }
    return Usage("format must be csv, mseed, sac or raw");
}

// Returns kExitOk, or the status to exit with at once (help printed: -1).
int ParseOption(const std::string& str, const char* pszValue, CliOptions* pOpt)
{
    // Parse passes nullptr when the option is the last argument, e.g. "rurerorov-client config -o"
    // ends here.
    if (pszValue == nullptr) return Usage("option " + str + " needs a value");
    if (str == "-s" || str == "--server") {
        // On failure strHost and nPort are not relied on, since the whole command line is refused.
        if (!XferParseAddress(pszValue, kXferDefaultPort, &pOpt->strHost, &pOpt->nPort))
            return Usage(std::string("bad server address ") + pszValue);
    } else if (str == "-t" || str == "--timeout") {
        double d = 0.0;
        // Written as !(d > 0 && d <= max) rather than d <= 0 || d > max so that a NaN, for which
        // every comparison is false, is refused too.
        if (!util_ReadDecimal(pszValue, &d) || !(d > 0 && d <= kMaxTimeoutS))
            return Usage("time-out must be more than 0 and at most 3600 seconds");
        // The cast truncates toward zero: 1.2345 s becomes 1234 ms.
        pOpt->nTimeoutMs = static_cast<int>(d * 1000);
    } else if (str == "-T" || str == "--deadline") {
        double d = 0.0;
        if (!util_ReadDecimal(pszValue, &d) || !(d > 0 && d <= kMaxDeadlineS))
            return Usage("deadline must be more than 0 and at most 86400 seconds");
        // Rounded up so that a tiny positive deadline stays positive: 0.0001 s gives 0.1 ms, then
        // 1 ms, not 0, which main would take as no deadline. At most 86,400,000 ms, inside an int.
        pOpt->nDeadlineMs = static_cast<int>(std::ceil(d * 1000));
    } else if (str == "-o" || str == "--output") {
        pOpt->strOutDir = pszValue;
    } else if (str == "-f" || str == "--format") {
        return ParseFormat(pszValue, pOpt);
    } else if (str == "--net" || str == "--loc") {
        // Both --net and --loc are held to kMseedNetChars characters.
        if (std::strlen(pszValue) > kMseedNetChars)
            return Usage(str + " takes a code of at most 2 characters");
        (str == "--net" ? pOpt->strNet : pOpt->strLoc) = pszValue;
    } else if (str == "--reclen") {
        long n = 0;
        // The range check first keeps the value small enough for the cast to int; MseedValidRecLen
        // then decides which lengths in that range are accepted.
        if (!util_ReadWhole(pszValue, 0, kMseedMaxRecLen, &n) || !MseedValidRecLen(static_cast<int>(n)))
            return Usage("record length must be a power of two from 256 to 8192");
        pOpt->nRecLen = static_cast<int>(n);
    } else {
        return Usage("unknown option " + str);
    }
    return kExitOk;
}

// Must list exactly the options ParseOption handles: a name missing here would be refused as
// unknown, or taken as a positional argument, and its value would become the command or an
// argument.
bool TakesValue(const std::string& str)
{
    for (const char* psz : {"-s", "--server", "-t", "--timeout", "-T", "--deadline", "-o", "--output", "-f",
                            "--format", "--net", "--loc", "--reclen"})
        if (str == psz) return true;
    return false;
}

// Options may come before or after the command.
int Parse(int argc, char** argv, std::string* pCommand, CliOptions* pOpt)
{
    // Kept local and applied only after the loop, together with the terminal test.
    bool bQuiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string str = argv[i];
        // Help ends parsing at once and later arguments are not checked, but an error in an
        // earlier option has already been returned.
        if (str == "-h" || str == "--help") return -1;
        if (str == "-q" || str == "--quiet") {
            bQuiet = true;
        } else if (TakesValue(str)) {
            // The value is always the next argument, whatever it looks like: "-s -q" takes "-q" as
            // the server address. The ++i below skips it.
            int n = ParseOption(str, i + 1 < argc ? argv[i + 1] : nullptr, pOpt);
            if (n != kExitOk) return n;
            ++i;
        } else if (str.size() > 1 && str[0] == '-' && !(str[1] >= '0' && str[1] <= '9')) {
            return Usage("unknown option " + str);
        } else if (pCommand->empty()) {
            *pCommand = str;
        } else {
            pOpt->arArgs.push_back(str);
        }
    }
    // The progress line needs both: not quieted, and standard error a terminal, so it stays out of
    // redirected logs.
    pOpt->bProgress = !bQuiet && isatty(STDERR_FILENO);
    // Reached, for example, with only options given, such as "rurerorov-client -q".
    if (pCommand->empty()) return Usage("no command given");
    return kExitOk;
}

}  // namespace

// Maps the kind carried by a CXferError to the exit status listed in the help text; kIo shares
// kExitCut with a reply cut off.
int CliExitFor(XferErrorKind eKind)
{
    switch (eKind) {
        case XferErrorKind::kUsage:
            return kExitUsage;
        case XferErrorKind::kUnreachable:
            return kExitUnreachable;
        case XferErrorKind::kTimeout:
            return kExitTimeout;
        case XferErrorKind::kRefused:
            return kExitRefused;
        case XferErrorKind::kUnreadable:
            return kExitUnreadable;
        case XferErrorKind::kCut:
            return kExitCut;
        case XferErrorKind::kMalformed:
            return kExitMalformed;
        case XferErrorKind::kIo:
            return kExitCut;
    }
    // Reached only for a value outside the listed enumerators, as when an integer was cast to
    // XferErrorKind; it is reported as a protocol error.
    return kExitMalformed;
}

int main(int argc, char** argv)
{
    std::string strCommand;
    CliOptions opt;
    // Returns -1 for help, kExitOk to go on, or an exit status already reported on standard error.
    int nExit = Parse(argc, argv, &strCommand, &opt);
    // Even the help text counts as output: failing to write it, e.g. into a closed pipe, gives
    // kExitOutput.
    if (nExit == -1) return std::fputs(kHelp, stdout) < 0 ? kExitOutput : kExitOk;
    if (nExit != kExitOk) return nExit;
    // Set before either command runs, so that the limit covers the whole command; 0 means no -T
    // was given.
    if (opt.nDeadlineMs > 0) XferLimitTotalTime(opt.nDeadlineMs);
    try {
        // Only -f is refused with config; the other fetch-only options are accepted and have no
        // effect on the table.
        if (strCommand == "config" && opt.bFormatGiven)
            return Usage("config prints a table; -f applies to fetch only");
        if (strCommand == "config") return CliConfig(opt);
        if (strCommand == "fetch") return CliFetch(opt);
        return Usage("unknown command " + strCommand);
    } catch (const CXferError& e) {
        std::fprintf(stderr, "rurerorov-client: %s\n", e.what());
        return CliExitFor(e.eKind);
    }
}
