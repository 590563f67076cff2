// The gateway's HTTP edge end to end: error bodies, what a client sends
// echoed escaped, framing, HEAD, the caps on connections, addresses and
// streams, the header deadline, clients that leave or stall, and upstream
// servers that die or hang mid-reply.
#include "tests/fdsnws/GatewayFixture.h"

namespace {

TEST_F(FdsnGateway, SmallConventionsOfTheServices)
{
    std::string strWin = "&start=" + Iso(kStart) + "&end=" + Iso(kStart + 1);
    struct Case {
        std::string strPath;
        int nStatus;
        const char* pszLine;  // a line the body holds, or nullptr
    } cases[] = {
        {"station/1/query?format=text&sta=RRA&loc=%20%20", 200, nullptr},
        {"station/1/queryauth?format=text&level=network", 200, nullptr},
        {"dataselect/1/queryauth?sta=RRA&cha=HHZ" + strWin, 200, nullptr},
        {"station/1/query?updatedafter=2024-01-01", 400,
         "updatedafter cannot be honoured: the servers keep no time of change of their metadata."},
        {"availability/1/query?show=latestupdate", 400,
         "show=latestupdate cannot be honoured: the file index keeps no time of update."},
        {"availability/1/extent?orderby=latestupdate", 400, "Bad value of orderby: latestupdate."},
        {"station/2/query", 404,
         "Usage details are available from http://127.0.0.1:PORT/fdsnws/station/1/application.wadl"},
        {"availability/query", 404,
         "Usage details are available from http://127.0.0.1:PORT/fdsnws/availability/1/application.wadl"},
        {"station/1/query?sta=NONE&nodata=404", 404,
         "Usage details are available from http://127.0.0.1:PORT/fdsnws/station/1/application.wadl"},
    };
    for (const Case& c : cases) {
        Reply r = Get(c.strPath);
        EXPECT_EQ(r.nStatus, c.nStatus) << c.strPath << "\n" << r.strBody;
        if (c.pszLine == nullptr) continue;
        std::string strLine = c.pszLine;
        std::size_t nPort = strLine.find("PORT");
        if (nPort != std::string::npos) strLine.replace(nPort, 4, std::to_string(pGw->Port()));
        std::vector<std::string> arLines = Lines(r.strBody);
        EXPECT_NE(std::find(arLines.begin(), arLines.end(), strLine), arLines.end()) << r.strBody;
    }
    EXPECT_EQ(Get("station/1/queryauth?format=text&level=channel").strBody,
              Get("station/1/query?format=text&level=channel").strBody);
    Reply wadl = Get("availability/1/application.wadl");
    EXPECT_NE(wadl.strBody.find("<resource path=\"query\">"), std::string::npos);
    EXPECT_NE(wadl.strBody.find("<resource path=\"extent\">"), std::string::npos);
    EXPECT_EQ(wadl.strBody.find("name=\"show\""), std::string::npos) << "refused, so not offered";
}

TEST_F(FdsnGateway, AnswersEveryErrorCodeWithItsStandardBody)
{
    std::string strHuge = pSrv->Dir() + "/huge.txt";
    {
        std::ofstream out(strHuge);
        for (int k = 0; k < 40000; ++k) out << "XX RRA -- HHZ 2024-01-01T00:00:00 2024-01-01T00:00:01\n";
    }
    std::string strWin = "&start=" + Iso(kStart) + "&end=" + Iso(kStart + 600);
    struct Case {
        std::string strArgs;  // curl arguments after the options
        int nStatus;
        const char* pszLine;  // a line the body holds
    } cases[] = {
        {"\"" + Url(pGw, "station/1/query?level=site") + "\"", 400, "Bad value of level: site."},
        {"\"" + Url(pGw, "dataselect/1/query?sta=RRA&cha=HHZ&start=2024-01-02&end=2024-01-01") + "\"", 400,
         "The end time must be after the start time."},
        {"\"" + Url(pGw, "dataselect/1/query?sta=NONE" + strWin) + "\"", 204, nullptr},
        {"\"" + Url(pGw, "dataselect/1/query?sta=NONE&nodata=404" + strWin) + "\"", 404,
         "Error 404: Not Found"},
        {"\"" + Url(pGw, "station/1/query?sta=ZZZ&nodata=404") + "\"", 404, "No data matched the request."},
        {"\"" + Url(pGw, "availability/1/extent?start=2030-01-01") + "\"", 204, nullptr},
        {"\"" + Url(pGw, "station/1/nothing") + "\"", 404, "No such resource: /fdsnws/station/1/nothing"},
        {"\"" + Url(pGw, "dataselect/1/query?sta=*&start=" + Iso(kStart) + "&end=" + Iso(kStart + kSeconds)) +
             "\"",
         413, "Error 413: Request Entity Too Large"},
        {"--data-binary @" + strHuge + " " + Url(pGw, "dataselect/1/query"), 413,
         "The request body is longer than 1048576 bytes."},
        {"-X DELETE " + Url(pGw, "station/1/query"), 405, "Method DELETE is not allowed here."},
        {Url(pGw, "dataselect/1/version"), 200, "1.1.0"},
        {Url(pGw, "availability/1/version"), 200, "1.0.0"},
    };
    for (const Case& c : cases) {
        Reply r = Curl(c.strArgs);
        EXPECT_EQ(r.nStatus, c.nStatus) << c.strArgs << "\n" << r.strBody;
        if (c.pszLine == nullptr) {
            EXPECT_EQ(r.strBody, "") << c.strArgs;
            continue;
        }
        std::vector<std::string> arLines = Lines(r.strBody);
        EXPECT_NE(std::find(arLines.begin(), arLines.end(), c.pszLine), arLines.end()) << r.strBody;
        if (c.nStatus < 400) continue;
        ASSERT_GE(arLines.size(), 13u) << r.strBody;
        EXPECT_EQ(arLines[0].substr(0, 10), "Error " + std::to_string(c.nStatus) + ":");
        EXPECT_EQ(arLines[4].rfind("Usage details are available from http://127.0.0.1:", 0), 0u);
        EXPECT_EQ(arLines[6], "Request:");
        EXPECT_EQ(arLines[9], "Request Submitted:");
        EXPECT_EQ(arLines[12], "Service version:");
    }

    Reply wadl = Get("station/1/application.wadl");
    EXPECT_EQ(wadl.nStatus, 200);
    EXPECT_EQ(wadl.strType, "application/xml");
    EXPECT_NE(wadl.strBody.find("<param name=\"level\""), std::string::npos);
    EXPECT_EQ(BoundedShell("xmllint --noout " + pSrv->Dir() + "/body"), 0);

    // No server behind the gateway answers: 503, for metadata and data alike.
    // It has no file index either: the availability services say what to set.
    CServerProcess* pLonely = StartGateway(Upstream(FindFreePort()) + "," + Upstream(FindFreePort()));
    ASSERT_NE(pLonely, nullptr);
    EXPECT_EQ(Curl("\"" + Url(pLonely, "station/1/query") + "\"").nStatus, 503);
    for (const char* pszPath : {"availability/1/query", "availability/1/extent"}) {
        Reply r = Curl("\"" + Url(pLonely, pszPath) + "\"");
        EXPECT_EQ(r.nStatus, 501) << pszPath;
        EXPECT_EQ(Lines(r.strBody).at(0), "Error 501: Not Implemented");
        EXPECT_NE(r.strBody.find("[DB] section"), std::string::npos) << r.strBody;
    }
    Reply r = Curl("\"" + Url(pLonely, "dataselect/1/query?sta=RRA" + strWin) + "\"");
    EXPECT_EQ(r.nStatus, 503);
    EXPECT_EQ(Lines(r.strBody).at(2), "No upstream server answered.");
    delete pLonely;
}

TEST_F(FdsnGateway, MalformedParametersEachGet400AndTheGatewayKeepsServing)
{
    const char* arQueries[] = {
        "station/1/query?sta=RRA&sta=RRB",
        "station/1/query?net",
        "station/1/query?minlatitude=north",
        "station/1/query?latitude=1e999",
        "station/1/query?starttime=2024-13-01",
        "station/1/query?starttime=2024-01-01T25:00:00",
        "station/1/query?starttime=yesterday",
        "station/1/query?channel=%00",
        "station/1/query?station=%27%3B%20drop%20table%20site%3B--",
        "station/1/query?format=xml&format=text",
        "dataselect/1/query?start=2024-01-01&end=2024-01-01",
        "dataselect/1/query?start=2024-01-01&end=2024-01-02&format=sac",
        "dataselect/1/query?start=2024-01-01&end=2024-01-02&minimumlength=nan",
        "dataselect/1/query?start=2024-01-01&end=2024-01-02&longestonly=1",
        "availability/1/extent?limit=2.5",
        "availability/1/extent?orderby=random",
        "station/1/query?sta=RRA%00XYZ",
        "station/1/query?level=channel%0D%0AX-Injected:%201",
        "station/1/query?minlatitude=0x1p3",
        "station/1/query?latitude=inf",
    };
    for (const char* pszQuery : arQueries) {
        Reply r = Get(pszQuery);
        EXPECT_EQ(r.nStatus, 400) << pszQuery << "\n" << r.strBody;
        EXPECT_EQ(r.strBody.rfind("Error 400: Bad Request\n", 0), 0u) << pszQuery;
    }
    EXPECT_EQ(Get("station/1/query?sta=RRA").nStatus, 200);
    EXPECT_TRUE(pGw->Running());
}

// Sends the bytes as they are on one connection and reads the reply until
// the gateway closes it or nTimeoutMs pass without a byte.
std::string Exchange(int nPort, const std::string& strRequest, int nTimeoutMs = 5000)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv = {nTimeoutMs / 1000, (nTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string strReply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, strRequest.data(), strRequest.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(strRequest.size())) {
        char buf[4096];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) strReply.append(buf, n);
    }
    close(fd);
    return strReply;
}

