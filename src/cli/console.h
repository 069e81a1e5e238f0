#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What differs between consoles: one file per platform (console_posix.cpp,
// console_windows.cpp).
namespace vexal::cli {

// Sets the console up for UTF-8 text, and standard output for bytes written as they are, for
// as long as it lives. On Windows the code page belongs to the console, which the program
// shares with the shell it was started from: the one found is given back at the end, also
// when Ctrl-C ends the program before or after its run.
class consoleSetup {
 public:
  consoleSetup();
  ~consoleSetup();
  consoleSetup(const consoleSetup&) = delete;
  consoleSetup& operator=(const consoleSetup&) = delete;
};

// Whether `stream` is an interactive terminal, and how many columns it shows (0 if unknown).
bool isTerminal(std::FILE* stream);
int terminalColumns(std::FILE* stream);

// Calls `onInterrupt` once for the first SIGINT or SIGTERM (Ctrl-C, Ctrl-Break or closing
// the console on Windows), on a thread of its own; later ones are swallowed, so that the
// program ends through its own clean-up. Create it before any other thread starts: on POSIX
// those threads inherit the blocked signals.
class interruptHandler {
 public:
  explicit interruptHandler(std::function<void()> onInterrupt);
  ~interruptHandler();
  interruptHandler(const interruptHandler&) = delete;
  interruptHandler& operator=(const interruptHandler&) = delete;

  bool interrupted() const;

  struct state;

 private:
  std::unique_ptr<state> state_;
};

}  // namespace vexal::cli
