/*
 * Turns the program's arguments into one result that starts as a normal run with the default
 * server. Each server option overwrites the one before, so the last wins, while help or an error
 * returns at once and drops what was read. The usage text is built separately from a default the
 * caller passes again.
 */
#include "command_line.h"

namespace vexal::app {

namespace {

constexpr std::string_view kServerOption = "server";

commandLine malformed(std::string message) {
  return {commandLine::Outcome::malformed, {}, std::move(message)};
}

}  // namespace

commandLine parseCommandLine(const std::vector<std::string>& arguments,
                             std::string_view defaultServer) {
  commandLine result{commandLine::Outcome::run, std::string(defaultServer), {}};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    // An empty argument or a lone "-" is too short to be an option and ends parsing too.
    if (argument.size() < 2 || argument[0] != '-') break;
    std::size_t dashes = 1;
    if (argument[1] == '-') {
      if (argument.size() == 2) break;
      dashes = 2;
    }
    std::string_view name = argument.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return malformed("bad flag syntax: " + std::string(argument));
    }
    std::string_view value;
    bool hasValue = false;
    // Splits at the first "=", so -server=a=b gives a=b, and -server= gives an empty value, not a
    // missing one.
    if (auto equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      hasValue = true;
    }
    if (name == "h" || name == "help") return {commandLine::Outcome::help, {}, {}};
    if (name != kServerOption) {
      return malformed("flag provided but not defined: -" + std::string(name));
    }
    if (!hasValue && i + 1 < arguments.size()) {
      // Takes the next argument whatever it looks like: -server -h sets the server to -h.
      value = arguments[++i];
      hasValue = true;
    }
    if (!hasValue) return malformed("flag needs an argument: -" + std::string(name));
    result.server = std::string(value);
  }
  return result;
}

std::string usageText(std::string_view program, std::string_view defaultServer) {
  std::string text = "Usage of " + std::string(program) + ":\n";
  text += "  -server string\n";
  text += "    \tMonitor server origin (default \"" + std::string(defaultServer) + "\")\n";
  return text;
}

}  // namespace vexal::app
