// rurerorov-client: asks a server for its configuration or for waveform
// data, over the xfer protocol.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/cli.h"
#include "tools/clitime.h"

namespace {

// Upper bound for -t, in seconds.
const int kMaxTimeoutS = 3600;

const char* const kHelp =
    "usage: rurerorov-client [OPTIONS] config\n"
    "       rurerorov-client [OPTIONS] fetch STATIONS CHANNELS BEGIN END\n"
    "\n"
    "Talks to a rurerorov server over the xfer protocol: one request per run.\n"
    "\n"
    "Commands:\n"
    "  config    print every station and channel on offer, one line per channel:\n"
    "            station, lat, lon, elev, channel, rate (samples/s), calib,\n"
    "            calper (s), and the span of stored data in ISO 8601 UTC\n"
    "            ('-' when the channel has no data)\n"
    "  fetch     fetch the samples of every channel of CHANNELS at every station\n"
    "            of STATIONS (comma-separated lists of names of 1 to 8\n"
    "            characters, at most 64 of each) between BEGIN and END\n"
    "\n"
    "Times: ISO 8601 UTC as 2024-01-01T00:00:00, with an optional fraction\n"
    "(.fff) and an optional Z, or epoch seconds such as 1704067200.5.\n"
    "\n"
    "Options:\n"
    "  -s, --server HOST[:PORT]  server address (default localhost:14002);\n"
    "                            HOST is a name or a dotted address\n"
    "  -t, --timeout SECONDS     give up when connecting, or when the server\n"
    "                            sends nothing for this long (default 60)\n"
    "  -o, --output DIR          fetch: write one file per channel, DIR/STA.CHN.csv\n"
    "                            or DIR/STA.CHN.raw (DIR is made when missing);\n"
    "                            without it the one channel asked for goes to\n"
    "                            standard output\n"
    "  -f, --format csv|raw      fetch: csv (default) is one line per sample,\n"
    "                            time,value with the time in ISO 8601 UTC to the\n"
    "                            microsecond; raw is the samples as 32-bit\n"
    "                            little-endian integers, gaps joined\n"
    "  -q, --quiet               fetch: no progress line (it is shown on standard\n"
    "                            error only when that is a terminal)\n"
    "  -h, --help                this text\n"
    "\n"
    "Values are the counts the server sends; calib and calper are given so that\n"
    "they can be applied. Warnings (a channel not on offer, a channel without\n"
    "data in the window, gaps joined in raw output) go to standard error.\n"
    "\n"
    "Examples:\n"
    "  rurerorov-client config\n"
    "  rurerorov-client -s seis1.example.org:14002 config\n"
    "  rurerorov-client fetch RRA HHZ 2024-01-01T02:10:00Z 2024-01-01T02:20:00Z > rra.csv\n"
    "  rurerorov-client -o out fetch RRA,RRB HHZ,BHZ 1704074400 1704078000\n"
    "  rurerorov-client -f raw -o out fetch RRD EHZ 2024-01-01T00:00:00 2024-01-01T06:00:00\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  an output file could not be created or written\n"
    "  2  bad command line\n"
    "  3  server unreachable (name not resolved, connection refused)\n"
    "  4  time-out (connecting, or waiting for the reply)\n"
    "  5  the server refused the request\n"
    "  6  the connection broke, or the reply was cut off before its end\n"
    "  7  the reply broke the protocol\n";

// Prints one line on standard error and returns kExitUsage, so callers can return its result
// directly.
int Usage(const std::string& strWhy)
{
    std::fprintf(stderr, "rurerorov-client: %s (see --help)\n", strWhy.c_str());
    return kExitUsage;
}

// Returns kExitOk, or the status to exit with at once (help printed: -1).
int ParseOption(const std::string& str, const char* pszValue, CliOptions* pOpt)
{
    // Null means the option was the last argument.
    if (pszValue == nullptr) return Usage("option " + str + " needs a value");
    if (str == "-s" || str == "--server") {
        if (!CliParseAddress(pszValue, kXferDefaultPort, &pOpt->strHost, &pOpt->nPort))
            return Usage(std::string("bad server address ") + pszValue);
    } else if (str == "-t" || str == "--timeout") {
        char* pEnd = nullptr;
        // The whole string must be a number, so an empty value or trailing text such as "5s" is
        // rejected. The negated range test also rejects NaN. For example, "1.5" becomes 1500 ms.
        double d = std::strtod(pszValue, &pEnd);
        if (*pszValue == '\0' || *pEnd != '\0' || !(d > 0 && d <= kMaxTimeoutS))
            return Usage("time-out must be more than 0 and at most 3600 seconds");
        pOpt->nTimeoutMs = static_cast<int>(d * 1000);
    } else if (str == "-o" || str == "--output") {
        pOpt->strOutDir = pszValue;
    } else if (str == "-f" || str == "--format") {
        std::string strFmt = pszValue;
        if (strFmt != "csv" && strFmt != "raw") return Usage("format must be csv or raw");
        pOpt->bRaw = strFmt == "raw";
    } else {
        return Usage("unknown option " + str);
    }
    return kExitOk;
}

// Must list exactly the options ParseOption handles; otherwise a value would be read as the
// command or as an argument.
bool TakesValue(const std::string& str)
{
    for (const char* psz : {"-s", "--server", "-t", "--timeout", "-o", "--output", "-f", "--format"})
        if (str == psz) return true;
    return false;
}

// Options may come before or after the command.
int Parse(int argc, char** argv, std::string* pCommand, CliOptions* pOpt)
{
    bool bQuiet = false;
    // Scans left to right. --help returns at once, before any later argument is checked.
    for (int i = 1; i < argc; ++i) {
        std::string str = argv[i];
        if (str == "-h" || str == "--help") return -1;
        if (str == "-q" || str == "--quiet") {
            bQuiet = true;
        } else if (TakesValue(str)) {
            // The next argument is taken as the value whatever it looks like, so "-o -x" sets the
            // folder to "-x". ++i then skips it.
            int n = ParseOption(str, i + 1 < argc ? argv[i + 1] : nullptr, pOpt);
            if (n != kExitOk) return n;
            ++i;
        } else if (str.size() > 1 && str[0] == '-' && !(str[1] >= '0' && str[1] <= '9')) {
            return Usage("unknown option " + str);
        } else if (pCommand->empty()) {
            *pCommand = str;
        } else {
            // Words after the command become its arguments in order; options may sit among them.
            pOpt->arArgs.push_back(str);
        }
    }
    // Set after the whole scan, so -q works anywhere on the line. The line is drawn only when
    // standard error is a terminal.
    pOpt->bProgress = !bQuiet && isatty(STDERR_FILENO);
    if (pCommand->empty()) return Usage("no command given");
    return kExitOk;
}

}  // namespace

