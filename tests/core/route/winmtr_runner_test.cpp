/*
 * Packs shell scripts as WinMTR.exe into zip archives and sends them through mtrReport, which
 * unpacks the program, runs it, converts its output and removes its directory again. A fixture
 * supplies the archive, the environment and the parent directory, and checks after each of its
 * tests that the parent is empty. Where a deadline, a cancellation or the final message matters,
 * mtrReport runs inside runMTR, as the route check's runner. The last tests do without the fixture
 * and look at directory creation and unpacking alone.
 */
#include "route/winmtr_runner.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "route/route.h"
#include "route_fixtures.h"

namespace {

using namespace std::chrono_literals;
using routeFixtures::entriesOf;
using routeFixtures::readFile;
using routeFixtures::scratchDirectory;
using routeFixtures::script;
using routeFixtures::zipArchive;
using vexal::Address;
using vexal::Context;
using vexal::ErrorKind;
using vexal::parseAddress;

const std::string kWorkedExample =
    "                      My traceroute  [WinMTR 2.0]\n"
    "  Host                                  Loss%   Snt   Last   Avg  Best  Wrst StDev\n"
    "  1. AS64496 192.0.2.1                   0.0%     8    0.6   0.7   0.5   1.0   0.2\n"
    "  2. (waiting for reply)\n"
    "  3. AS64500 198.51.100.9               12.5%     8   14.2  13.9  12.8  15.1   0.8\n";
// The expected conversion of kWorkedExample, compared as text, so key order and number forms
// count.
const std::string kWorkedReport =
    R"({"report":{"hubs":[{"ASN":"AS64496","Avg":0.7,"Best":0.5,"Last":0.6,"Loss%":0,"Snt":8,"StDev":0.2,"Wrst":1,"count":1,"host":"192.0.2.1"},{"count":2,"host":"???"},{"ASN":"AS64500","Avg":13.9,"Best":12.8,"Last":14.2,"Loss%":12.5,"Snt":8,"StDev":0.8,"Wrst":15.1,"count":3,"host":"198.51.100.9"}],"mtr":{"dst":"198.51.100.9","tool":"WinMTR 2.0"}}})";
// Appears as `dst` in kWorkedReport, so the two have to change together.
const Address kTarget = *parseAddress("198.51.100.9");

// The program comes last, behind two other files, so it has to be found by its name and not by its
// position.
std::vector<std::byte> winMTRArchive(const std::string& body) {
  return zipArchive({{"LICENSE", "GPLv2"}, {"README.md", "WinMTR"}, {"WinMTR.exe", script(body)}});
}

// A WinMTR stand-in setup: the archive, an environment, and a parent for the WinMTR
// directory that the test owns, so that it can tell whether the directory was removed.
class WinMTRRunner : public testing::Test {
 protected:
  // The returned setup hands out a view of archive_ through `this`. It is valid only while the
  // fixture lives and until the next call, which replaces the bytes. The default environment has
  // just a PATH, which the scripts need for `cat`, `sleep` and `touch`.
  vexal::winMTRSetup setup(std::vector<std::byte> archive,
                           std::vector<std::string> environment = {"PATH=/usr/bin:/bin"}) {
    archive_ = std::move(archive);
    return {.archive = [this] { return vexal::Result<std::span<const std::byte>>(archive_); },
            .environment = std::move(environment),
            .temporaryDirectory = parent_.path()};
  }

  // Runs while parent_ still exists, since members are destroyed later. It therefore checks the
  // clean-up after success, failure and kill alike.
  void TearDown() override {
    EXPECT_TRUE(entriesOf(parent_.path()).empty()) << "a WinMTR directory was left behind";
  }