// The status of a raw reply, 0 when there is none.
int StatusOf(const std::string& strReply)
{
    if (strReply.compare(0, 5, "HTTP/") != 0 || strReply.size() < 12) return 0;
    return std::atoi(strReply.c_str() + 9);
}

bool HasControlBesidesNewline(const std::string& str)
{
    for (unsigned char c : str)
        if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
    return false;
}

TEST_F(FdsnGateway, WhatAClientSendsIsEchoedEscapedInBodyLogAndWadl)
{
    // Control bytes in a value: refused, and the body shows them as %XX.
    Reply r = Get("station/1/query?sta=A%1B[31m%0D%0AX-Forged:%201");
    EXPECT_EQ(r.nStatus, 400);
    EXPECT_FALSE(HasControlBesidesNewline(r.strBody)) << r.strBody;
    EXPECT_NE(r.strBody.find("%1B[31m%0D%0AX-Forged"), std::string::npos) << r.strBody;

    // A path with ESC and CR LF: the log line stays one line without them.
    std::string strReply = Exchange(pGw->Port(),
                                    "GET /fdsnws/%1B[2J%0D%0AFORGED HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Connection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(strReply), 404) << strReply;
    ASSERT_TRUE(pGw->WaitForStdout("/fdsnws/%1B[2J%0D%0AFORGED 404", 1, 5000)) << pGw->Stdout();
    EXPECT_EQ(pGw->Stdout().find('\x1b'), std::string::npos);
    EXPECT_EQ(pGw->Stdout().find("\nFORGED"), std::string::npos);

    // Markup in Host never reaches the WADL's base= as markup.
    strReply = Exchange(pGw->Port(),
                        "GET /fdsnws/station/1/application.wadl HTTP/1.1\r\n"
                        "Host: h\"><injected/><x y=\"\r\nConnection: close\r\n\r\n");
    EXPECT_NE(StatusOf(strReply), 0) << strReply;
    EXPECT_EQ(strReply.find("<injected/>"), std::string::npos) << strReply;
}

TEST_F(FdsnGateway, AmbiguousOrUnreadableRequestsAreAnsweredNotServedOrDropped)
{
    const std::string strPost =
        "POST /fdsnws/dataselect/1/query HTTP/1.1\r\nHost: h\r\nConnection: close\r\n";
    const std::string strSel = "XX RRA -- HHZ " + Iso(kStart) + " " + Iso(kStart + 10) + "\n";
    std::string strManyArgs, strLongArg(300 * 1024, 'a');
    for (int k = 0; k < 491; ++k) strManyArgs += (k ? "&p" : "p") + std::to_string(k) + "=1";
    struct Case {
        const char* pszWhat;
        std::string strRequest;
        int nStatus;
    } cases[] = {
        {"no Host on HTTP/1.1", "GET /fdsnws/station/1/version HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
        {"Host with a blank",
         "GET /fdsnws/station/1/version HTTP/1.1\r\nHost: a b\r\nConnection: close\r\n\r\n", 400},
        {"two Hosts",
         "GET /fdsnws/station/1/version HTTP/1.1\r\nHost: a\r\nHost: b\r\nConnection: close\r\n\r\n", 400},
        {"method not a token",
         "G(T /fdsnws/station/1/version HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 400},
        {"two lengths",
         strPost + "Content-Length: 5\r\nContent-Length: " + std::to_string(strSel.size()) + "\r\n\r\n" +
             strSel,
         400},
        {"length and chunked", strPost + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400},
        {"unknown coding", strPost + "Transfer-Encoding: gzip\r\n\r\nabc", 501},
        {"491 parameters",
         "GET /fdsnws/station/1/query?" + strManyArgs + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
         400},
        {"300 KiB URL",
         "GET /fdsnws/station/1/query?" + strLongArg + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
         414},
        {"no version", "GET /\r\n\r\n", 400},
        {"HTTP/1.0 without Host", "GET /fdsnws/station/1/version HTTP/1.0\r\n\r\n", 200},
    };
    for (const Case& c : cases) {
        std::string strReply = Exchange(pGw->Port(), c.strRequest);
        EXPECT_EQ(StatusOf(strReply), c.nStatus) << c.pszWhat << "\n" << strReply.substr(0, 400);
    }
    // A first line the daemon cannot split is dropped, but not silently.
    EXPECT_EQ(Exchange(pGw->Port(), std::string("\x01\x02garbage\r\n\r\n", 13)), "");
    EXPECT_TRUE(pGw->WaitForStdout("connection closed without a readable request", 1, 5000)) << pGw->Stdout();
    EXPECT_EQ(Get("station/1/query?sta=RRA").nStatus, 200);
}

TEST_F(FdsnGateway, HeadOnAQueryChecksItButAsksNoUpstreamAndSendsNoBody)
{
    // Nothing listens behind this gateway: a GET of the same query gets 503.
    std::unique_ptr<CServerProcess> pLonely(StartGateway(Upstream(FindFreePort())));
    ASSERT_NE(pLonely, nullptr);
    std::string strQuery =
        "/fdsnws/dataselect/1/query?sta=RRA&cha=HHZ&start=" + Iso(kStart) + "&end=" + Iso(kStart + 60);
    std::string strGet =
        Exchange(pLonely->Port(), "GET " + strQuery + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(strGet), 503) << strGet;
    std::string strHead =
        Exchange(pLonely->Port(), "HEAD " + strQuery + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(strHead), 200) << strHead;
    EXPECT_NE(strHead.find("Content-Type: application/vnd.fdsn.mseed\r\n"), std::string::npos) << strHead;
    ASSERT_NE(strHead.find("\r\n\r\n"), std::string::npos);
    EXPECT_EQ(strHead.substr(strHead.find("\r\n\r\n") + 4), "") << "body bytes after the headers";
    // A bad query is still refused.
    EXPECT_EQ(StatusOf(Exchange(pLonely->Port(),
                                "HEAD /fdsnws/station/1/query?level=site HTTP/1.1\r\nHost: "
                                "h\r\nConnection: close\r\n\r\n")),
              400);
}

// A loopback connection to nPort, or -1; nRcvBuf > 0 sets a small receive
// buffer first, so that a client that stops reading soon stalls the sender.
int ConnectTo(int nPort, int nRcvBuf = 0)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (nRcvBuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nRcvBuf, sizeof nRcvBuf);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(FdsnGateway, ClientsOverConnectionsGet503WithRetryAfterAndServiceResumes)
{
    const int kCap = 4;
    std::unique_ptr<CServerProcess> pSmall(StartCappedGateway(kCap));
    ASSERT_NE(pSmall, nullptr);
    std::vector<int> arIdle;
    for (int k = 0; k < kCap; ++k) arIdle.push_back(ConnectTo(pSmall->Port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the daemon has accepted them
    std::string strReply = Exchange(
        pSmall->Port(), "GET /fdsnws/station/1/version HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(strReply), 503) << strReply;
    EXPECT_NE(strReply.find("Retry-After: 5\r\n"), std::string::npos) << strReply;
    EXPECT_NE(strReply.find("Error 503: Service Unavailable"), std::string::npos) << strReply;
    for (int fd : arIdle) close(fd);
    // Once the idle ones are gone, a client is served again.
    int nStatus = 0;
    for (int k = 0; k < 50 && nStatus != 200; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        nStatus = StatusOf(
            Exchange(pSmall->Port(),
                     "GET /fdsnws/station/1/version HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    }
    EXPECT_EQ(nStatus, 200);
}

TEST_F(FdsnGateway, PerAddressCapClosesAClientsExtraConnectionsOnly)
{
    std::unique_ptr<CServerProcess> pCapped(
        StartGateway(Upstream(pSrv->Port()), 1000, nullptr, "PERADDRESS=2\n"));
    ASSERT_NE(pCapped, nullptr);
    int fd1 = ConnectTo(pCapped->Port()), fd2 = ConnectTo(pCapped->Port());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string strGet =
        "GET /fdsnws/station/1/version HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(Exchange(pCapped->Port(), strGet), "") << "a third connection of 127.0.0.1";
    close(fd1);
    close(fd2);
    int nStatus = 0;
    for (int k = 0; k < 50 && nStatus != 200; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        nStatus = StatusOf(Exchange(pCapped->Port(), strGet));
    }
    EXPECT_EQ(nStatus, 200);
}

TEST_F(FdsnGateway, ManyConnectionsAtOnceAreAllServed)
{
    const int kClients = 64;
    std::string strArgs = "-Z --parallel-max " + std::to_string(kClients) + " -w \"%{http_code}\\n\"";
    for (int k = 0; k < kClients; ++k)
        strArgs += " -o /dev/null \"" +
                   (k % 2 ? Url(pGw, "station/1/query?level=channel")
                          : Url(pGw, "dataselect/1/query?sta=RRB&cha=BHZ&start=" + Iso(kStart + k) +
                                         "&end=" + Iso(kStart + k + 60))) +
                   "\"";
    std::string strOut = pSrv->Dir() + "/many.txt";
    BoundedShell("curl -s --no-progress-meter -g " + strArgs + " >" + strOut);
    std::vector<std::string> arCodes = Lines(ReadFile(strOut));
    EXPECT_EQ(arCodes.size(), static_cast<std::size_t>(kClients));
    EXPECT_EQ(std::count(arCodes.begin(), arCodes.end(), "200"), kClients) << pGw->Stdout();
    EXPECT_EQ(Get("dataselect/1/version").nStatus, 200);
}

// A client with a small receive buffer that reads the start of a reply and
// then resets the connection, as a browser tab closed mid-download does.
std::size_t ReadThenReset(int nPort, const std::string& strTarget, std::size_t nBytes)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int nRcvBuf = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nRcvBuf, sizeof nRcvBuf);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t nGot = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string strReq = "GET " + strTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, strReq.data(), strReq.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(strReq.size())) {
            char buf[1024];
            for (ssize_t n; nGot < nBytes && (n = recv(fd, buf, sizeof buf, 0)) > 0;) nGot += n;
        }
    }
    linger lg = {1, 0};  // close with a reset, not an orderly end
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(fd);
    return nGot;
}

TEST_F(FdsnGateway, ClientLeavingMidStreamFreesItsConnection)
{
    int nIdle = TaskCount(pGw->Pid());
    // Two channel-hours at 100 sps (about 1.7 MB of records); the client
    // leaves after 16 kB.
    std::string strTarget = "/fdsnws/dataselect/1/query?sta=RRA&cha=HHZ,HHN&start=" + Iso(kStart) +
                            "&end=" + Iso(kStart + kSeconds);
    EXPECT_GE(ReadThenReset(pGw->Port(), strTarget, 16384), 16384u);
    EXPECT_TRUE(pGw->WaitForStdout("/fdsnws/dataselect/1/query 200 (client left)", 1, 60000))
        << pGw->Stdout();
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (TaskCount(pGw->Pid()) > nIdle && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // At most as many: a connection of an earlier test may still have been ending at the start.
    EXPECT_LE(TaskCount(pGw->Pid()), nIdle);
    EXPECT_EQ(Get("station/1/query").nStatus, 200);
}

double SecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What arrives on fd until the peer closes it or nTimeoutMs pass; every
// nTrickleMs (0: never) one more byte of strTrickle is sent meanwhile.
std::string ReadTrickling(int fd, int nTimeoutMs, int nTrickleMs = 0, const std::string& strTrickle = "")
{
    std::string strReply;
    std::size_t nSent = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int nLeft; (nLeft = nTimeoutMs - static_cast<int>(SecondsSince(t0) * 1000)) > 0;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, nTrickleMs > 0 ? std::min(nTrickleMs, nLeft) : nLeft) > 0) {
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            strReply.append(buf, n);
        } else if (nTrickleMs > 0 && nSent < strTrickle.size()) {
            send(fd, &strTrickle[nSent++], 1, MSG_NOSIGNAL);
        }
    }
    return strReply;
}

// The daemon's few threads poll every connection: idle ones hold no thread
// each (with a thread per connection 200 of them held 200), and a stop
// closes them at once rather than waiting for their time-outs.
TEST_F(FdsnGateway, IdleConnectionsHoldNoThreadAndDoNotDelayAStop)
{
    const int kIdle = 200;
    const double kStopBoundS = 5.0;  // well under HEADERWAIT (10 s) and CLIENTTIMEOUT (60 s)
    std::unique_ptr<CServerProcess> pIdle(
        StartGateway(Upstream(pSrv->Port()), 1000, nullptr, kOneAddressForAll));
    ASSERT_NE(pIdle, nullptr);
    const std::string strGet = "GET /fdsnws/station/1/query HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(StatusOf(Exchange(pIdle->Port(), strGet)), 200);  // every thread of its own started
    int nBefore = TaskCount(pIdle->Pid());
    std::vector<int> arFds;
    for (int k = 0; k < kIdle; ++k) {
        arFds.push_back(ConnectTo(pIdle->Port()));
        if (k % 2) send(arFds.back(), "GET /fdsnws/", 12, MSG_NOSIGNAL);  // half a request line
    }
    EXPECT_EQ(std::count(arFds.begin(), arFds.end(), -1), 0);
    EXPECT_EQ(StatusOf(Exchange(pIdle->Port(), strGet)), 200) << "served beside " << kIdle << " idle ones";
    EXPECT_LE(TaskCount(pIdle->Pid()), nBefore) << "threads with " << kIdle << " idle connections";
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(pIdle->Stop(SIGTERM), 0);
    EXPECT_LT(SecondsSince(t0), kStopBoundS) << "the stop waited for idle connections";
    for (int fd : arFds) close(fd);
}

// A reply of unknown length to an HTTP/1.0 client ends with the close. Such
// replies, put aside while their data came and then ended beside idle
// connections, were closed but never cleaned up by the HTTP library's epoll
// loop: each kept its descriptor and its place under CONNECTIONS, and the
// gateway soon answered every client 503.
TEST_F(FdsnGateway, ClosedStreamsBesideIdleConnectionsGiveTheirPlaceBack)
{
    const int kCap = 24, kIdle = 8, kReplies = 3 * kCap;
    std::unique_ptr<CServerProcess> pSmall(StartCappedGateway(kCap));
    ASSERT_NE(pSmall, nullptr);
    std::vector<int> arIdle;
    for (int k = 0; k < kIdle; ++k) arIdle.push_back(ConnectTo(pSmall->Port()));
    // Ten minutes at 100 sps: several chunks, so the reply waits for its data at least once.
    const std::string strGet = "GET /fdsnws/dataselect/1/query?sta=RRA&cha=HHZ&start=" + Iso(kStart) +
                               "&end=" + Iso(kStart + 600) + " HTTP/1.0\r\n\r\n";
    int nServed = 0;
    for (int k = 0; k < kReplies; ++k) nServed += StatusOf(Exchange(pSmall->Port(), strGet)) == 200;
    EXPECT_EQ(nServed, kReplies) << pSmall->Stdout().substr(0, 2000);
    for (int fd : arIdle) close(fd);
}

// HEADERWAIT bounds the whole header, however its bytes trickle (the HTTP
// library's own time-out measures only silence), and on a kept connection
// the wait for the next request alike.
TEST_F(FdsnGateway, HeaderNotWholeWithinHeaderwaitGets408)
{
    const int kWaitS = 1;
    const int kSlackMs = 3000;  // the sweep's period and a loaded machine
    std::unique_ptr<CServerProcess> pShort(
        StartGateway(Upstream(pSrv->Port()), 1000, nullptr, "HEADERWAIT=" + std::to_string(kWaitS) + "\n"));
    ASSERT_NE(pShort, nullptr);
    const std::string strGet = "GET /fdsnws/station/1/version HTTP/1.1\r\nHost: h\r\n\r\n";
    struct Case {
        const char* pszWhat;
        int nTrickleMs;     // a byte of a header this often; 0: silent
        bool bServedFirst;  // after one request answered on the same connection
    } cases[] = {
        {"silent", 0, false},
        {"a byte every 100 ms", 100, false},
        {"kept after a reply, then a byte every 100 ms", 100, true},
    };
    for (const Case& c : cases) {
        int fd = ConnectTo(pShort->Port());
        ASSERT_GE(fd, 0) << c.pszWhat;
        auto t0 = std::chrono::steady_clock::now();  // no later than the deadline's start
        if (c.bServedFirst) {
            send(fd, strGet.data(), strGet.size(), MSG_NOSIGNAL);
            std::string strFirst = ReadTrickling(fd, 300);
            EXPECT_EQ(StatusOf(strFirst), 200) << c.pszWhat;
        }
        std::string strReply =
            ReadTrickling(fd, kWaitS * 1000 + kSlackMs, c.nTrickleMs,
                          "GET /fdsnws/station/1/version HTTP/1.1\r\nX-Slow: " + std::string(200, 'a'));
        double dS = SecondsSince(t0);
        close(fd);
        EXPECT_EQ(StatusOf(strReply), 408) << c.pszWhat << "\n" << strReply;
        EXPECT_NE(strReply.find("Connection: close\r\n"), std::string::npos) << c.pszWhat;
        EXPECT_GE(dS, kWaitS - 0.05) << c.pszWhat;
    }
    EXPECT_TRUE(pShort->WaitForStdout("request header not whole within 1 s: 408", 3, 5000))
        << pShort->Stdout();
    EXPECT_EQ(StatusOf(Exchange(pShort->Port(),
                                "GET /fdsnws/station/1/version HTTP/1.1\r\nHost: h\r\n"
                                "Connection: close\r\n\r\n")),
              200);
}

// A chunked body gives no length to refuse it by: it is refused as soon as
// it passes 1 MiB, not when (or if) it ends.
TEST_F(FdsnGateway, ChunkedBodyPastItsLimitGets413BeforeItEnds)
{
    int fd = ConnectTo(pGw->Port());
    ASSERT_GE(fd, 0);
    std::string strHead =
        "POST /fdsnws/dataselect/1/query HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    send(fd, strHead.data(), strHead.size(), MSG_NOSIGNAL);
    const std::string strChunk = "10000\r\n" + std::string(0x10000, '#') + "\r\n";
    for (int k = 0; k < 17; ++k)  // 1 MiB and one chunk more, and never the last chunk
        if (send(fd, strChunk.data(), strChunk.size(), MSG_NOSIGNAL) < 0) break;
    std::string strReply = ReadTrickling(fd, 5000);
    close(fd);
    EXPECT_EQ(StatusOf(strReply), 413) << strReply.substr(0, 400);
    EXPECT_NE(strReply.find("The request body is longer than 1048576 bytes."), std::string::npos) << strReply;
    EXPECT_TRUE(pGw->WaitForStdout("POST /fdsnws/dataselect/1/query 413", 1, 5000)) << pGw->Stdout();
    EXPECT_EQ(Get("station/1/query?sta=RRA").nStatus, 200);
}

// A TCP relay in front of a server that passes each connection's first
// nCutBytes from the server and then closes both sides (a server that dies
// mid-reply) or, with bStall, passes nothing more and keeps the connection
// until the client closes it (a server that hangs): at a point the test
// chooses, whatever the socket buffers hold.
class CCutRelay {
   public:
    CCutRelay(int nServerPort, std::size_t nCutBytes, bool bStall)
        : nServer(nServerPort), nCut(nCutBytes), bHang(bStall)
    {
        fdListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = Loopback(0);
        socklen_t nLen = sizeof addr;
        bind(fdListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fdListen, 16);
        getsockname(fdListen, reinterpret_cast<sockaddr*>(&addr), &nLen);
        nPort = ntohs(addr.sin_port);
        thrAccept = std::thread([this] { Accept(); });
    }
    ~CCutRelay()
    {
        bStop = true;
        thrAccept.join();
        for (std::thread& t : arThreads) t.join();
        close(fdListen);
    }
    int Port() const { return nPort; }
    int Cuts() const { return nCuts; }

   private:
    static sockaddr_in Loopback(int nPortNo)
    {
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(nPortNo));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return addr;
    }
    void Accept()
    {
        while (!bStop) {
            pollfd p = {fdListen, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            int fd = accept(fdListen, nullptr, nullptr);
            if (fd >= 0) arThreads.emplace_back([this, fd] { Relay(fd); });
        }
    }
    void Relay(int fdClient)
    {
        int fdServer = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = Loopback(nServer);
        if (connect(fdServer, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) Pass(fdClient, fdServer);
        close(fdServer);
        close(fdClient);
    }
    void Pass(int fdClient, int fdServer)
    {
        std::size_t nDown = 0;
        char buf[4096];
        while (!bStop) {
            pollfd p[2] = {{fdClient, POLLIN, 0}, {fdServer, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0) continue;
            for (int k = 0; k < 2; ++k) {
                if (p[k].revents == 0) continue;
                std::size_t nMax = k == 1 ? std::min(sizeof buf, nCut - nDown) : sizeof buf;
                ssize_t n = recv(p[k].fd, buf, nMax, 0);
                if (n <= 0 || send(p[1 - k].fd, buf, n, MSG_NOSIGNAL) != n) return;
                if (k == 1 && (nDown += n) >= nCut) {
                    ++nCuts;
                    if (bHang) Hang(fdClient);
                    return;
                }
            }
        }
    }

    // Waits, passing nothing, until the client closes or the relay ends.
    void Hang(int fdClient)
    {
        char buf[4096];
        while (!bStop) {
            pollfd p = {fdClient, POLLIN, 0};
            if (poll(&p, 1, 50) == 1 && recv(fdClient, buf, sizeof buf, 0) <= 0) return;
        }
    }

    int nServer;
    std::size_t nCut;
    bool bHang;
    int fdListen;
    int nPort = 0;
    std::atomic<bool> bStop{false};
    std::atomic<int> nCuts{0};
    std::thread thrAccept;
    std::vector<std::thread> arThreads;  // only the accept thread adds to it
};

// A server dying or hanging mid-reply must not look like a whole reply to
// any client: the gateway resets the connection, so curl fails over HTTP/1.0
// (no length, no end mark) as over chunked HTTP/1.1, and the log says which
// side failed.
TEST_F(FdsnGateway, ReplyCutUpstreamFailsTheClientOverHttp10And11)
{
    const std::size_t kCutBytes = 300000;  // of about 1.5 MB on the wire
    for (bool bStall : {false, true}) {
        std::string strWhat = bStall ? "upstream hangs" : "upstream dies";
        CCutRelay relay(pSrv->Port(), kCutBytes, bStall);
        CServerProcess* pCut = StartGateway(Upstream(relay.Port()), 1000, nullptr, "UPSTREAMTIMEOUT=1000\n");
        ASSERT_NE(pCut, nullptr);
        std::string strUrl = Url(pCut, "dataselect/1/query?sta=RRA&cha=HHZ,HHN&start=" + Iso(kStart) +
                                           "&end=" + Iso(kStart + kSeconds));
        for (const char* pszHttp : {"--http1.0", "--http1.1"}) {
            std::string strOut = pSrv->Dir() + "/cut.mseed";
            std::string strMeta = pSrv->Dir() + "/cut.meta";
            int nExit = BoundedShell(std::string("curl -s ") + pszHttp + " -o " + strOut +
                                     " -w \"%{http_code}\" \"" + strUrl + "\" >" + strMeta);
            EXPECT_NE(nExit, 0) << strWhat << " " << pszHttp;
            EXPECT_EQ(ReadFile(strMeta), "200") << strWhat << " " << pszHttp;
            std::size_t nGot = ReadFile(strOut).size();
            EXPECT_GT(nGot, 0u) << strWhat << " " << pszHttp;
            EXPECT_LT(nGot, kCutBytes * 3) << strWhat << " " << pszHttp;
        }
        EXPECT_GE(relay.Cuts(), 2) << strWhat;
        EXPECT_TRUE(pCut->WaitForStdout("/fdsnws/dataselect/1/query 200 (upstream failed)", 2, 10000))
            << strWhat << "\n"
            << pCut->Stdout();
        EXPECT_EQ(CountOf(pCut->Stdout(), "(client left)"), 0) << pCut->Stdout();
        delete pCut;
    }
}

// A client that asks for a long reply and then reads nothing: the gateway
// gives up after CLIENTTIMEOUT and says so, apart from a client that left.
TEST_F(FdsnGateway, StreamsOverTheirCapGet503WhileOtherServicesAnswer)
{
    // The server hangs after 300 kB of a reply: the stream that meets it is
    // held until the upstream time-out.
    CCutRelay relay(pSrv->Port(), 300000, true);
    std::unique_ptr<CServerProcess> pOne(
        StartGateway(Upstream(relay.Port()), 1000, nullptr, "STREAMS=1\nUPSTREAMTIMEOUT=3000\n"));
    ASSERT_NE(pOne, nullptr);
    std::string strBig = "/fdsnws/dataselect/1/query?sta=RRA&cha=HHZ,HHN&start=" + Iso(kStart) +
                         "&end=" + Iso(kStart + kSeconds);
    int fdHold = ConnectTo(pOne->Port(), 4096);
    ASSERT_GE(fdHold, 0);
    std::string strHold = "GET " + strBig + " HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_EQ(send(fdHold, strHold.data(), strHold.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(strHold.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::string strSmall = "GET /fdsnws/dataselect/1/query?sta=RRB&cha=BHZ&start=" + Iso(kStart) +
                           "&end=" + Iso(kStart + 60) + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    std::string strReply = Exchange(pOne->Port(), strSmall);
    EXPECT_EQ(StatusOf(strReply), 503) << strReply.substr(0, 400);
    EXPECT_NE(strReply.find("Retry-After: 5\r\n"), std::string::npos);
    EXPECT_EQ(StatusOf(Exchange(pOne->Port(),
                                "GET /fdsnws/station/1/query HTTP/1.1\r\nHost: h\r\nConnection: "
                                "close\r\n\r\n")),
              200);
    linger lg = {1, 0};
    setsockopt(fdHold, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(fdHold);
    int nStatus = 0;
    for (int k = 0; k < 100 && nStatus != 200; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        nStatus = StatusOf(Exchange(pOne->Port(), strSmall));
    }
    EXPECT_EQ(nStatus, 200) << "the stream is given back when its client leaves";
}

TEST_F(FdsnGateway, StalledReaderIsLoggedAsSendTimedOut)
{
    CServerProcess* pShort =
        StartGateway(Upstream(pSrv->Port()), 1000, nullptr, "CLIENTTIMEOUT=1\nMAXSAMPLES=1000000000\n");
    ASSERT_NE(pShort, nullptr);
    int fd = ConnectTo(pShort->Port(), 4096);
    ASSERT_GE(fd, 0);
    // Every channel of the demo hour, several MB: more than the socket buffers hold.
    std::string strReq = "GET /fdsnws/dataselect/1/query?sta=*&cha=*&start=" + Iso(kStart) +
                         "&end=" + Iso(kStart + kSeconds) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(fd, strReq.data(), strReq.size(), MSG_NOSIGNAL), static_cast<ssize_t>(strReq.size()));
    EXPECT_TRUE(pShort->WaitForStdout("/fdsnws/dataselect/1/query 200 (send timed out)", 1, 20000))
        << pShort->Stdout();
    close(fd);
    EXPECT_EQ(CountOf(pShort->Stdout(), "(client left)"), 0) << pShort->Stdout();
    delete pShort;
}

// A loopback connection to nPort from the local address pszFrom (another
// client host to the gateway), with a small receive buffer; -1 on failure.
int ConnectFrom(const char* pszFrom, int nPort)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int nRcvBuf = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nRcvBuf, sizeof nRcvBuf);
    sockaddr_in from = {}, to = {};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, pszFrom, &from.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(nPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Slow readers of one address hold at most PERADDRESS (32 by default) of
// the streams; with the cap off they took all of STREAMS and every other
// client's dataselect got 503.
TEST_F(FdsnGateway, SlowReadersOfOneAddressLeaveStreamsForOthersByDefault)
{
    const int kStreams = 40;
    CCutRelay relay(pSrv->Port(), 300000, true);  // each stream hangs after 300 kB
    std::unique_ptr<CServerProcess> pGate(
        StartGateway(Upstream(relay.Port()), 1000, nullptr,
                     "STREAMS=" + std::to_string(kStreams) + "\nUPSTREAMTIMEOUT=30000\n"));
    ASSERT_NE(pGate, nullptr);
    const std::string strHold = "GET /fdsnws/dataselect/1/query?sta=RRA&cha=HHZ,HHN&start=" + Iso(kStart) +
                                "&end=" + Iso(kStart + kSeconds) + " HTTP/1.1\r\nHost: h\r\n\r\n";
    std::vector<int> arSlow;
    for (int k = 0; k < kStreams; ++k) {
        arSlow.push_back(ConnectFrom("127.0.0.2", pGate->Port()));
        ASSERT_GE(arSlow.back(), 0);
        send(arSlow.back(), strHold.data(), strHold.size(), MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the streams have started
    std::string strSmall = "GET /fdsnws/dataselect/1/query?sta=RRB&cha=BHZ&start=" + Iso(kStart) +
                           "&end=" + Iso(kStart + 60) + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    std::string strReply = Exchange(pGate->Port(), strSmall);
    EXPECT_EQ(StatusOf(strReply), 200) << strReply.substr(0, 400);
    pollfd p = {arSlow.back(), POLLIN, 0};
    char c;
    EXPECT_TRUE(poll(&p, 1, 5000) == 1 && recv(arSlow.back(), &c, 1, MSG_DONTWAIT) <= 0)
        << "the connection past the cap is closed at once";
    linger lg = {1, 0};
    for (int fd : arSlow) {
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        close(fd);
    }
}

}  // namespace
