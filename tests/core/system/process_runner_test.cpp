/*
 * Runs small shell commands through runProcess and checks what the child receives, what comes back
 * from it and how it is ended. Results arrive in one object: both output streams, and an error
 * that is empty after status 0. The tests of killing have the shell print its grandchild's process
 * id, read that id from the captured output, and then poll until the grandchild has ended.
 */
#include "system/process_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "route_fixtures.h"

namespace {

using namespace std::chrono_literals;
using routeFixtures::hasEnded;
using routeFixtures::scratchDirectory;
using vexal::Context;
using vexal::ErrorKind;
using vexal::processCommand;
using vexal::runProcess;

// The child gets only the environment it is given, so commands such as sleep and head need a PATH
// here.
const std::vector<std::string> kSystemPath = {"PATH=/usr/bin:/bin"};

processCommand shell(const std::string& script,
                     std::vector<std::string> environment = kSystemPath) {
  return {.program = "/bin/sh", .arguments = {"-c", script}, .environment = std::move(environment)};
}

// Waits a little for a killed process to be gone: killing and reaping are not instant.
bool endsSoon(int pid) {
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(10ms)) {
    // A zombie counts as ended: the grandchild is not this program's own child, so another process
    // may have to reap it.
    if (hasEnded(pid)) return true;
  }
  return false;
}

TEST(Process, ArgumentsWorkingDirectoryAndEnvironmentAsGiven) {
  scratchDirectory directory;
  auto run =
      runProcess(Context::background(),
                 {.program = "/bin/sh",
                  .arguments = {"-c",
                                "printf '%s|' \"$0\" \"$@\"; pwd; tr '\\0' , < /proc/$$/environ; "
                                "echo to-stderr >&2",
                                "name", "a b", "", "c"},
                  .workingDirectory = directory.path().string(),
                  .environment = {"A=1", "PATH=/usr/bin:/bin"}});
  ASSERT_FALSE(run.error) << run.error->text();
  // $0 is "name" and printf repeats its format for each argument, so the empty one shows as "||".
  // The environment read from /proc is the one the shell was started with, its zero bytes turned
  // into commas.
  EXPECT_EQ(run.standardOutput,
            "name|a b||c|" + directory.path().string() + "\nA=1,PATH=/usr/bin:/bin,");
  EXPECT_EQ(run.standardError, "to-stderr\n");
}

TEST(Process, EmptyEnvironmentStaysEmpty) {
  auto run = runProcess(Context::background(), {.program = "/usr/bin/env"});
  ASSERT_FALSE(run.error) << run.error->text();
  EXPECT_EQ(run.standardOutput, "");
}

TEST(Process, StandardInputIsTheNullDevice) {
  auto run = runProcess(Context::background(), shell("wc -c; readlink /proc/$$/fd/0"));
  ASSERT_FALSE(run.error) << run.error->text();
  EXPECT_EQ(run.standardOutput, "0\n/dev/null\n");
}

TEST(Process, DescriptorsOfTheAgentAreNotInherited) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 0);
  // When the descriptor is closed, `test` fails and the shell ends with status 1, so the output is
  // checked and not the error.
  auto run = runProcess(Context::background(),
                        shell("test -e /proc/$$/fd/" + std::to_string(leaked) + " && echo open"));
  ::close(leaked);
  EXPECT_EQ(run.standardOutput, "");
}

TEST(Process, LargeOutputOnBothStreams) {
  // Both sizes exceed what a pipe holds by default, so the child can finish only if the runner
  // drains both streams while it runs.
  auto run = runProcess(Context::background(),
                        shell("head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2"));
  ASSERT_FALSE(run.error) << run.error->text();
  EXPECT_EQ(run.standardOutput.size(), 3000000u);
  EXPECT_EQ(run.standardError.size(), 2000000u);
}

TEST(Process, ProgramLookupOnThePathOfItsEnvironment) {
  scratchDirectory directory;
  auto found = runProcess(Context::background(), {.program = "sh",
                                                  .arguments = {"-c", "echo found"},
                                                  .environment = {"PATH=/nonexistent:/bin"}});
  ASSERT_FALSE(found.error) << found.error->text();
  EXPECT_EQ(found.standardOutput, "found\n");

  // The tool lies in the working directory and is executable, yet a missing directory, an empty
  // PATH, "." and no PATH at all must not find it.
  routeFixtures::writeScript(directory / "tool", "echo relative");
  for (const auto& path : {"PATH=" + directory.path().string() + "/missing", std::string("PATH="),
                           std::string("PATH=."), std::string("OTHER=/bin")}) {
    auto missing = runProcess(
        Context::background(),
        {.program = "tool", .workingDirectory = directory.path().string(), .environment = {path}});
    ASSERT_TRUE(missing.error) << path;
    EXPECT_EQ(missing.error->kind(), ErrorKind::notFound) << path;
    EXPECT_EQ(missing.error->text(), "tool: executable file not found in PATH");
  }
}

