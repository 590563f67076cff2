/*
 * Splits a "host[:port]" string into host and port, falling back to the default port when no port
 * separator is found.
 */
#include <cstdlib>
#include <string>

#include "base/Number.h"
#include "client/xferclient.h"

namespace {
const long kMaxPort = 65535;
}  // namespace

bool XferParseAddress(const std::string& str, int nDefaultPort, std::string* pHost, int* pnPort)
{
    std::size_t nColon = str.find(':');
    // Only a single colon marks a port; "::1" has two, so it stays whole as the host with the
    // default port.
    bool bHasPort = nColon != std::string::npos && str.find(':', nColon + 1) == std::string::npos;
    *pHost = bHasPort ? str.substr(0, nColon) : str;
    *pnPort = nDefaultPort;
    if (bHasPort) {
        std::string strPort = str.substr(nColon + 1);
        long n = 0;
        // A port such as "h:0" or "h:70000" fails here, after *pHost is already set.
        if (!util_ReadWhole(strPort, 1, kMaxPort, &n)) return false;
        *pnPort = static_cast<int>(n);
    }
    return !pHost->empty();
}
