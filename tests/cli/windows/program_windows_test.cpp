// vexal-monitor-cli.exe end to end under Windows: a monitor server and a game responder in
// this process on loopback, the stand-in WinMTR that the build embeds, and the program
// started with the core's own process runner; and the console that it shares with the shell
// that started it.
// Before windows.h, which would otherwise bring the old WinSock that Asio refuses.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/windows_text.h"
#include "game_responder.h"
#include "monitor_server.h"
#include "run_file.h"
#include "scratch_directory.h"
#include "stand_in.h"
#include "system/process_runner.h"

namespace {

using vexal::Context;
using vexal::processCommand;
using vexal::processRun;
using vexal::runProcess;
using vexal::testing::monitorServer;
using vexal::testing::readFile;
using vexal::testing::scratchDirectory;

constexpr std::string_view kToken = "5f1c0c3a9e8b47d2a6f0b1c2d3e4f5a6";
constexpr std::string_view kReportID = monitorServer::kReportID;
// Each node gets a loopback address of its own for the game port; Bravo's stays closed.
constexpr const char* kAlpha = "127.0.3.21";
constexpr const char* kBravo = "127.0.3.22";

// Alpha and Bravo, each on a loopback address of its own for the game port.
const std::string kNodes = std::string(R"([{"name":"Alpha","ip":")") + kAlpha +
                           R"("},{"name":"Bravo","ip":")" + kBravo + R"("}])";

// Runs the program to its end in `directory` with the token in its environment.
processRun runCLI(std::vector<std::string> arguments, const std::filesystem::path& directory) {
  auto environment = vexal::environmentWithout(vexal::currentEnvironment(), "MONITOR_AGENT_TOKEN");
  environment.push_back("MONITOR_AGENT_TOKEN=" + std::string(kToken));
  return runProcess(Context::background(),
                    processCommand{
                        .program = vexal::pathText(std::filesystem::absolute(MONITOR_CLI_PROGRAM)),
                        .arguments = std::move(arguments),
                        .workingDirectory = vexal::pathText(directory),
                        .environment = std::move(environment),
                    });
}

// How the run ended, in the process runner's words: "exit status 0" when it succeeded.
std::string exitStatus(const processRun& run) {
  if (!run.error) return vexal::exitStatusText(0);
  return run.error->text();
}

std::unique_ptr<vexal::demo::gameResponder> alphaResponder() {
  auto responder = vexal::demo::gameResponder::start(
      {.listen = std::string(kAlpha) + ":25565", .version = "1.21.4"});
  if (!responder) return nullptr;
  return std::move(*responder);
}

TEST(ProgramOnWindows, PrintsTheRunAsTheServerReceivedItWithItsReportLink) {
  auto alpha = alphaResponder();
  if (!alpha) GTEST_SKIP() << "the game port of " << kAlpha << " is taken";
  monitorServer server(kNodes, 200);
  scratchDirectory work;

  auto run = runCLI({"-server", server.origin(), "--json"}, work.path());
  ASSERT_EQ(exitStatus(run), vexal::exitStatusText(0)) << run.standardError;

  const auto uploads = server.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].authorization, "Bearer " + std::string(kToken));
  // One document on one line: the body byte for byte as the server received it, what its
  // figures mean, and the link.
  EXPECT_TRUE(
      run.standardOutput.starts_with(R"({"upload":)" + uploads[0].body + R"(,"findings":{"run":[)"))
      << run.standardOutput;
  EXPECT_TRUE(run.standardOutput.ends_with(R"(,"reportLink":")" + server.origin() + "/report/" +
                                           std::string(kReportID) + "\"}\n"))
      << run.standardOutput;

  auto sent = vexal::cli::readRunBody(uploads[0].body);
  ASSERT_TRUE(sent) << sent.error().text();
  ASSERT_EQ(sent->Checks.size(), 2u);
  EXPECT_EQ(sent->Checks[0].Node, "Alpha");
  EXPECT_EQ(sent->Checks[0].Address, kAlpha);
  EXPECT_TRUE(sent->Checks[0].TCP.OK) << sent->Checks[0].TCP.Error;
  EXPECT_TRUE(sent->Checks[0].MC.OK) << sent->Checks[0].MC.Error;
  EXPECT_EQ(sent->Checks[0].MC.Version, "1.21.4");
  EXPECT_EQ(sent->Checks[1].Node, "Bravo");
  EXPECT_FALSE(sent->Checks[1].TCP.OK);
  // Nothing was saved: the upload went through.
  EXPECT_TRUE(work.entries().empty());
}

