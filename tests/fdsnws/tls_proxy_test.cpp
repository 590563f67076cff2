// HTTPS through deploy/haproxy-fdsnws.cfg: Debian's haproxy, holding a
// throw-away certificate, in front of the real gateway and server. A client
// that trusts the certificate gets the same station list and the same
// miniSEED as from the gateway itself; one that does not, or that speaks
// plain HTTP to the TLS port, gets nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/db/EngineTest.h"
#include "tests/fdsnws/GatewayPair.h"
#include "tests/support/server/ServerProcess.h"

namespace {

// SetUp skips every test of the suite unless haproxy is executable at exactly this path.
const char* const kHaproxy = "/usr/sbin/haproxy";
// The dataselect window below, 00:02 to 00:04, lies inside the 600 seconds of demo data that begin
// here.
const double kT0 = 1704067200.0;  // 2024-01-01T00:00:00Z, the demo data's start
const double kSeconds = 600.0;    // demo data per channel
// curl's exit status when the peer's certificate cannot be checked against the CA certificates it
// trusts.
const int kCurlCouldNotVerify = 60;

// Gives back the whole file as one string, or an empty string when the file cannot be opened;
// Body() relies on that for a reply that was never written.
std::string ReadText(const std::string& strPath)
{
    std::ifstream in(strPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// deploy/haproxy-fdsnws.cfg with its address, certificate and gateway
// pointed at this test's; throws where a line to change is missing.
std::string ProxyConfig(int nPort, const std::string& strPem, int nGatewayPort)
{
    // RR_SOURCE_DIR must expand to a string literal, since it is joined to the path by literal
    // concatenation.
    std::istringstream in(ReadText(RR_SOURCE_DIR "/deploy/haproxy-fdsnws.cfg"));
    std::ostringstream out;
    int nChanged = 0;
    // Only whole lines equal to the shipped text, four-space indent included, are rewritten; a
    // reformatted line is left alone and counted as missing.
    for (std::string strLine; std::getline(in, strLine);) {
        if (strLine == "    bind :443 ssl crt /etc/haproxy/certs/fdsnws.pem") {
            strLine = "    bind 127.0.0.1:" + std::to_string(nPort) + " ssl crt " + strPem;
            ++nChanged;
        } else if (strLine == "    server gw1 127.0.0.1:8080") {
            strLine = "    server gw1 127.0.0.1:" + std::to_string(nGatewayPort);
            ++nChanged;
        }
        // Every line goes out with a newline, so the copy always ends in one.
        out << strLine << "\n";
    }
    // Exactly two edits are required, so a duplicated bind or server line fails here as surely as
    // a missing one.
    if (nChanged != 2) throw std::runtime_error("deploy/haproxy-fdsnws.cfg: bind or server line not found");
    return out.str();
}

class TlsProxy : public EngineTest {
   protected:
    void SetUp() override
    {
        // The base may skip; returning at once keeps the processes below from starting.
        EngineTest::SetUp();
        if (IsSkipped()) return;
        if (access(kHaproxy, X_OK) != 0) GTEST_SKIP() << "no " << kHaproxy << " (Debian's haproxy)";
        // The order matters: the server's port goes into the gateway's settings, and the gateway's
        // port into haproxy's config, so each must be running before the next is set up.
        ASSERT_TRUE(
            StartDemoPair(&srv, db.get(), kT0, kSeconds, "RRA,RRB,RRC,RRD", "BACKLOG=128\nPERADDRESS=0\n"))
            << srv.Stdout();
        ASSERT_TRUE(StartGatewayProcess(
            &gw, "UPSTREAM=127.0.0.1:" + std::to_string(srv.Port()) + "\nPERADDRESS=0\n", db.get()))
            << gw.Stdout();
        strCert = proxy.Dir() + "/cert.pem";
        // Self-signed for one day, with an unencrypted key so haproxy loads it without a
        // passphrase; haproxy's crt file is the certificate followed by the key, and the SAN of
        // localhost is why Https() names that host.
        ASSERT_EQ(0, BoundedShell("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost"
                                  " -addext subjectAltName=DNS:localhost -keyout " +
                                  proxy.Dir() + "/key.pem -out " + strCert + " 2>/dev/null && cat " +
                                  strCert + " " + proxy.Dir() + "/key.pem >" + proxy.Dir() + "/fdsnws.pem"));
        proxy.WriteFile("haproxy.cfg", ProxyConfig(proxy.Port(), proxy.Dir() + "/fdsnws.pem", gw.Port()));
        // -db keeps haproxy in the foreground under the test's control instead of going to the
        // background.
        proxy.SetArguments({"-db", "-f", proxy.Dir() + "/haproxy.cfg"});
        ASSERT_TRUE(proxy.Start()) << proxy.Stdout() << proxy.Stderr();
    }

    // curl's exit status for strUrl with strOptions, the body in Dir()/strName.
    int Fetch(const std::string& strOptions, const std::string& strUrl, const std::string& strName)
    {
        // -g stops curl treating brackets in the URL as globs, the quotes keep the shell from
        // reading '&' in the query, and stderr is appended to curl.err so a failed ASSERT can
        // print it.
        return BoundedShell("curl -sS -g --max-time 60 " + strOptions + " -o " + proxy.Dir() + "/" + strName +
                            " \"" + strUrl + "\" 2>>" + proxy.Dir() + "/curl.err");
    }
    std::string Body(const std::string& strName) { return ReadText(proxy.Dir() + "/" + strName); }
    std::string Https(const std::string& strPath) const
    {
        return "https://localhost:" + std::to_string(proxy.Port()) + "/fdsnws/" + strPath;
    }
    std::string Plain(const std::string& strPath) const
    {
        // Straight to the gateway, bypassing the proxy: the reference each TLS reply is compared
        // with.
        return "http://127.0.0.1:" + std::to_string(gw.Port()) + "/fdsnws/" + strPath;
    }
    std::string Trusting() const
    {
        return "--fail --cacert " + strCert + " --resolve localhost:" + std::to_string(proxy.Port()) +
               ":127.0.0.1";
    }

    CServerProcess srv;
    CServerProcess gw{std::string(RR_BINARY_DIR) + "/rurerorov-fdsnws"};
    CServerProcess proxy{kHaproxy};
    std::string strCert;
};

TEST_P(TlsProxy, StationAndDataselectThroughTheProxyMatchTheGatewayItself)
{
    const std::string strStation = "station/1/query?level=channel&format=text";
    const std::string strData =
        "dataselect/1/query?net=XX&sta=RRA&loc=--&cha=HHZ&start=2024-01-01T00:02:00&end=2024-01-01T00:04:00";
    ASSERT_EQ(0, Fetch(Trusting(), Https(strStation), "station.tls")) << Body("curl.err");
    ASSERT_EQ(0, Fetch("--fail", Plain(strStation), "station.plain"));
    EXPECT_NE(std::string::npos, Body("station.tls").find("|RRA|")) << Body("station.tls");
    // Byte-for-byte equality: the proxy must neither add to nor change the gateway's body.
    EXPECT_EQ(Body("station.plain"), Body("station.tls"));

    ASSERT_EQ(0, Fetch(Trusting(), Https(strData), "rra.tls")) << Body("curl.err");
    ASSERT_EQ(0, Fetch("--fail", Plain(strData), "rra.plain"));
    // Keeps the equality below from passing when both replies are empty or nearly so.
    EXPECT_GT(Body("rra.tls").size(), 512u);
    EXPECT_EQ(Body("rra.plain"), Body("rra.tls"));
}

TEST_P(TlsProxy, UntrustedCertificateAndPlainHttpGetNothing)
{
    const std::string strStation = "station/1/query?format=text";
    std::string strResolve = "--resolve localhost:" + std::to_string(proxy.Port()) + ":127.0.0.1";
    // Without --cacert curl checks against its default trust store, which does not hold the
    // throw-away certificate.
    EXPECT_EQ(kCurlCouldNotVerify, Fetch(strResolve, Https(strStation), "untrusted"));
    std::string strPlainToTls = "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/fdsnws/" + strStation;
    EXPECT_NE(0, Fetch("--fail", strPlainToTls, "plain-to-tls"));
    // Where curl wrote no file, Body() is empty, so this also holds.
    EXPECT_EQ(std::string::npos, Body("plain-to-tls").find("|RRA|"));
}

// Runs each test once per database engine that EngineTest supports.
RR_INSTANTIATE_ENGINES(TlsProxy);

}  // namespace