TEST(Process, FailureToStartIsNotNotFound) {
  scratchDirectory directory;
  // Written without execute permission, which gives the second error; both programs are named by
  // path, so no PATH search takes place.
  routeFixtures::writeFile(directory / "plain", "not a program");
  struct startCase {
    std::string program;
    std::string error;
  };
  const startCase cases[] = {
      {"/nonexistent/WinMTR.exe", "start /nonexistent/WinMTR.exe: No such file or directory"},
      {(directory / "plain").string(),
       "start " + (directory / "plain").string() + ": Permission denied"},
  };
  for (const auto& c : cases) {
    auto run = runProcess(Context::background(), {.program = c.program});
    ASSERT_TRUE(run.error) << c.program;
    EXPECT_EQ(run.error->kind(), ErrorKind::generic);
    EXPECT_EQ(run.error->text(), c.error);
  }
}

TEST(Process, FailureStatusCarriesStandardError) {
  auto run = runProcess(Context::background(), shell("echo out; echo '  why  ' >&2; exit 3"));
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->text(), "exit status 3");
  EXPECT_EQ(run.error->kind(), ErrorKind::exitStatus);
  // Kept as written, with its spaces and line end; the standard output is kept as well, though the
  // run failed.
  EXPECT_EQ(run.error->detail(), "  why  \n");
  EXPECT_EQ(run.standardOutput, "out\n");
}

TEST(Process, ExitStatusText) {
  // Decimal up to 65535, hexadecimal from 65536 (0x10000) on, the form in which Windows codes such
  // as 0xc0000005 are known.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {1, "exit status 1"},
      {255, "exit status 255"},
      {65535, "exit status 65535"},
      {65536, "exit status 0x10000"},
      {0xC0000005, "exit status 0xc0000005"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(vexal::exitStatusText(status), text);
}

TEST(Process, UploadTokenNeverReachesAChild) {
  using Environment = std::vector<std::string>;
  // Names match in any case, and the Kelvin sign U+212A counts as a K. An entry without "=" goes
  // too, while a longer name, the name inside a value and an entry starting with "=" stay, in
  // their order.
  const std::pair<Environment, Environment> cases[] = {
      {{"MONITOR_AGENT_TOKEN=a", "Monitor_Agent_Token=b", "PATH=/bin"}, {"PATH=/bin"}},
      {{"MONITOR_AGENT_TOKEN=a"}, {}},
      {{"monitor_agent_token", "MONITOR_AGENT_TOKEN==x", "MONITOR_AGENT_TO\u212aEN=kelvin"}, {}},
      {{"MONITOR_AGENT_TOKEN_2=a", "X=MONITOR_AGENT_TOKEN", "=C:=C:\\", "B=2"},
       {"MONITOR_AGENT_TOKEN_2=a", "X=MONITOR_AGENT_TOKEN", "=C:=C:\\", "B=2"}},
  };
  for (const auto& [agent, child] : cases) EXPECT_EQ(vexal::childEnvironment(agent), child);
}

// A shell that starts a grandchild holding the output pipes and reports its process id.
const char* kWithGrandchild = "sleep 30 & echo $!; wait";

TEST(Process, DeadlineKillsTheWholeGroup) {
  auto budget = vexal::withTimeout(Context::background(), 300ms);
  auto run = runProcess(budget, shell(kWithGrandchild));
  ASSERT_TRUE(run.error);
  // The error tells of the kill; the reason for it is read from the context.
  EXPECT_EQ(run.error->text(), "signal: killed");
  EXPECT_EQ(budget.context().err()->text(), "context deadline exceeded");
  EXPECT_TRUE(endsSoon(std::stoi(run.standardOutput)));
}

TEST(Process, CancelKillsTheWholeGroup) {
  auto context = vexal::withCancel(Context::background());
  scratchDirectory directory;
  const auto started = directory / "started";
  // Cancelled once the grandchild runs, so that the kill has both to end.
  std::thread canceller([&] {
    for (auto until = std::chrono::steady_clock::now() + 30s;
         !std::filesystem::exists(started) && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms)) {
    }
    // A failure here does not leave the lambda, so the cancel still ends the run.
    EXPECT_TRUE(std::filesystem::exists(started));
    context.cancel();
  });
  // The process id is printed before the marker is made, so it is already in the pipe when the
  // cancel comes.
  auto run = runProcess(context, shell("sleep 30 & echo $!; touch " + started.string() + "; wait"));
  // Joined before the first assertion: leaving the test with a joinable std::thread would end the
  // program.
  canceller.join();
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->text(), "signal: killed");
  EXPECT_TRUE(endsSoon(std::stoi(run.standardOutput)));
}

TEST(Process, EndedContextStartsNothing) {
  auto context = vexal::withCancel(Context::background());
  context.cancel();
  scratchDirectory directory;
  auto marker = directory / "started";
  auto run = runProcess(context, shell("touch " + marker.string()));
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->text(), "context canceled");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Process, OutputOfAnExitedChildIsNotAwaitedForLong) {
  auto started = std::chrono::steady_clock::now();
  // The shell ends at once with status 0, while the sleep it started still holds both pipes.
  auto run = runProcess(Context::background(), shell("sleep 30 & echo $!"));
  ASSERT_FALSE(run.error) << run.error->text();
  // The grandchild held the pipes for 30 seconds; the runner stopped waiting and killed it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_TRUE(endsSoon(std::stoi(run.standardOutput)));
}

}  // namespace
