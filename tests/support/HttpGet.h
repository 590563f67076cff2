// A GET by curl from a test: the status, the body, and what curl says it
// received, for the metrics and health answers and the access log.
#ifndef RR_TESTS_SUPPORT_HTTPGET_H
#define RR_TESTS_SUPPORT_HTTPGET_H

#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/support/ToolRun.h"

const int kHttpGetTimeoutS = 60;  // bound on one curl; never a measured figure

struct HttpGot {
    int nStatus;         // 0 when curl got no answer
    long long nHeaders;  // bytes of the status line and headers received
    long long nBody;     // bytes of the body received
    std::string strBody;
};

// GET strUrl with curl's further arguments strCurlArgs (already quoted for
// the shell); strDir holds curl's files.
inline HttpGot HttpGet(const std::string& strDir, const std::string& strUrl,
                       const std::string& strCurlArgs = "")
{
    ToolRun r = RunTool(
        strDir, "curl -s -m " + std::to_string(kHttpGetTimeoutS) + " " + strCurlArgs + " -o " + strDir +
                    "/http.body -w '%{http_code} %{size_header} %{size_download}' '" + strUrl + "'");
    HttpGot got{0, 0, 0, ReadFile(strDir + "/http.body")};
    std::istringstream(r.strOut) >> got.nStatus >> got.nHeaders >> got.nBody;
    return got;
}

// The value of the sample strSeries (name and labels exactly as exposed)
// in a Prometheus text, or -1 when it is absent.
inline double MetricValue(const std::string& strText, const std::string& strSeries)
{
    std::istringstream in(strText);
    for (std::string strLine; std::getline(in, strLine);)
        if (strLine.compare(0, strSeries.size() + 1, strSeries + " ") == 0)
            return std::atof(strLine.c_str() + strSeries.size() + 1);
    return -1;
}

#endif
