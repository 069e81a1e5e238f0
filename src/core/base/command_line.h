#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What both programs are given at start: the command line, with options of one or two dashes,
// a value after "=" or as the next argument, switches that take no value, -h and -help built
// in (refusals and the usage text keep the wording that users of such tools know); and the
// environment variable of the upload token.
namespace vexal {

struct commandOption {
  std::string name;  // without dashes
  std::string help;
  // A switch is on when given; it takes a value only after "=" (true or false).
  bool isSwitch = false;
  // The word for the value in the usage text.
  std::string valueName = "string";
  // Shown in the usage text when not empty; what a text option holds when not given.
  std::string defaultValue;
};

struct commandLine {
  enum class Outcome { run, help, malformed };
  Outcome outcome = Outcome::run;
  std::string message;  // why a malformed command line was refused
  // Every declared option with its value: the given one, or the default; switches hold
  // "true" or "false".
  std::vector<std::pair<std::string, std::string>> values;
  // Which options were given, in their order of first appearance.
  std::vector<std::string> given;
  // The arguments from the first one that is not an option on ("--" itself left out).
  std::vector<std::string> rest;

  // The value of a declared option.
  const std::string& value(std::string_view name) const;
  bool isSet(std::string_view name) const;
  bool wasGiven(std::string_view name) const;
};

// Parses the arguments after the program name. Parsing stops at the first argument that is
// not an option, and after "--"; a later option with the same name wins.
commandLine parseCommandLine(std::span<const std::string> arguments,
                             std::span<const commandOption> options);

// "Usage of PROGRAM:" and every option in name order with its help text and default.
std::string usageText(std::string_view program, std::span<const commandOption> options);

// The window's and the command-line program's -server option.
commandOption serverOption(std::string_view defaultOrigin);
// The window's -lang option; the command-line program speaks English only.
commandOption languageOption();

// The upload token's variable: read once at start, and never passed on to child processes.
inline constexpr char kAgentTokenVariable[] = "MONITOR_AGENT_TOKEN";

// The program's arguments after its own name, as UTF-8 text. On Windows `argv` holds them in
// the ANSI code page, which cannot spell every host or file name, so there they are read from
// the wide command line (one file per platform: command_line_posix.cpp, _windows.cpp).
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace vexal