  scratchDirectory parent_;
  scratchDirectory records_;  // where stand-ins write what they saw
  // Owns the bytes behind the view that setup() gives out.
  std::vector<std::byte> archive_;
};

struct runCase {
  const char* name;
  std::string body;  // of WinMTR.exe
  std::string expected;
  bool fails;
  // This and `detail` are compared only if `fails` is set. The defaults suit errors that carry
  // just a text.
  ErrorKind kind = ErrorKind::generic;
  std::string detail;
};

// Names the case where a test lists its parameter.
void PrintTo(const runCase& c, std::ostream* out) {
  *out << c.name;
}

// The fixture already derives from testing::Test, so the parameter comes in through the interface
// class; TestWithParam would bring a second Test base.
class WinMTRRun : public WinMTRRunner, public testing::WithParamInterface<runCase> {};

TEST_P(WinMTRRun, GivesTheReportOrTheError) {
  const auto& c = GetParam();
  auto report = vexal::mtrReport(Context::background(), kTarget, setup(winMTRArchive(c.body)));
  if (!c.fails) {
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(*report, c.expected);
    return;
  }
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text(), c.expected);
  EXPECT_EQ(report.error().kind(), c.kind);
  EXPECT_EQ(report.error().detail(), c.detail);
}

std::string repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// With a failure status, whatever WinMTR printed becomes the error, trimmed and prefixed, because
// it explains more than the status does. Long output is cut: of 600 two-byte characters 450
// remain, none of them split. If the output is blank, the exit status is the error and standard
// error is kept as its detail, untrimmed; runMTR trims it later. With status 0 the output has to
// convert, and otherwise the conversion error is returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, WinMTRRun,
    testing::Values(
        runCase{"Converted", "cat <<'EOF'\n" + kWorkedExample + "EOF", kWorkedReport, false},
        runCase{"UsageOnFailure", "printf '\\n  Usage: WinMTR --report [options]\\n\\n'; exit 1",
                "WinMTR: Usage: WinMTR --report [options]", true},
        runCase{"LongOutputCut", "printf '" + repeated("\xc3\xa9", 600) + "'; exit 1",
                "WinMTR: " + repeated("\xc3\xa9", 450), true},
        runCase{"SilentFailure", "exit 1", "exit status 1", true, ErrorKind::exitStatus},
        runCase{"FailureWithStandardError", "printf ' \\n' ; echo '  no route  ' >&2; exit 2",
                "exit status 2", true, ErrorKind::exitStatus, "  no route  \n"},
        runCase{"SuccessWithoutReport", "exit 0", "WinMTR did not return a hop report.", true},
        runCase{
            "ReportThatDoesNotConvert",
            "echo 'My traceroute  [WinMTR 2.0]'; echo 'Host Loss% Snt Last Avg Best Wrst StDev'; "
            "echo '1. AS1 192.0.2.1 101% 8 1 1 1 1 0'",
            "WinMTR hop 1: invalid Loss% value", true}),
    [](const testing::TestParamInfo<runCase>& info) { return info.param.name; });

TEST_F(WinMTRRunner, ArgumentsWorkingDirectoryAndExecutable) {
  const auto record = records_.path().string();
  // `$0` is the path the script was started by, so the record shows the program's full path ahead
  // of its arguments. The other two files hold the working directory and the permission bits.
  const auto body = "printf '%s\\n' \"$0\" \"$@\" > " + record + "/arguments; pwd > " + record +
                    "/directory; /usr/bin/stat -c %a \"$0\" > " + record + "/mode";
  const std::pair<const char*, const char*> targets[] = {
      {"192.0.2.1", "-4"}, {"2001:db8::1", "-6"}, {"fe80::1%lo", "-6"}};
  for (const auto& [target, family] : targets) {
    auto report =
        vexal::mtrReport(Context::background(), *parseAddress(target), setup(winMTRArchive(body)));
    // The script sends its output to files and prints nothing, so this error is the expected end
    // of a run that worked.
    EXPECT_EQ(report.error().text(), "WinMTR did not return a hop report.");

    auto directory = readFile(records_ / "directory");
    // Drops the line break that `pwd` writes.
    directory.pop_back();
    EXPECT_EQ(std::filesystem::path(directory).parent_path(), parent_.path());
    EXPECT_TRUE(
        std::filesystem::path(directory).filename().string().starts_with("vexal-monitor-winmtr-"));
    // Also shows that the program runs inside its own directory, and that a zone is passed on:
    // fe80::1%lo arrives whole, with -6.
    EXPECT_EQ(readFile(records_ / "arguments"),
              directory + "/WinMTR.exe\n--report\n--numeric\n--report-seconds\n8\n" + family +
                  "\n" + target + "\n");
    EXPECT_EQ(readFile(records_ / "mode"), "700\n");
  }
}

