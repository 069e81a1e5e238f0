#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace vexal::testing {

// A program run as a child in a process group of its own, with its own environment and
// working directory, its standard output and standard error collected. Whatever is left of
// its group is killed when it ends and when the object goes.
class childProcess {
 public:
  struct options {
    // The program first; looked up on PATH when it holds no slash.
    std::vector<std::string> arguments;
    // Added to this process's environment, replacing entries of the same name.
    std::vector<std::pair<std::string, std::string>> environment = {};
    // Names of variables left out of the child's environment.
    std::vector<std::string> removed = {};
    std::string workingDirectory = {};
  };

  explicit childProcess(const options& run) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view text(*entry);
      const auto name = text.substr(0, text.find('='));
      bool keep = true;
      for (const auto& removed : run.removed) keep = keep && name != removed;
      for (const auto& [added, value] : run.environment) keep = keep && name != added;
      if (keep) environment.emplace_back(text);
    }
    for (const auto& [name, value] : run.environment) environment.push_back(name + "=" + value);

    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
      close(outPipe[0]);
      close(outPipe[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    if (!run.workingDirectory.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, run.workingDirectory.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    auto arguments = run.arguments;
    auto args = pointers(arguments);
    auto env = pointers(environment);
    if (posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), env.data()) != 0) {
      pid_ = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
  }

  ~childProcess() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int number) const { kill(pid_, number); }

  // Reads until standard output holds `text`; false when the program closed its output or
  // `within` passed.
  bool waitForOutput(std::string_view text, std::chrono::seconds within) {
    return waitForOutput(text, 0, within);
  }
  // The same for `text` after the first `from` bytes of standard output.
  bool waitForOutput(std::string_view text, std::size_t from, std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (out_text_.find(text, from) == std::string::npos) {
      if (!pump(deadline)) return false;
    }
    return true;
  }

  // Reads both streams to their end and gives the exit status, 128 and the signal's number
  // for a program that a signal ended, or nothing when `within` passed first.
  std::optional<int> finish(std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (out_ >= 0 || err_ >= 0) {
      if (!pump(deadline)) return std::nullopt;
    }
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    kill(-pid_, SIGKILL);  // whatever the program left behind in its group
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

 private:
  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
  }

  // Reads what is there from either pipe; false when both ended or the deadline passed.
  bool pump(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (out_ < 0 && err_ < 0)) return false;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) return false;
    readFrom(fds[0], out_, out_text_);
    readFrom(fds[1], err_, err_text_);
    return true;
  }

  static void readFrom(const pollfd& fd, int& descriptor, std::string& text) {
    if (descriptor < 0 || fd.revents == 0) return;
    char buffer[4096];
    const ssize_t n = read(descriptor, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else {
      close(descriptor);
      descriptor = -1;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
  std::string err_text_;
};

}  // namespace vexal::testing
