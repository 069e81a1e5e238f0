#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "client/records.h"

// Progress on standard error. On a terminal one live line, rewritten as stages start and
// end and while they run; elsewhere one plain line per finished stage, for logs and pipes.
namespace vexal::cli {

class progressReporter {
 public:
  // `columns`: the terminal's width for a live line, 0 for plain lines.
  progressReporter(std::FILE* stream, int columns);
  ~progressReporter();
  progressReporter(const progressReporter&) = delete;
  progressReporter& operator=(const progressReporter&) = delete;

  // Work in progress, such as "Loading nodes…".
  void step(std::string_view text);
  // One event of node `index` (from 0) of `count`.
  void update(std::size_t index, std::size_t count, std::string_view name,
              const checkUpdate& event);
  // Clears the live line, so that what follows starts on a clean line.
  void finish();

 private:
  void drawLocked();
  // Writes lead, name and tail over the live line, cutting the name first when it is too wide.
  void writeLineLocked(const std::string& lead, const std::string& name, const std::string& tail);
  void tick();

  std::FILE* stream_;
  const int columns_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  // The live line: a step's text, or the running stage of a node.
  std::string step_;
  std::string lead_;  // "node 2 of 3 · "
  std::string name_;
  std::string stage_;
  Clock::time_point started_ = Clock::now();
  bool stageRunning_ = false;
  std::size_t shownWidth_ = 0;
  std::thread ticker_;
};

// "MTR", "TCP" or "Minecraft".
std::string_view stageName(int stage);

// Seconds with one decimal: "8.3 s".
std::string secondsText(Clock::duration elapsed);

}  // namespace vexal::cli