TEST_F(WinMTRRunner, EnvironmentWithoutTheUploadToken) {
  // `cat` is called by its full path because the second case leaves the script without a PATH.
  const auto body = "/bin/cat /proc/$$/environ > " + records_.path().string() + "/environment";
  using Environment = std::vector<std::string>;
  // The length 19 is the 18 characters of the entry plus the zero byte that ends it in /proc,
  // which a plain literal would lose. In the second case nothing remains after the token is
  // removed, and the program must then get an empty environment, not the one of the test.
  const std::pair<Environment, std::string> cases[] = {
      {{"MONITOR_AGENT_TOKEN=secret", "Monitor_Agent_Token=secret", "PATH=/usr/bin:/bin"},
       std::string("PATH=/usr/bin:/bin\0", 19)},
      {{"MONITOR_AGENT_TOKEN=secret"}, ""},
  };
  for (const auto& [environment, passed] : cases) {
    // The result is dropped because only the recorded environment matters here.
    static_cast<void>(
        vexal::mtrReport(Context::background(), kTarget, setup(winMTRArchive(body), environment)));
    EXPECT_EQ(readFile(records_ / "environment"), passed);
  }
}

TEST_F(WinMTRRunner, KilledWhenTheBudgetEnds) {
  // Output printed before the kill does not replace the runner's error.
  const auto body = "echo measuring; sleep 30";
  // Far shorter than the script's 30 seconds, so the run can only end by the kill.
  auto budget = vexal::withTimeout(Context::background(), 300ms);
  auto report = vexal::mtrReport(budget, kTarget, setup(winMTRArchive(body)));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text(), "signal: killed");

  // A fresh budget, as the first has run out by now. The same kill is reported differently here:
  // mtrReport alone says how the process ended, while runMTR gives the reason of the ended
  // context.
  auto caller = vexal::withTimeout(Context::background(), 300ms);
  auto check = vexal::runMTR(caller, kTarget, [&](const Context& context, const Address& target) {
    return vexal::mtrReport(context, target, setup(winMTRArchive(body)));
  });
  EXPECT_FALSE(check.OK);
  EXPECT_EQ(check.Error, "context deadline exceeded");
  EXPECT_FALSE(check.Hops);
}

TEST_F(WinMTRRunner, CancelledByTheCaller) {
  auto caller = vexal::withCancel(Context::background());
  const auto started = records_ / "started";
  // Cancelled once WinMTR runs, so that the cancel has it to kill.
  std::thread window([&] {
    // Polls every 10 ms for the file the script creates. After 30 seconds it gives up and cancels
    // anyway, so a script that never starts fails the test instead of leaving runMTR waiting for a
    // cancel.
    for (auto until = std::chrono::steady_clock::now() + 30s;
         !std::filesystem::exists(started) && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms)) {
    }
    EXPECT_TRUE(std::filesystem::exists(started));
    caller.cancel();
  });
  auto check = vexal::runMTR(caller, kTarget, [&](const Context& context, const Address& target) {
    return vexal::mtrReport(context, target,
                            setup(winMTRArchive("touch '" + started.string() + "'; sleep 30")));
  });
  // The thread uses `caller` and `started` by reference, so it has to end before they go out of
  // scope. Destroying a thread that was not joined would also terminate the program.
  window.join();
  EXPECT_EQ(check.Error, "context canceled");
}

TEST_F(WinMTRRunner, RouteSummaryOfTheRun) {
  const auto stderrOnly = "echo '   WinMTR cannot open a socket.  ' >&2; exit 1";
  // Pairs a script with the message runMTR should show, where an empty message means success.
  // Standard error is used only if standard output is blank, and the exit status only if both are.
  const std::pair<std::string, std::string> cases[] = {
      {"cat <<'EOF'\n" + kWorkedExample + "EOF", ""},
      {stderrOnly, "WinMTR cannot open a socket."},
      {"echo '  ' >&2; exit 1", "exit status 1"},
      {"echo usage; exit 1", "WinMTR: usage"},
  };
  for (const auto& [body, error] : cases) {
    auto check = vexal::runMTR(
        Context::background(), kTarget, [&](const Context& context, const Address& target) {
          return vexal::mtrReport(context, target, setup(winMTRArchive(body)));
        });
    EXPECT_EQ(check.Error, error);
    EXPECT_EQ(check.OK, error.empty());
  }
}

