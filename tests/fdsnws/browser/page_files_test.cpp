// The gateway's page files without a browser: which paths name a file of the
// page's folder, where the gateway finds that folder, and what it answers
// (the file, 304 for an unchanged one, 404 saying how to build the page).
// The real gateway binary is copied into a bin/ folder of its own so that the
// folders beside it are the test's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fdsnws/FdsnStatic.h"
#include "tests/support/ToolRun.h"
#include "tests/support/server/ServerProcess.h"

namespace {

TEST(FdsnPagePaths, OnlyPlainNamesOfTheFolderAreFiles)
{
    struct Case {
        const char* pszUrl;
        const char* pszFile;  // "" where no file may be named
    } aCases[] = {
        {"/", "/w/index.html"},
        {"/app.js", "/w/app.js"},
        {"/app.js.LEGAL.txt", "/w/app.js.LEGAL.txt"},
        {"/.stamp", ""},
        {"/..", ""},
        {"/../etc/passwd", ""},
        {"/a/b.js", ""},
        {"/fdsnws/station/1/query", ""},
        {"/a b", ""},
        {"/%2e%2e", ""},
        {"", ""},
    };
    for (const Case& c : aCases) EXPECT_EQ(FdsnPageFile("/w", c.pszUrl), c.pszFile) << c.pszUrl;
    EXPECT_TRUE(FdsnIsPagePath("/"));
    EXPECT_TRUE(FdsnIsPagePath("/index.html"));
    EXPECT_FALSE(FdsnIsPagePath("/fdsnws/dataselect/1/version"));
}

TEST(FdsnPagePaths, MediaTypeFollowsTheExtension)
{
    EXPECT_STREQ(FdsnPageMediaType("a/index.html"), "text/html; charset=utf-8");
    EXPECT_STREQ(FdsnPageMediaType("app.js"), "text/javascript; charset=utf-8");
    EXPECT_STREQ(FdsnPageMediaType("app.css"), "text/css; charset=utf-8");
    EXPECT_STREQ(FdsnPageMediaType("shot.png"), "image/png");
    EXPECT_STREQ(FdsnPageMediaType("app.js.LEGAL.txt"), "text/plain; charset=utf-8");
    EXPECT_STREQ(FdsnPageMediaType("blob"), "application/octet-stream");
}

// A gateway binary in <dir>/bin, started there; its upstream is never asked.
class PageGateway {
   public:
    explicit PageGateway(const std::string& strDir)
    {
        Shell("mkdir -p " + strDir + "/bin && cp " + RR_BINARY_DIR + "/rurerorov-fdsnws " + strDir + "/bin/");
        pGw = std::make_unique<CServerProcess>(strDir + "/bin/rurerorov-fdsnws");
        pGw->WriteFile("rurerorov-fdsnws.ini", "[FDSNWS]\nPORT=" + std::to_string(pGw->Port()) +
                                                   "\nUPSTREAM=127.0.0.1:" + std::to_string(FindFreePort()) +
                                                   "\n");
        bStarted = pGw->Start();
    }
    // curl's status line and headers, then the body, for strPath (and extra options).
    std::string Get(const std::string& strPath, const std::string& strOpts = "") const
    {
        std::string strOut = pGw->Dir() + "/reply";
        Shell("curl -s -i " + strOpts + " -o " + strOut +
              " \"http://127.0.0.1:" + std::to_string(pGw->Port()) + strPath + "\"");
        return ReadFile(strOut);
    }
    bool bStarted = false;

   private:
    std::unique_ptr<CServerProcess> pGw;
};

std::string TempDir()
{
    char sz[] = "/tmp/rr-page-XXXXXX";
    return mkdtemp(sz) != nullptr ? sz : "";
}

TEST(FdsnPageFiles, WithoutTheFolderThePageSaysHowToBuildItUntilItIsBuilt)
{
    std::string strDir = TempDir();
    PageGateway gw(strDir);
    ASSERT_TRUE(gw.bStarted);
    std::string str = gw.Get("/");
    EXPECT_EQ(str.compare(0, 12, "HTTP/1.1 404"), 0) << str;
    EXPECT_NE(str.find("deploy/install-web.sh"), std::string::npos) << str;
    EXPECT_EQ(gw.Get("/fdsnws/station/1/version").compare(0, 12, "HTTP/1.1 200"), 0);
    // Built while the gateway runs: served from the next request on.
    Shell("mkdir -p " + strDir + "/bin/www && printf built >" + strDir + "/bin/www/index.html");
    str = gw.Get("/");
    EXPECT_EQ(str.compare(0, 12, "HTTP/1.1 200"), 0) << str;
    EXPECT_EQ(str.substr(str.size() - 5), "built");
    Shell("rm -rf " + strDir);
}

TEST(FdsnPageFiles, TheInstalledFolderIsServedWithTagsAndUnchangedFilesAnswer304)
{
    std::string strDir = TempDir();
    std::string strWww = strDir + "/share/rurerorov/www";
    Shell("mkdir -p " + strWww + " && printf \"<p>page</p>\" >" + strWww + "/index.html && printf x >" +
          strWww + "/.hidden");
    PageGateway gw(strDir);
    ASSERT_TRUE(gw.bStarted);
    std::string str = gw.Get("/");
    ASSERT_EQ(str.compare(0, 12, "HTTP/1.1 200"), 0) << str;
    EXPECT_NE(str.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << str;
    EXPECT_EQ(str.substr(str.size() - 11), "<p>page</p>");
    std::size_t n = str.find("ETag: ");
    ASSERT_NE(n, std::string::npos) << str;
    std::string strTag = str.substr(n + 6, str.find('\r', n) - n - 6);
    EXPECT_EQ(gw.Get("/", "-H 'If-None-Match: " + strTag + "'").compare(0, 12, "HTTP/1.1 304"), 0);
    EXPECT_EQ(gw.Get("/", "-H 'If-None-Match: \"other\"'").compare(0, 12, "HTTP/1.1 200"), 0);
    EXPECT_EQ(gw.Get("/.hidden").compare(0, 12, "HTTP/1.1 404"), 0);
    EXPECT_EQ(gw.Get("/missing.js").compare(0, 12, "HTTP/1.1 404"), 0);
    Shell("rm -rf " + strDir);
}

// The daemon's decoded path is a C string: "/app.css%00.x" ended at the NUL
// and served app.css. A path holding any control character names no file.
TEST(FdsnPageFiles, ControlCharactersInThePathNameNoFile)
{
    std::string strDir = TempDir();
    Shell("mkdir -p " + strDir + "/bin/www && printf \"body{}\" >" + strDir + "/bin/www/app.css");
    PageGateway gw(strDir);
    ASSERT_TRUE(gw.bStarted);
    std::string str = gw.Get("/app%2Ecss");  // decoding itself still holds
    ASSERT_EQ(str.compare(0, 12, "HTTP/1.1 200"), 0) << str;
    EXPECT_EQ(str.substr(str.size() - 6), "body{}");
    for (const char* pszPath : {"/app.css%00.x", "/app.css%00", "/app.css%0A", "/app.css%0D%0A",
                                "/app.css%1B", "/app.css%7F", "/app.css%09"}) {
        str = gw.Get(pszPath);
        EXPECT_EQ(str.compare(0, 12, "HTTP/1.1 404"), 0) << pszPath << "\n" << str;
        EXPECT_EQ(str.find("body{}"), std::string::npos) << pszPath;
    }
    Shell("rm -rf " + strDir);
}

}  // namespace
