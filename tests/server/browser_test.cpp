// The report page as a real browser shows it: headless Chromium loads a stored report from
// the server on loopback and hands back the page as it rendered it (--dump-dom) and its
// console (--enable-logging=stderr), where every script error and every action the page's
// Content-Security-Policy blocked is reported. Driven through its DevTools protocol, it lays
// the page out at a desktop's and a phone's width, measures it and takes its picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "child_process.h"
#include "client/run_id.h"
#include "devtools_browser.h"
#include "report_runs.h"
#include "server_fixture.h"

using namespace vexal;
using namespace vexal::server;
using namespace vexal::server::testing;
using vexal::testing::childProcess;

namespace {

constexpr auto kBrowserDeadline = std::chrono::seconds(120);
// What Chromium puts before every console message in its log.
constexpr std::string_view kConsole = ":CONSOLE";

struct browserRun {
  int status = -1;
  std::string dom;
  std::string log;
};

// One headless Chromium run with a profile of its own. Its resolver answers no name at all,
// so nothing but the literal loopback address of the page can be reached.
browserRun renderInChromium(const std::string& url) {
  scratchDirectory home;
  childProcess chromium(
      {.arguments = {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-proxy-server",
                     "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                     "--user-data-dir=" + (home.path() / "profile").string(),
                     "--enable-logging=stderr", "--v=0", "--dump-dom", url},
       .environment = {{"HOME", home.path().string()}},
       .removed = {"XDG_CONFIG_HOME", "XDG_CACHE_HOME"}});
  EXPECT_TRUE(chromium.started()) << "chromium is not installed: run scripts/install-deps.sh";
  browserRun run;
  run.status = chromium.finish(kBrowserDeadline).value_or(-1);
  run.dom = chromium.out();
  run.log = chromium.err();
  return run;
}

// The console lines of a browser log.
std::string consoleLines(const std::string& log) {
  std::string lines;
  std::size_t start = 0;
  while (start < log.size()) {
    auto end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const auto line = std::string_view(log).substr(start, end - start);
    if (line.find(kConsole) != std::string_view::npos) lines += std::string(line) + "\n";
    start = end + 1;
  }
  return lines;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(ReportInBrowser, ThisBrowserReportsPolicyViolationsOnItsConsole) {
  // Without this, a clean console below could mean only that the log shows nothing.
  scratchDirectory directory;
  const auto page = directory.path() / "violating.html";
  std::ofstream(page) << "<!DOCTYPE html><meta http-equiv=\"Content-Security-Policy\" "
                         "content=\"default-src 'none'\"><title>t</title>"
                         "<script>document.title = 'ran'</script>";
  const auto run = renderInChromium("file://" + page.string());
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_TRUE(contains(run.dom, "<title>t</title>")) << run.dom;
  EXPECT_TRUE(contains(consoleLines(run.log), "Content Security Policy")) << run.log;

  // The same through the DevTools protocol, which the layout checks below rely on; and a
  // page wider than a phone is measured as such.
  devtoolsBrowser browser(kBrowserDeadline);
  ASSERT_TRUE(browser.started()) << "chromium is not installed: run scripts/install-deps.sh";
  ASSERT_TRUE(browser.openTab()) << browser.log();
  ASSERT_TRUE(browser.load("file://" + page.string(), 360, false)) << browser.log();
  EXPECT_TRUE(contains(browser.console(), "Content Security Policy")) << browser.console();
  const auto wide = directory.path() / "wide.html";
  std::ofstream(wide) << "<!DOCTYPE html><meta name=\"viewport\" content=\"width=device-width\">"
                         "<title>w</title><div style=\"width:600px\">wide</div>";
  const auto size = browser.load("file://" + wide.string(), 360, false);
  ASSERT_TRUE(size) << browser.log();
  EXPECT_GE(size->width, 600) << "the overflow check below could not fail";
}

TEST(ReportInBrowser, RendersCleanlyAndShowsHostileTextAsText) {
  auto run = sampleRun();
  auto& alpha = run.Checks[0];
  alpha.Node = "<script>document.title='pwned'</script>";
  alpha.MTR.OK = false;
  alpha.MTR.Error = R"("><img src=x onerror="document.title='pwned'"> & 'quoted')";
  alpha.MTR.Report =
      R"({"report":{"hubs":[{"ASN":"<i>AS1</i>","Avg":1,"count":1,"host":"<b>192.0.2.1</b>"}],)"
      R"("mtr":{"dst":"<u>dst</u>","tool":"<svg onload=alert(3)>"}}})";
  alpha.TCP = {.OK = false, .Error = "</code></p><form action=x><button>go</button>"};
  alpha.MC.Version = "</td><iframe src=x>";
  run.Checks[1].Node = "R&D \"1\"";

  testServer server;
  auto stored = server.upload(bodyOf(run));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, 200);
  const auto reportID = answerOf(stored).ReportID;

  const auto shown =
      renderInChromium("http://127.0.0.1:" + std::to_string(server.port()) + "/report/" + reportID);
  ASSERT_EQ(shown.status, 0) << shown.log;
  EXPECT_EQ(consoleLines(shown.log), "");