TEST(ProgramOnWindows, AFailedUploadIsSavedAndArrivesOnceWhenSentAgain) {
  auto alpha = alphaResponder();
  if (!alpha) GTEST_SKIP() << "the game port of " << kAlpha << " is taken";
  scratchDirectory work;
  std::string failedBody;
  std::string failedErrors;
  {
    monitorServer failing(kNodes, 500);
    auto run = runCLI({"-server", failing.origin(), "--json"}, work.path());
    ASSERT_EQ(exitStatus(run), vexal::exitStatusText(4)) << run.standardError;
    failedErrors = run.standardError;
    const auto uploads = failing.uploads();
    ASSERT_FALSE(uploads.empty());
    failedBody = uploads.back().body;
  }

  // Saved in the working directory, named on standard error.
  const auto saved = work.entries();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_NE(failedErrors.find(vexal::pathText(saved[0])), std::string::npos) << failedErrors;
  const auto body = readFile(saved[0]);
  EXPECT_EQ(body, failedBody);
  auto run = vexal::cli::readRunBody(body);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(saved[0].filename(), "vexal-monitor-run-" + run->ID + ".json");

  monitorServer server(kNodes, 200);
  auto again = runCLI({"-server", server.origin(), "--upload", vexal::pathText(saved[0]), "--json"},
                      work.path());
  ASSERT_EQ(exitStatus(again), vexal::exitStatusText(0)) << again.standardError;
  const auto uploads = server.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].body, body);
  EXPECT_EQ(uploads[0].authorization, "Bearer " + std::string(kToken));
  EXPECT_TRUE(again.standardOutput.starts_with(R"({"upload":)" + body + R"(,"findings":{"run":[)"))
      << again.standardOutput;
  EXPECT_TRUE(again.standardOutput.ends_with(R"(,"reportLink":")" + server.origin() + "/report/" +
                                             std::string(kReportID) + "\"}\n"))
      << again.standardOutput;
}

// A user's folders carry the user's name, in any script: the saved run's path, printed for
// sending it again, must come back through the command line unchanged.
TEST(ProgramOnWindows, ARunSavedUnderANameOutsideTheCodePageIsSentAgain) {
  auto alpha = alphaResponder();
  if (!alpha) GTEST_SKIP() << "the game port of " << kAlpha << " is taken";
  scratchDirectory scratch;
  const auto work = scratch.path() / std::filesystem::path(u8"\u03a9mega \u00dcser \u2026");
  std::filesystem::create_directory(work);
  {
    monitorServer failing(kNodes, 500);
    auto run = runCLI({"-server", failing.origin(), "--json"}, work);
    ASSERT_EQ(exitStatus(run), vexal::exitStatusText(4)) << run.standardError;
  }
  std::vector<std::filesystem::path> saved;
  for (const auto& entry : std::filesystem::directory_iterator(work)) saved.push_back(entry.path());
  ASSERT_EQ(saved.size(), 1u);

  monitorServer server(kNodes, 200);
  auto again =
      runCLI({"-server", server.origin(), "-upload", vexal::pathText(saved[0])}, scratch.path());
  ASSERT_EQ(exitStatus(again), vexal::exitStatusText(0)) << again.standardError;
  const auto uploads = server.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].body, readFile(saved[0]));
}

