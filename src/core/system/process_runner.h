#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

// Runs a child process to its end with its output collected. One implementation per
// platform: process_runner_posix.cpp, process_runner_windows.cpp.
namespace vexal {

struct processCommand {
  // A path, run as it is; a bare name is looked up in the PATH of `environment`.
  std::string program;
  std::vector<std::string> arguments;
  // Empty: the agent's own working directory.
  std::string workingDirectory;
  // "NAME=value" entries: exactly what the child gets, also when the list is empty.
  std::vector<std::string> environment;
};

struct processRun {
  std::string standardOutput;
  std::string standardError;
  // Why the run failed: the program was not found on PATH (ErrorKind::notFound), could not
  // start, ended with a failure status or was killed (ErrorKind::exitStatus, with the
  // standard error as detail), or its output could not be collected. Nothing on success.
  std::optional<Error> error;
};

// Starts the program hidden, with the null device as standard input, and waits until it has
// ended and its output is collected. When `context` ends, the child and everything it
// started are killed. Output written after the child's exit by a process that outlived it
// is collected only briefly; then those processes are killed too.
processRun runProcess(const Context& context, const processCommand& command);

// "exit status 3"; from 65536 on in lower-case hexadecimal, as Windows exception codes are
// usually read: "exit status 0xc0000005".
std::string exitStatusText(std::uint32_t status);

// The agent's own environment in its order.
std::vector<std::string> currentEnvironment();

// The agent's environment as its child processes get it: the upload token is for the
// monitor server alone, so no spelling of its variable is passed on.
std::vector<std::string> childEnvironment(std::vector<std::string> environment);

// `environment` without every entry whose name (the text before its first "=") equals
// `name` when letter case is ignored.
std::vector<std::string> environmentWithout(std::vector<std::string> environment,
                                            std::string_view name);

}  // namespace vexal
