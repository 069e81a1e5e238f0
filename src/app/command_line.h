#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexal::app {

struct commandLine {
  enum class Outcome { run, help, malformed };
  Outcome outcome = Outcome::run;
  std::string server;   // the value of -server, or its default
  std::string message;  // why a malformed command line was refused
};

// Parses the arguments after the program name: -server with one or two dashes, its value
// after "=" or as the next argument. Parsing stops at the first argument that is not an
// option, and after "--".
commandLine parseCommandLine(const std::vector<std::string>& arguments,
                             std::string_view defaultServer);

std::string usageText(std::string_view program, std::string_view defaultServer);

}  // namespace vexal::app