// The console that the program shares with the shell that started it, set to a code page of
// the shell's own. The test makes a console of its own, as a shell has one, so that its Ctrl-C
// reaches no program but these two (ctest shares the console it inherited).
class SharedConsole : public testing::Test {
 protected:
  static constexpr UINT kShellCodePage = 850;

  void SetUp() override {
    ::FreeConsole();
    ASSERT_TRUE(::AllocConsole());
    ASSERT_TRUE(::SetConsoleOutputCP(kShellCodePage));
  }
  void TearDown() override { ::FreeConsole(); }
};

// The program started on this console as a shell starts it, its output discarded; killed at the
// end of the test if it is still running.
class programOnConsole {
 public:
  explicit programOnConsole(const std::vector<std::string>& arguments) {
    std::wstring commandLine =
        L"\"" + std::filesystem::absolute(MONITOR_CLI_PROGRAM).wstring() + L"\"";
    for (const auto& argument : arguments) commandLine += L" " + vexal::windows::wide(argument);
    SECURITY_ATTRIBUTES inherited{.nLength = sizeof(SECURITY_ATTRIBUTES), .bInheritHandle = TRUE};
    discard_ = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW), .dwFlags = STARTF_USESTDHANDLES};
    startup.hStdOutput = startup.hStdError = discard_;
    PROCESS_INFORMATION started{};
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &started)) {
      ::CloseHandle(started.hThread);
      process_ = started.hProcess;
    }
  }
  ~programOnConsole() {
    if (process_) {
      if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) ::TerminateProcess(process_, 1);
      ::CloseHandle(process_);
    }
    if (discard_ != INVALID_HANDLE_VALUE) ::CloseHandle(discard_);
  }
  programOnConsole(const programOnConsole&) = delete;
  programOnConsole& operator=(const programOnConsole&) = delete;

  bool started() const { return process_ != nullptr; }

  // The exit status once the program has ended within a minute; nothing if it is still running.
  std::optional<DWORD> status() const {
    if (::WaitForSingleObject(process_, 60000) != WAIT_OBJECT_0) return std::nullopt;
    DWORD status = 1;
    ::GetExitCodeProcess(process_, &status);
    return status;
  }

 private:
  HANDLE discard_ = INVALID_HANDLE_VALUE;
  HANDLE process_ = nullptr;
};

TEST_F(SharedConsole, TheProgramGivesTheConsoleItsCodePageBack) {
  const std::pair<std::vector<std::string>, DWORD> cases[] = {
      {{"-help"}, 0}, {{"-bogus"}, 2}, {{"-server", "monitor.example"}, 2}};
  for (const auto& [arguments, status] : cases) {
    SCOPED_TRACE(arguments.front());
    programOnConsole program(arguments);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.status(), std::optional<DWORD>(status));
    EXPECT_EQ(::GetConsoleOutputCP(), kShellCodePage);
  }
}

TEST_F(SharedConsole, CtrlCDuringTheRunGivesTheCodePageBackToo) {
  // The stand-in WinMTR holds the route check of this node until it is killed.
  monitorServer server(std::string(R"([{"name":"Held","ip":")") + winMTRStandIn::kHang + "\"}]",
                       200);
  programOnConsole program({"-server", server.origin(), "--no-upload"});
  ASSERT_TRUE(program.started());
  // Its handler is in place once the run asks for the node list.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       server.nodeListRequests() == 0 && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
  }
  ASSERT_GE(server.nodeListRequests(), 1);
  // Ctrl-C reaches every program on the console: this one lets it pass.
  ASSERT_TRUE(::SetConsoleCtrlHandler(nullptr, TRUE));
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  const auto status = program.status();
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  EXPECT_EQ(status, std::optional<DWORD>(130));
  EXPECT_EQ(::GetConsoleOutputCP(), kShellCodePage);
}

}  // namespace
