#pragma once

#include <span>
#include <string>
#include <string_view>

// The command line of vexal-monitor-cli and what its exit statuses mean.
namespace vexal::cli {

enum exitStatus : int {
  kUploaded = 0,       // uploaded, or checked with -no-upload, or help
  kProgramFailed = 1,  // the program itself could not work
  kRefused = 2,        // command line, origin or -upload file refused
  kNodesFailed = 3,    // the node list could not be loaded
  kUploadFailed = 4,   // upload failed or unavailable: the run was saved to a file
  kInterrupted = 130,  // SIGINT or SIGTERM, Ctrl-C or Ctrl-Break
};

struct cliOptions {
  enum class Outcome { run, help, malformed };
  Outcome outcome = Outcome::run;
  std::string message;  // why a malformed command line was refused
  std::string server;
  bool json = false;
  bool noUpload = false;
  std::string uploadFile;  // empty: a fresh run
};

cliOptions parseCLIOptions(std::span<const std::string> arguments, std::string_view defaultOrigin);

// The option list; in full also what the program does, with `routeTool` for the route check
// (the build's routeToolName()), its environment and its exit statuses.
std::string cliUsageText(std::string_view program, std::string_view defaultOrigin, bool full,
                         std::string_view routeTool);

}  // namespace vexal::cli
