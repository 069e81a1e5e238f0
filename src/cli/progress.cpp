#include "progress.h"

#include <chrono>

#include "results.h"
#include "text.h"

namespace vexal::cli {

namespace {

constexpr auto kTickInterval = std::chrono::milliseconds(200);
constexpr char kRunning[] = "Running\u2026";
constexpr char kSeparator[] = " \u00b7 ";

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(decodeUTF8(text).length);
    ++count;
  }
  return count;
}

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

std::string nodeLabel(std::size_t index, std::size_t count, std::string_view name) {
  return "node " + std::to_string(index + 1) + " of " + std::to_string(count) + kSeparator +
         printableText(name);
}

std::string secondsText(Clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f s", seconds);
  return buffer;
}

progressReporter::progressReporter(std::FILE* stream, int columns)
    : stream_(stream), columns_(columns) {
  if (columns_ > 0) ticker_ = std::thread([this] { tick(); });
}

progressReporter::~progressReporter() {
  finish();
  {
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
  node_ = nodeLabel(index, count, name);
  stage_ = stageName(event.stage);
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
  if (columns_ > 0) {
    step_ = node_ + kSeparator + stage_ + kSeparator + event.summary;
    drawLocked();
    return;
  }
  std::fprintf(stream_, "%s%s%s%s%s%s%s\n", node_.c_str(), kSeparator, stage_.c_str(),
               kSeparator, event.summary.c_str(), kSeparator, secondsText(elapsed).c_str());
  std::fflush(stream_);
}

void progressReporter::finish() {
  std::lock_guard lock(mutex_);
  step_.clear();
  stageRunning_ = false;
  if (columns_ > 0 && shownWidth_ > 0) {
    writeLineLocked({});
    std::fputs("\r", stream_);
    std::fflush(stream_);
    shownWidth_ = 0;
  }
}

void progressReporter::drawLocked() {
  std::string line = step_;
  if (stageRunning_) {
    line = node_ + kSeparator + stage_ + " " + kRunning + kSeparator +
           secondsText(Clock::now() - started_);
  }
  writeLineLocked(line);
}

void progressReporter::writeLineLocked(const std::string& text) {
  // One column is kept free: a line that fills the width wraps on some terminals, and "\r"
  // then returns to the wrong line.
  const auto width = static_cast<std::size_t>(columns_ > 1 ? columns_ - 1 : 1);
  std::string line = codePointCount(text) > width ? limitCodePoints(text, width - 1) + "\u2026"
                                                  : text;
  const auto shown = codePointCount(line);
  if (shown < shownWidth_) line.append(shownWidth_ - shown, ' ');
  std::fprintf(stream_, "\r%s", line.c_str());
  std::fflush(stream_);
  shownWidth_ = shown;
}

void progressReporter::tick() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, kTickInterval);
    if (!stopping_ && stageRunning_) drawLocked();
  }
}

}  // namespace vexal::cli