// Maps the transport's failure kinds onto the exit statuses listed in the help. kIo shares
// kExitCut with a reply cut short, matching "the connection broke" in the help text.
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
        case XferErrorKind::kCut:
            return kExitCut;
        case XferErrorKind::kMalformed:
            return kExitMalformed;
        case XferErrorKind::kIo:
            return kExitCut;
    }
    // Reached only for a value outside the listed enumerators.
    return kExitMalformed;
}

int main(int argc, char** argv)
{
    std::string strCommand;
    CliOptions opt;
    int nExit = Parse(argc, argv, &strCommand, &opt);
    // Parse returns -1 for help. If writing the help text fails, the exit status is kExitOutput.
    if (nExit == -1) return std::fputs(kHelp, stdout) < 0 ? kExitOutput : kExitOk;
    if (nExit != kExitOk) return nExit;
    // A CXferError from either command is printed as one line and mapped through CliExitFor.
    // Output errors are handled inside CliFetch.
    try {
        if (strCommand == "config") return CliConfig(opt);
        if (strCommand == "fetch") return CliFetch(opt);
        return Usage("unknown command " + strCommand);
    } catch (const CXferError& e) {
        std::fprintf(stderr, "rurerorov-client: %s\n", e.what());
        return CliExitFor(e.eKind);
    }
}
