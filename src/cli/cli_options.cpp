/*
 * Turns the program's arguments into a cliOptions and writes the usage text. Both work from one
 * list of declared options, so what the parser accepts and what the usage shows stay in step.
 * Parsing first splits the arguments by that list, then applies the rules that concern this
 * program alone: no stray words, no empty file for -upload, and no -upload together with
 * -no-upload. A refusal comes back as an outcome with a message; nothing is printed here.
 */
#include "cli_options.h"

#include <vector>

#include "base/command_line.h"

namespace vexal::cli {

namespace {

// The names are looked up again as plain strings in parseCLIOptions, so a renamed option has to
// change in both places.
std::vector<commandOption> declaredOptions(std::string_view defaultOrigin) {
  return {
      serverOption(defaultOrigin),
      {.name = "json",
       .help = "Print one JSON document: the run as sent and its report link",
       .isSwitch = true},
      {.name = "no-upload",
       .help = "Check the nodes and print the results without uploading",
       .isSwitch = true},
      {.name = "upload",
       .help = "Send a run that an earlier upload saved to file, with its run id",
       .valueName = "file"},
  };
}

// These numbers repeat the exitStatus values in the header as text; a change to one must be made
// in the other.
constexpr std::string_view kEnvironmentAndExitStatus =
    "\n"
    "Environment:\n"
    "  MONITOR_AGENT_TOKEN  the upload token, read once at start\n"
    "\n"
    "Exit status:\n"
    "  0    the run was uploaded, or checked with -no-upload\n"
    "  1    the program itself failed\n"
    "  2    the command line, the origin or the -upload file was refused\n"
    "  3    the node list could not be loaded\n"
    "  4    the upload failed or is unavailable; the run was saved to a file\n"
    "  130  interrupted\n";

// What the program does, with the route tool that this build runs.
std::string description(std::string_view routeTool) {
  return "\n"
         "Fetches the node list from the monitor server, checks every node (route with\n" +
         std::string(routeTool) +
         ", TCP connect and Minecraft status on port 25565), uploads the run and\n"
         "prints the results and the public report link. Progress goes to standard error,\n"
         "results to standard output. A run whose upload fails is saved to a file in the\n"
         "current directory (or the temporary directory), to be sent again with -upload.\n" +
         std::string(kEnvironmentAndExitStatus);
}

// The remaining fields keep their defaults, so a caller has to look at the outcome before it uses
// them.
cliOptions malformed(std::string message) {
  cliOptions options;
  options.outcome = cliOptions::Outcome::malformed;
  options.message = std::move(message);
  return options;
}

}  // namespace

cliOptions parseCLIOptions(std::span<const std::string> arguments, std::string_view defaultOrigin) {
  const auto declared = declaredOptions(defaultOrigin);
  const auto parsed = parseCommandLine(arguments, declared);
  switch (parsed.outcome) {
    case commandLine::Outcome::help:
      return {.outcome = cliOptions::Outcome::help};
    case commandLine::Outcome::malformed:
      return malformed(parsed.message);
    case commandLine::Outcome::run:
      break;
  }
  // The window ignores what follows its options; here a stray word is more likely a
  // mistake, such as a saved run's file given without -upload.
  if (!parsed.rest.empty()) return malformed("unexpected argument: " + parsed.rest.front());
  cliOptions options{
      .server = parsed.value("server"),
      .json = parsed.isSet("json"),
      .noUpload = parsed.isSet("no-upload"),
      .uploadFile = parsed.value("upload"),
  };
  // An empty uploadFile stands for a fresh run. Without this check, an -upload given with an empty
  // value would start new checks instead of sending the saved run.
  if (parsed.wasGiven("upload") && options.uploadFile.empty()) {
    return malformed("flag needs an argument: -upload");
  }
  if (!options.uploadFile.empty() && options.noUpload) {
    return malformed("-upload and -no-upload cannot be used together");
  }
  return options;
}

std::string cliUsageText(std::string_view program, std::string_view defaultOrigin, bool full,
                         std::string_view routeTool) {
  return usageText(program, declaredOptions(defaultOrigin)) + (full ? description(routeTool) : "");
}

}  // namespace vexal::cli
