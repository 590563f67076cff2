// The commands of rurerorov-client. Each returns the process exit status;
// protocol and connection failures arrive as CXferError and are mapped to
// their status by the caller (CliExitFor).
#ifndef RR_TOOLS_CLI_H
#define RR_TOOLS_CLI_H

#include <string>
#include <vector>

#include "tools/xferclient.h"

// Exit statuses, one per kind of failure (listed in --help).
enum CliExit {
    kExitOk = 0,
    kExitOutput = 1,       // an output file could not be written
    kExitUsage = 2,        // bad command line
    kExitUnreachable = 3,  // name not resolved or connection refused
    kExitTimeout = 4,      // the server did not answer in time
    kExitRefused = 5,      // the server refused the request
    kExitCut = 6,          // the reply ended early
    kExitMalformed = 7,    // the reply broke the protocol
};

struct CliOptions {
    std::string strHost = "localhost";
    int nPort = kXferDefaultPort;
    int nTimeoutMs = kXferDefaultTimeoutMs;
    bool bRaw = false;                // fetch: raw int32 LE instead of CSV
    std::string strOutDir;            // fetch: folder for STA.CHN files; empty for standard output
    bool bProgress = false;           // fetch: progress line on standard error
    std::vector<std::string> arArgs;  // the command's own arguments
};

int CliExitFor(XferErrorKind eKind);

// Prints the configuration as a table on standard output.
int CliConfig(const CliOptions& opt);
// Fetches the window and writes the samples; see the help text.
int CliFetch(const CliOptions& opt);

#endif
