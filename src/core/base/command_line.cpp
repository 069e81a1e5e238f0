/*
 * Parses program arguments against a table of declared options and writes the usage text for such
 * a table. parseCommandLine first gives every option its default, then walks the arguments and
 * overwrites those values. The first help request or fault ends parsing at once with a fresh
 * result, so `values` is filled only when the outcome is run.
 */
#include "base/command_line.h"

#include <algorithm>

namespace vexal {

namespace {

// value() returns a reference, so its answer for an undeclared name must outlive the call.
const std::string kEmpty;

commandLine malformed(std::string message) {
  commandLine result;
  result.outcome = commandLine::Outcome::malformed;
  result.message = std::move(message);
  return result;
}

// Exactly these spellings count; anything else, also the empty text of "-name=", gives no value,
// and the caller refuses it.
std::optional<bool> switchValue(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" ||
      text == "False") {
    return false;
  }
  return std::nullopt;
}

}  // namespace

const std::string& commandLine::value(std::string_view name) const {
  for (const auto& [option, text] : values) {
    if (option == name) return text;
  }
  return kEmpty;
}

// The parser stores a switch as "true" or "false" whatever spelling was given, so one comparison
// is enough.
bool commandLine::isSet(std::string_view name) const {
  return value(name) == "true";
}

bool commandLine::wasGiven(std::string_view name) const {
  return std::find(given.begin(), given.end(), name) != given.end();
}

commandLine parseCommandLine(std::span<const std::string> arguments,
                             std::span<const commandOption> options) {
  commandLine result;
  for (const auto& option : options) {
    result.values.emplace_back(option.name, option.isSwitch ? "false" : option.defaultValue);
  }
  std::size_t i = 0;
  for (; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    // An empty argument or a lone "-" is an ordinary argument: it ends the options and stays in
    // `rest`.
    if (argument.size() < 2 || argument[0] != '-') break;
    std::size_t dashes = 1;
    if (argument[1] == '-') {
      if (argument.size() == 2) {
        ++i;
        break;
      }
      dashes = 2;
    }
    std::string_view name = argument.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return malformed("bad flag syntax: " + std::string(argument));
    }
    std::string_view value;
    bool hasValue = false;
    // Only the first "=" splits: "-server=a=b" gives the value "a=b".
    if (auto equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      hasValue = true;
    }
    const auto declared = std::find_if(options.begin(), options.end(),
                                       [&](const commandOption& o) { return o.name == name; });
    if (declared == options.end()) {
      // Help is built in only as long as no declared option bears the name.
      if (name == "h" || name == "help") {
        commandLine help;
        help.outcome = commandLine::Outcome::help;
        return help;
      }
      return malformed("flag provided but not defined: -" + std::string(name));
    }
    std::string text;
    if (declared->isSwitch) {
      // A switch does not take the next argument: after a switch, a separate word "false" ends the
      // options and lands in `rest`.
      const auto on = hasValue ? switchValue(value) : std::optional<bool>(true);
      if (!on) {
        return malformed("invalid boolean value \"" + std::string(value) + "\" for -" +
                         std::string(name) + ": parse error");
      }
      text = *on ? "true" : "false";
    } else {
      // The next argument is taken whatever it looks like, even with a leading dash.
      if (!hasValue && i + 1 < arguments.size()) {
        value = arguments[++i];
        hasValue = true;
      }
      if (!hasValue) return malformed("flag needs an argument: -" + std::string(name));
      text = std::string(value);
    }
    // Every declared option got an entry at the start, so this search finds one.
    const auto slot = std::find_if(result.values.begin(), result.values.end(),
                                   [&](const auto& entry) { return entry.first == name; });
    slot->second = std::move(text);
    if (!result.wasGiven(name)) result.given.emplace_back(name);
  }
  result.rest.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
  return result;
}

std::string usageText(std::string_view program, std::span<const commandOption> options) {
  // Pointers are sorted, so the caller's options are neither copied nor reordered.
  std::vector<const commandOption*> sorted;
  for (const auto& option : options) sorted.push_back(&option);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return a->name < b->name; });

  std::string text = "Usage of " + std::string(program) + ":\n";
  for (const auto* option : sorted) {
    text += "  -" + option->name;
    if (!option->isSwitch) text += " " + option->valueName;
    text += "\n    \t" + option->help;
    if (!option->isSwitch && !option->defaultValue.empty()) {
      text += " (default \"" + option->defaultValue + "\")";
    }
    text += "\n";
  }
  return text;
}

commandOption serverOption(std::string_view defaultOrigin) {
  return {.name = "server",
          .help = "Monitor server origin",
          .defaultValue = std::string(defaultOrigin)};
}

// Without a default, value() is empty when the option was not given, and the usage text shows no
// default of its own.
commandOption languageOption() {
  return {.name = "lang",
          .help = "Language of the window: en, de, es, fr, pl, pt-BR or ru (default: the system's)",
          .valueName = "code"};
}

}  // namespace vexal
