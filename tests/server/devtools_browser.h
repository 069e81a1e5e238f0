#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "json_member.h"
#include "scratch_directory.h"

extern char** environ;

namespace vexal::server::testing {

// Headless Chromium driven through its DevTools protocol on a pair of pipes (descriptors 3
// and 4 of the browser, --remote-debugging-pipe): a page laid out at a chosen width, its
// size measured, its picture taken, and every console entry it caused collected, without a
// script in the page. Every read has the deadline it was given; the browser's whole process
// group is killed when the object goes.
class devtoolsBrowser {
 public:
  using clock = std::chrono::steady_clock;

  explicit devtoolsBrowser(std::chrono::seconds budget) : deadline_(clock::now() + budget) {
    int commands[2], replies[2];
    if (pipe2(commands, O_CLOEXEC) != 0) return;
    if (pipe2(replies, O_CLOEXEC) != 0) {
      close(commands[0]);
      close(commands[1]);
      return;
    }
    const auto log = (home_.path() / "chromium.log").string();
    std::vector<std::string> arguments{
        "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
        "--no-first-run", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--no-proxy-server", "--hide-scrollbars",
        // Its resolver answers no name at all: only the literal loopback address is reached.
        "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
        "--user-data-dir=" + (home_.path() / "profile").string(), "--enable-logging=stderr",
        "--v=0", "--remote-debugging-pipe", "about:blank"};
    std::vector<std::string> environment{"HOME=" + home_.path().string()};
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view text(*entry);
      if (!text.starts_with("HOME=") && !text.starts_with("XDG_CONFIG_HOME=") &&
          !text.starts_with("XDG_CACHE_HOME=")) {
        environment.emplace_back(text);
      }
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
    posix_spawn_file_actions_adddup2(&actions, replies[1], 4);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    auto args = pointers(arguments);
    auto env = pointers(environment);
    if (posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), env.data()) != 0) {
      pid_ = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(commands[0]);
    close(replies[1]);
    commands_ = commands[1];
    replies_ = replies[0];
    fcntl(commands_, F_SETFL, O_NONBLOCK);
    fcntl(replies_, F_SETFL, O_NONBLOCK);
  }

  ~devtoolsBrowser() {
    if (commands_ >= 0) close(commands_);
    if (replies_ >= 0) close(replies_);
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  devtoolsBrowser(const devtoolsBrowser&) = delete;
  devtoolsBrowser& operator=(const devtoolsBrowser&) = delete;

  bool started() const { return pid_ > 0; }
  // What the browser wrote on standard error: its own messages and the console's.
  std::string log() const { return vexal::testing::readFile(home_.path() / "chromium.log"); }
  // Every console entry, script exception and policy report of the pages, one a line.
  const std::string& console() const { return console_; }

  // Opens a tab of its own; false when the browser did not answer in time.
  bool openTab() {
    const auto target = call("Target.createTarget", R"({"url":"about:blank"})");
    const auto* id = target ? memberNamed(*target, "targetId") : nullptr;
    if (!id) return false;
    std::string params = R"({"flatten":true,"targetId":)";
    json::appendQuoted(params, id->text);
    const auto attached = call("Target.attachToTarget", params + "}");
    const auto* session = attached ? memberNamed(*attached, "sessionId") : nullptr;
    if (!session) return false;
    session_ = session->text;
    return call("Page.enable", "{}", session_) && call("Runtime.enable", "{}", session_) &&
           call("Log.enable", "{}", session_);
  }

  struct layout {
    double width = 0;  // of the whole content, in CSS pixels
    double height = 0;
  };

  // Lays `url` out in a viewport `width` CSS pixels wide, as a phone does below 600, in the
  // light or dark colour scheme, and gives the size of its content once it has loaded.
  std::optional<layout> load(const std::string& url, int width, bool dark) {
    const bool phone = width < 600;
    if (!call("Emulation.setDeviceMetricsOverride",
              "{\"width\":" + std::to_string(width) + ",\"height\":" + (phone ? "780" : "900") +
                  ",\"deviceScaleFactor\":1,\"mobile\":" + (phone ? "true" : "false") + "}",
              session_) ||
        !call("Emulation.setEmulatedMedia",
              std::string(R"({"features":[{"name":"prefers-color-scheme","value":")") +
                  (dark ? "dark" : "light") + "\"}]}",
              session_)) {
      return std::nullopt;
    }
    std::string params = R"({"url":)";
    json::appendQuoted(params, url);
    loaded_ = false;
    if (!call("Page.navigate", params + "}", session_)) return std::nullopt;
    while (!loaded_) {
      if (!pump()) return std::nullopt;
    }
    const auto metrics = call("Page.getLayoutMetrics", "{}", session_);
    const auto* size = metrics ? memberNamed(*metrics, "cssContentSize") : nullptr;
    if (!size) return std::nullopt;
    return layout{numberOf(*size, "width"), numberOf(*size, "height")};
  }

  // A PNG of the whole page as laid out, `size` as load() gave it.
  std::optional<std::string> screenshot(const layout& size) {
    const auto shot = call("Page.captureScreenshot",
                           R"({"format":"png","captureBeyondViewport":true,"clip":{"x":0,"y":0,)"
                           R"("width":)" +
                               std::to_string(size.width) +
                               ",\"height\":" + std::to_string(size.height) + ",\"scale\":1}}",
                           session_);
    const auto* data = shot ? memberNamed(*shot, "data") : nullptr;
    if (!data) return std::nullopt;
    return base64Decoded(data->text);
  }

 private:
  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
  }