  const auto& dom = shown.dom;
  EXPECT_TRUE(contains(dom, "<title>Network report " + reportID + "</title>")) << dom;
  // The summary and one section per node, as the page was written.
  EXPECT_EQ(occurrences(dom, "<section"), 3u) << dom;
  EXPECT_TRUE(contains(dom, "Resolve node: no IP addresses returned"));
  // No element came from the upload: every hostile text is still text.
  for (const auto* element :
       {"<script", "<img", "<svg onload", "<iframe", "<form", "<button", "<b>", "<i>", "<u>"}) {
    EXPECT_FALSE(contains(dom, element)) << element;
  }
  for (const auto* text :
       {"&lt;script&gt;document.title='pwned'&lt;/script&gt;",
        "\"&gt;&lt;img src=x onerror=\"document.title='pwned'\"&gt; &amp; 'quoted'",
        "&lt;b&gt;192.0.2.1&lt;/b&gt;", "&lt;svg onload=alert(3)&gt;",
        "&lt;/code&gt;&lt;/p&gt;&lt;form action=x&gt;&lt;button&gt;go&lt;/button&gt;",
        "&lt;/td&gt;&lt;iframe src=x&gt;", "R&amp;D \"1\""}) {
    EXPECT_TRUE(contains(dom, text)) << text;
  }
}

// Where the pictures of the page go: MONITOR_SCREENSHOTS when set, otherwise a directory
// of the system's temporary one; never the source tree. Kept after the test for a person to
// look at.
std::filesystem::path screenshotDirectory() {
  const char* chosen = std::getenv("MONITOR_SCREENSHOTS");
  std::filesystem::path directory = chosen && *chosen ? std::filesystem::path(chosen)
                                                      : std::filesystem::temp_directory_path() /
                                                            "vexal-monitor-report-screenshots";
  std::filesystem::create_directories(directory);
  return directory;
}

// Lays the page at `url` out at a desktop's and a phone's width, light and dark: nothing
// wider than the screen, taller than `minHeight`, nothing on the console (a blocked action or
// a script error); a picture of each is kept as <page>-<view>.png.
void layOutAtEachWidth(const std::string& url, const std::string& page, double minHeight) {
  devtoolsBrowser browser(kBrowserDeadline);
  ASSERT_TRUE(browser.started()) << "chromium is not installed: run scripts/install-deps.sh";
  ASSERT_TRUE(browser.openTab()) << browser.log();
  const auto directory = screenshotDirectory();
  struct view {
    const char* name;
    int width;
    bool dark;
  };
  for (const auto& [name, width, dark] :
       {view{"desktop", 1280, false}, view{"phone", 360, false}, view{"phone-dark", 360, true}}) {
    const auto size = browser.load(url, width, dark);
    ASSERT_TRUE(size) << name << "\n" << browser.log();
    // Nothing wider than the screen: no sideways scrolling of the page as a whole.
    EXPECT_LE(size->width, width) << name;
    EXPECT_GT(size->height, minHeight) << name;
    const auto picture = browser.screenshot(*size);
    ASSERT_TRUE(picture) << name;
    ASSERT_TRUE(picture->starts_with("\x89PNG\r\n\x1a\n")) << name;
    const auto file = directory / (page + "-" + name + ".png");
    std::ofstream(file, std::ios::binary) << *picture;
    std::printf("screenshot: %s (%.0f x %.0f CSS pixels)\n", file.string().c_str(), size->width,
                size->height);
  }
  EXPECT_EQ(browser.console(), "");
  EXPECT_EQ(consoleLines(browser.log()), "");
}

TEST(ReportInBrowser, FitsAPhoneAndADesktopWithItsChartsAndFindings) {
  auto run = troubledRun();
  // A long IPv6 host and node name, as a phone must still fit them.
  auto hops = providerRoute(0, "2001:db8:ffff:4242:abcd:ef01:2345:6789", "AS4200000001");
  hops[5].host = "2001:db8:ffff:ffff:ffff:ffff:ffff:fffe";
  run.Checks.push_back(reachedNode("Node Delta, the one with the rather long name on a phone",
                                   "2001:db8:ffff:4242:abcd:ef01:2345:6789", hops));
  testServer server;
  auto stored = server.upload(bodyOf(run));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, 200);
  const auto url =
      "http://127.0.0.1:" + std::to_string(server.port()) + "/report/" + answerOf(stored).ReportID;

  layOutAtEachWidth(url, "report", 1000);
}

// The provider's overview as Chromium lays it out, after runs of a node that answers and one
// that does not: nothing wider than the screen, nothing its policy blocks.
TEST(OverviewInBrowser, FitsAPhoneAndADesktop) {
  testServer server(testConfig(":memory:", true));
  for (int i = 0; i < 12; ++i) {
    auto run = sampleRun(newRunID());
    run.Checks[0].TCP.LatencyMS = 10.0 + i * 3;
    run.Checks[0].MC.LatencyMS = 14.0 + i * 2;
    run.Checks[0].Node = "Demo Node Alpha";
    run.Checks[1].Node = "Demo Node Bravo";
    ASSERT_EQ(statusOf(server.upload(bodyOf(run))), 200);
  }
  const auto url = "http://127.0.0.1:" + std::to_string(server.adminPort()) + "/overview";

  layOutAtEachWidth(url, "overview", 0);
}

}  // namespace