TEST_F(WinMTRRunner, UnpackingFailures) {
  // The search below finds a run of 64 equal bytes only if the entry is stored uncompressed.
  auto damaged = zipArchive({{"WinMTR.exe", script(std::string(4096, 'x'))}}, true);
  auto contents = std::ranges::search(damaged, std::vector<std::byte>(64, std::byte{'x'}));
  ASSERT_FALSE(contents.empty());
  // `contents` is a view into `damaged`, so this changes the archive itself. One altered byte
  // leaves the zip structure readable, and the damage shows only in the checksum when the entry is
  // read.
  contents[0] = std::byte{'y'};

  // The name must match exactly: neither a copy in a subdirectory nor one in small letters is
  // accepted.
  const std::pair<std::vector<std::byte>, std::string> cases[] = {
      {zipArchive({{"LICENSE", "GPLv2"}, {"bin/WinMTR.exe", script("exit 0")}}),
       "unpack bundled WinMTR: open WinMTR.exe in zip archive: No such file"},
      {zipArchive({{"winmtr.exe", script("exit 0")}}),
       "unpack bundled WinMTR: open WinMTR.exe in zip archive: No such file"},
      {std::vector<std::byte>(100, std::byte{0x50}),
       "unpack bundled WinMTR: open zip archive: Not a zip archive"},
      {damaged, "unpack bundled WinMTR: read WinMTR.exe from zip archive: CRC error"},
  };
  for (const auto& [archive, error] : cases) {
    auto report = vexal::mtrReport(Context::background(), kTarget, setup(archive));
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().text(), error);
    // TearDown would notice a leftover directory too, but could not say which case left it.
    EXPECT_TRUE(entriesOf(parent_.path()).empty()) << error;
  }
}

TEST_F(WinMTRRunner, NoArchiveBuiltIntoThisProgram) {
  auto withoutAsset = setup({});
  // Replaces the fixture's archive with the program's own source, which has no such asset in this
  // build. The lookup error must arrive with the unpacking prefix.
  withoutAsset.archive = vexal::bundledWinMTRArchive;
  auto report = vexal::mtrReport(Context::background(), kTarget, withoutAsset);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text(),
            "unpack bundled WinMTR: asset assets/winmtr/WinMTR-x64.zip is not built into this "
            "program");
}

TEST(WinMTRDirectory, CreationFailureIsWrapped) {
  // No archive is given, and the error still names mkdir: the directory is created before the
  // archive is needed. The X characters are the unfilled part of the name pattern.
  auto report = vexal::mtrReport(Context::background(), kTarget,
                                 {.temporaryDirectory = "/nonexistent/parent"});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text(),
            "create WinMTR directory: mkdir /nonexistent/parent/vexal-monitor-winmtr-XXXXXX: No "
            "such file or directory");
}

TEST(WinMTRUnpack, NeverOverwritesAFile) {
  scratchDirectory directory;
  routeFixtures::writeFile(directory / "WinMTR.exe", "already here");
  auto archive = winMTRArchive("exit 0");
  auto unpacked = vexal::unpackWinMTR(
      directory.path(), [&] { return vexal::Result<std::span<const std::byte>>(archive); });
  ASSERT_FALSE(unpacked);
  // Has no "unpack bundled WinMTR" prefix, as that is added by mtrReport and not by unpackWinMTR.
  EXPECT_EQ(unpacked.error().text(),
            "open " + (directory / "WinMTR.exe").string() + ": File exists");
  EXPECT_EQ(readFile(directory / "WinMTR.exe"), "already here");
}

TEST(WinMTRUnpack, WritesTheEntryWhole) {
  scratchDirectory directory;
  std::string large(3 << 20, '\0');
  // The pattern repeats after 251 bytes, a prime, so it does not line up with buffers whose size
  // is a power of two. A block of the 3 MiB that is lost, doubled or swapped therefore changes the
  // contents.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  auto archive = zipArchive({{"WinMTR.exe", large}});
  auto unpacked = vexal::unpackWinMTR(
      directory.path(), [&] { return vexal::Result<std::span<const std::byte>>(archive); });
  ASSERT_TRUE(unpacked) << unpacked.error().text();
  EXPECT_EQ(*unpacked, directory / "WinMTR.exe");
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(readFile(*unpacked) == large);
}

}  // namespace