  static double numberOf(const json::Value& object, std::string_view name) {
    const auto* value = memberNamed(object, name);
    if (!value || value->kind != json::Kind::number) return -1;
    return json::numberValue(value->text).value_or(-1);
  }

  static std::string base64Decoded(std::string_view text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
      int value = -1;
      if (c >= 'A' && c <= 'Z') value = c - 'A';
      if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
      if (c >= '0' && c <= '9') value = c - '0' + 52;
      if (c == '+') value = 62;
      if (c == '/') value = 63;
      if (value < 0) continue;
      buffer = (buffer << 6) | static_cast<unsigned>(value);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out += static_cast<char>((buffer >> bits) & 0xff);
      }
    }
    return out;
  }

  // Sends a command and waits for its answer, taking in the events that come before it.
  std::optional<json::Value> call(std::string_view method, const std::string& params,
                                  const std::string& session = {}) {
    const int id = ++lastID_;
    std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":";
    json::appendQuoted(message, method);
    message += ",\"params\":" + params;
    if (!session.empty()) {
      message += ",\"sessionId\":";
      json::appendQuoted(message, session);
    }
    message += "}";
    message += '\0';
    if (!send(message)) return std::nullopt;
    for (;;) {
      for (auto it = answers_.begin(); it != answers_.end(); ++it) {
        if (it->first != id) continue;
        auto answer = std::move(it->second);
        answers_.erase(it);
        const auto* result = memberNamed(answer, "result");
        if (!result) {
          console_ += "devtools: " + std::string(method) + " failed\n";
          return std::nullopt;
        }
        return *result;
      }
      if (!pump()) return std::nullopt;
    }
  }

  bool send(std::string_view message) {
    while (!message.empty()) {
      if (!wait(commands_, POLLOUT)) return false;
      const auto n = write(commands_, message.data(), message.size());
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return false;
      }
      message.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  bool wait(int descriptor, short events) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{descriptor, events, 0};
    return poll(&fd, 1, static_cast<int>(left.count())) > 0;
  }

  // Reads what has come and takes in each whole message; false at the deadline or when the
  // browser went away.
  bool pump() {
    if (!wait(replies_, POLLIN)) return false;
    char chunk[65536];
    const auto n = read(replies_, chunk, sizeof chunk);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    incoming_.append(chunk, static_cast<std::size_t>(n));
    for (auto end = incoming_.find('\0'); end != std::string::npos; end = incoming_.find('\0')) {
      auto message = json::parse(std::string_view(incoming_).substr(0, end));
      incoming_.erase(0, end + 1);
      if (message) take(std::move(*message));
    }
    return true;
  }

  void take(json::Value message) {
    if (const auto* id = memberNamed(message, "id")) {
      answers_.emplace_back(static_cast<int>(json::numberValue(id->text).value_or(0)),
                            std::move(message));
      return;
    }
    const auto* method = memberNamed(message, "method");
    const auto* params = memberNamed(message, "params");
    if (!method || !params) return;
    if (method->text == "Page.loadEventFired") loaded_ = true;
    if (method->text == "Log.entryAdded" || method->text == "Runtime.consoleAPICalled" ||
        method->text == "Runtime.exceptionThrown") {
      json::Writer writer;
      json::writeValue(writer, *params);
      console_ += method->text + ": " + std::move(writer).finish().value_or("") + "\n";
    }
  }

  vexal::testing::scratchDirectory home_;
  clock::time_point deadline_;
  pid_t pid_ = -1;
  int commands_ = -1;
  int replies_ = -1;
  int lastID_ = 0;
  std::string incoming_;
  std::vector<std::pair<int, json::Value>> answers_;
  std::string session_;
  std::string console_;
  bool loaded_ = false;
};

}  // namespace vexal::server::testing
