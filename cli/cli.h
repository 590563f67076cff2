// The commands of rurerorov-client. Each returns the process exit status;
// protocol and connection failures arrive as CXferError and are mapped to
// their status by the caller (CliExitFor).
#ifndef RR_CLI_CLI_H
#define RR_CLI_CLI_H

#include <string>
#include <vector>

#include "client/xferclient.h"

// Exit statuses, one per kind of failure (listed in --help).
enum CliExit {
    kExitOk = 0,
    kExitOutput = 1,         // an output file could not be written, or a channel left out by -f mseed
    kExitUsage = 2,          // bad command line
    kExitUnreachable = 3,    // name not resolved or connection refused
    kExitTimeout = 4,        // the server did not answer in time
    kExitRefused = 5,        // the server refused the request
    kExitCut = 6,            // the reply ended early
    kExitMalformed = 7,      // the reply broke the protocol
    kExitNothing = 8,        // nothing delivered: no data in the window, or nothing on offer
    kExitUntimed = 9,        // a channel's rate cannot time its samples; the others were fetched
    kExitUnreadable = 10,    // the server could not read data it holds; what it could read was written
    kExitInterrupted = 130,  // stopped by Ctrl-C (SIGINT) or SIGTERM; the shell's 128 + 2
};

// Output formats of fetch.
enum class CliFormat { kCsv, kRaw, kMseed, kSac };

struct CliOptions {
    std::string strHost = "localhost";
    int nPort = kXferDefaultPort;
    int nTimeoutMs = kXferDefaultTimeoutMs;
    int nDeadlineMs = 0;                  // the whole command's time limit; 0: none
    CliFormat eFormat = CliFormat::kCsv;  // fetch: what the samples are written as
    bool bFormatGiven = false;            // -f was on the command line
    std::string strNet = "XX";            // fetch -f mseed/sac: network code
    std::string strLoc;                   // fetch -f mseed/sac: location code
    int nRecLen = 512;                    // fetch -f mseed: bytes per record
    std::string strOutDir;                // fetch: folder for STA.CHN files; empty for standard output
    bool bProgress = false;               // fetch: progress line on standard error
    std::vector<std::string> arArgs;      // the command's own arguments
};

int CliExitFor(XferErrorKind eKind);

// Prints the configuration as a table on standard output.
int CliConfig(const CliOptions& opt);
// Fetches the window and writes the samples; see the help text.
int CliFetch(const CliOptions& opt);

#endif
