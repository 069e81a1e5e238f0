/*
 * Shows how far a run has come, as one live line redrawn in place or, when columns is 0, as plain
 * lines. The calling thread reports through step, update and finish; on a terminal a second thread
 * redraws the line so that the elapsed time moves on. Both threads share the text fields and
 * shownWidth_, so they hold mutex_ while touching them, and the methods ending in Locked expect it
 * to be held already.
 */
#include "progress.h"

#include <chrono>

#include "base/text.h"
#include "checks/check_sequence.h"
#include "results.h"

namespace vexal::cli {

namespace {

constexpr auto kTickInterval = std::chrono::milliseconds(200);
constexpr char kRunningLower[] = "running\u2026";
constexpr char kSeparator[] = " \u00b7 ";

}  // namespace

std::string_view stageName(int stage) {
  switch (stage) {
    case 0:
      return "MTR";
    case 1:
      return "TCP";
    default:
      return "Minecraft";
  }
}

std::string secondsText(Clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f s", seconds);
  return buffer;
}

progressReporter::progressReporter(std::FILE* stream, int columns)
    : stream_(stream), columns_(columns) {
  // Started in the body, when all members exist, since the thread uses the mutex and the condition
  // variable at once.
  if (columns_ > 0) ticker_ = std::thread([this] { tick(); });
}

progressReporter::~progressReporter() {
  finish();
  {
    // stopping_ changes under the mutex so that the ticker cannot miss it between its test and its
    // wait. The lock must be released before join, because the ticker needs the mutex to leave its
    // wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void progressReporter::step(std::string_view text) {
  std::lock_guard lock(mutex_);
  step_ = text;
  stageRunning_ = false;
  if (columns_ > 0) {
    drawLocked();
  } else {
    std::fprintf(stream_, "%s\n", step_.c_str());
    std::fflush(stream_);
  }
}

void progressReporter::update(std::size_t index, std::size_t count, std::string_view name,
                              const checkUpdate& event) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  lead_ = "node " + std::to_string(index + 1) + " of " + std::to_string(count) + kSeparator;
  name_ = printableText(name);
  stage_ = stageName(event.stage);
  // kRunning marks the start of a stage and any other summary its end. Plain output stays silent
  // at the start and gets its line when the stage ends.
  if (event.summary == kRunning) {
    stageRunning_ = true;
    started_ = now;
    step_.clear();
    if (columns_ > 0) drawLocked();
    return;
  }
  // A stage that ends without having been reported running (a node that did not resolve)
  // took no time of its own.
  const auto elapsed = stageRunning_ ? now - started_ : Clock::duration::zero();
  stageRunning_ = false;
  started_ = now;
  const std::string finished = kSeparator + stage_ + kSeparator + event.summary;
  if (columns_ > 0) {
    // The finished stage stays in view until the next event: with stageRunning_ false the ticker
    // does not draw over it.
    writeLineLocked(lead_, name_, finished);
    return;
  }
  std::fprintf(stream_, "%s%s%s%s%s\n", lead_.c_str(), name_.c_str(), finished.c_str(), kSeparator,
               secondsText(elapsed).c_str());
  std::fflush(stream_);
}

void progressReporter::finish() {
  std::lock_guard lock(mutex_);
  step_.clear();
  stageRunning_ = false;
  // A shownWidth_ of 0 means that nothing is on the line, so calling finish again writes nothing.
  // Otherwise three empty parts make writeLineLocked cover the old text with spaces.
  if (columns_ > 0 && shownWidth_ > 0) {
    writeLineLocked({}, {}, {});
    std::fputs("\r", stream_);
    std::fflush(stream_);
    shownWidth_ = 0;
  }
}

void progressReporter::drawLocked() {
  if (stageRunning_) {
    writeLineLocked(lead_, name_,
                    kSeparator + stage_ + " " + kRunningLower + kSeparator +
                        secondsText(Clock::now() - started_));
  } else {
    writeLineLocked(step_, {}, {});
  }
}

void progressReporter::writeLineLocked(const std::string& lead, const std::string& name,
                                       const std::string& tail) {
  // One column is kept free: a line that fills the width wraps on some terminals, and "\r"
  // then returns to the wrong line.
  const auto width = static_cast<std::size_t>(columns_ > 1 ? columns_ - 1 : 1);
  // Lengths are in code points. With 80 columns, width is 79; "node 2 of 3 · " takes 14 and " ·
  // MTR running… · 8.3 s" 23, so fixed is 37. A name of up to 42 fits whole, and a longer one is
  // cut to 41 plus the ellipsis.
  const auto fixed = codePointCount(lead) + codePointCount(tail);
  std::string line;
  if (fixed + codePointCount(name) <= width) {
    line = lead + name + tail;
  } else if (fixed + 1 < width) {
    // The node's name gives way first, so that its position, stage and time stay in view.
    line = lead + limitCodePoints(name, width - fixed - 1) + "\u2026" + tail;
  } else {
    line = limitCodePoints(lead + name + tail, width - 1) + "\u2026";
  }
  const auto shown = codePointCount(line);
  // Spaces cover what is left of a longer previous line: 30 over 37 adds 7. shownWidth_ then
  // records the text without this padding, since blanks need no clearing.
  if (shown < shownWidth_) line.append(shownWidth_ - shown, ' ');
  std::fprintf(stream_, "\r%s", line.c_str());
  std::fflush(stream_);
  shownWidth_ = shown;
}

void progressReporter::tick() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // An early or spurious wake-up costs at most one extra redraw, so the wait needs no predicate.
    // stopping_ is read again because the wait gives up the mutex.
    wake_.wait_for(lock, kTickInterval);
    if (!stopping_ && stageRunning_) drawLocked();
  }
}

}  // namespace vexal::cli
