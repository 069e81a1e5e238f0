#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vexal::server::testing {

// A program run as a child in a process group of its own, its output captured, killed with
// its whole group if it outlives its deadline or the object.
class childProcess {
 public:
  // `argv[0]` is looked up on PATH when it holds no slash.
  childProcess(std::vector<std::string> argv, std::vector<std::string> environment,
               std::chrono::seconds deadline) {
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
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    auto args = pointers(argv);
    auto env = pointers(environment);
    if (posix_spawnp(&pid_, argv[0].c_str(), &actions, &attributes, args.data(), env.data()) != 0) {
      pid_ = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    deadline_ = std::chrono::steady_clock::now() + deadline;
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

  // This process's environment without the variables named in `without`.
  static std::vector<std::string> environmentWithout(std::vector<std::string_view> without) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view variable(*entry);
      bool drop = false;
      for (auto name : without) {
        drop = drop || (variable.starts_with(name) && variable.size() > name.size() &&
                        variable[name.size()] == '=');
      }
      if (!drop) environment.emplace_back(variable);
    }
    return environment;
  }

  bool started() const { return pid_ > 0; }

  // Reads standard output until it holds `text`; false when the program ended or time ran out.
  bool waitForOutput(std::string_view text) {
    while (out_text().find(text) == std::string::npos) {
      if (!pump()) return false;
    }
    return true;
  }

  void signal(int number) { kill(pid_, number); }

  // The exit status, or 128 and the signal's number when a signal ended the program; a
  // program still running at its deadline is killed first.
  int finish() {
    while (pump()) {
    }
    if (pid_ <= 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline_) kill(-pid_, SIGKILL);
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    kill(-pid_, SIGKILL);  // whatever the program left behind in its group
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string& out_text() const { return out_text_; }
  const std::string& err_text() const { return err_text_; }

 private:
  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
  }

  // Reads what is there from either pipe; false when both ended or the deadline passed.
  bool pump() {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (out_ < 0 && err_ < 0)) return false;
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
  std::chrono::steady_clock::time_point deadline_;
  std::string out_text_;
  std::string err_text_;
};

}  // namespace vexal::server::testing
