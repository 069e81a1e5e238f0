#include "system/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace vexal {

namespace {

// How long output is still read after the child has exited: a process that it started may
// hold the pipes open, and what it writes that late is not waited for.
constexpr auto kOutputGrace = std::chrono::milliseconds(200);
constexpr std::size_t kReadChunk = 64 * 1024;

std::string errnoText(int error) {
  return std::generic_category().message(error);
}

class fileDescriptor {
 public:
  fileDescriptor() = default;
  explicit fileDescriptor(int fd) : fd_(fd) {}
  fileDescriptor(fileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  fileDescriptor& operator=(fileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~fileDescriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct pipeEnds {
  fileDescriptor read;
  fileDescriptor write;
};

// A close-on-exec pipe whose ends stay clear of 0, 1 and 2, which the child's standard
// streams are moved onto.
Result<pipeEnds> makePipe(int flags = 0) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | flags) != 0) return fail("create pipe: " + errnoText(errno));
  pipeEnds ends{fileDescriptor(fds[0]), fileDescriptor(fds[1])};
  for (auto* end : {&ends.read, &ends.write}) {
    if (end->get() > STDERR_FILENO) continue;
    fileDescriptor moved(::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!moved) return fail("create pipe: " + errnoText(errno));
    *end = std::move(moved);
  }
  return ends;
}

void notify(int fd) {
  const char byte = 1;
  while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

void drain(int fd) {
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

Result<std::string> findProgram(const processCommand& command) {
  const auto& program = command.program;
  if (program.find('/') != std::string::npos) return program;
  std::string_view path;
  for (const auto& entry : command.environment) {
    if (entry.starts_with("PATH=")) {
      path = std::string_view(entry).substr(5);
      break;
    }
  }
  for (std::size_t start = 0; start <= path.size();) {
    auto end = std::min(path.find(':', start), path.size());
    auto directory = path.substr(start, end - start);
    start = end + 1;
    // A relative entry would run whatever lies in the working directory.
    if (!directory.starts_with('/')) continue;
    auto candidate = std::string(directory) + "/" + program;
    if (isExecutableFile(candidate)) return candidate;
  }
  return fail(program + ": executable file not found in PATH", ErrorKind::notFound);
}

std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

class spawnSettings {
 public:
  spawnSettings() {
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_init(&actions);
  }
  ~spawnSettings() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  spawnSettings(const spawnSettings&) = delete;
  spawnSettings& operator=(const spawnSettings&) = delete;

  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
};

Result<pid_t> spawn(const std::string& path, const processCommand& command, int outputFd,
                    int errorFd) {
  spawnSettings settings;
  sigset_t noSignals, allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  auto* attributes = &settings.attributes;
  auto* actions = &settings.actions;
  // A process group of its own, so that a kill reaches whatever the child starts; signals as
  // a freshly started program expects them, whatever the agent blocks or ignores.
  const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  int prepared[] = {
      ::posix_spawnattr_setflags(attributes, flags),
      ::posix_spawnattr_setpgroup(attributes, 0),
      ::posix_spawnattr_setsigmask(attributes, &noSignals),
      ::posix_spawnattr_setsigdefault(attributes, &allSignals),
      ::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
      ::posix_spawn_file_actions_adddup2(actions, outputFd, STDOUT_FILENO),
      ::posix_spawn_file_actions_adddup2(actions, errorFd, STDERR_FILENO),
      command.workingDirectory.empty()
          ? 0
          : ::posix_spawn_file_actions_addchdir_np(actions, command.workingDirectory.c_str()),
      // Descriptors that other threads opened without close-on-exec stay with the agent.
      ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1),
  };
  for (int error : prepared) {
    if (error != 0) return fail("start " + path + ": " + errnoText(error));
  }

  std::vector<std::string> arguments{command.program};
  arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
  auto environment = command.environment;
  auto argv = nullTerminated(arguments);
  auto envp = nullTerminated(environment);
  pid_t pid = 0;
  if (int error = ::posix_spawn(&pid, path.c_str(), actions, attributes, argv.data(), envp.data());
      error != 0) {
    return fail("start " + path + ": " + errnoText(error));
  }
  return pid;
}

// A started child, leader of its own process group. The leader is reaped only at the end, so
// its number cannot be reused while a kill may still be sent to the group.
class childGroup {
 public:
  childGroup(pid_t pid, int wakeFd)
      : pid_(pid), waiter_([this, wakeFd] {
          siginfo_t info{};
          while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
                 errno == EINTR) {
          }
          exited_ = true;
          notify(wakeFd);
        }) {}
  ~childGroup() {
    if (waiter_.joinable()) static_cast<void>(finish());
  }
  childGroup(const childGroup&) = delete;
  childGroup& operator=(const childGroup&) = delete;

  bool exited() const { return exited_; }
  void kill() const { ::kill(-pid_, SIGKILL); }

  // Kills what is left of the group and reaps the leader: its wait status.
  Result<int> finish() {
    kill();
    waiter_.join();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return fail("wait: " + errnoText(errno));
    }
    return status;
  }

 private:
  pid_t pid_;
  std::atomic<bool> exited_{false};
  std::thread waiter_;
};

// Until the child's exit plus the grace, or until the context's deadline when it has one and
// has not ended yet, which is when the deadline must be noticed.
int pollTimeout(const Context& context, std::optional<Clock::time_point> cutoff) {
  auto until = cutoff;
  if (auto deadline = context.deadline(); deadline && !context.done()) {
    until = until ? std::min(*until, *deadline) : *deadline;
  }
  if (!until) return -1;
  auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(remaining, 0, INT_MAX));
}

// Reads both streams until the child has exited and they are closed or the grace is over.
// Returns early only when reading fails.
std::optional<Error> collectOutput(const Context& context, const childGroup& child, int wakeFd,
                                   fileDescriptor& output, fileDescriptor& errors,
                                   processRun& run) {
  struct stream {
    fileDescriptor* fd;
    std::string* text;
    const char* name;
  };
  stream streams[] = {{&output, &run.standardOutput, "standard output"},
                      {&errors, &run.standardError, "standard error"}};
  std::optional<Clock::time_point> cutoff;
  std::string buffer(kReadChunk, '\0');
  while (true) {
    if (child.exited() && !cutoff) cutoff = Clock::now() + kOutputGrace;
    if (cutoff && ((!output && !errors) || Clock::now() >= *cutoff)) return std::nullopt;

    pollfd fds[] = {{wakeFd, POLLIN, 0}, {output.get(), POLLIN, 0}, {errors.get(), POLLIN, 0}};
    int ready = ::poll(fds, 3, pollTimeout(context, cutoff));
    if (ready < 0 && errno != EINTR) return Error("wait for output: " + errnoText(errno));
    if (ready == 0) context.done();  // a passed deadline ends the context when it is looked at
    if (ready <= 0) continue;
    if (fds[0].revents != 0) drain(wakeFd);
    for (std::size_t i = 0; i < 2; ++i) {
      if (fds[i + 1].revents == 0) continue;
      auto count = ::read(streams[i].fd->get(), buffer.data(), buffer.size());
      if (count > 0) {
        streams[i].text->append(buffer, 0, static_cast<std::size_t>(count));
      } else if (count == 0) {
        streams[i].fd->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return Error(std::string("read ") + streams[i].name + ": " + errnoText(errno));
      }
    }
  }
}

std::string signalName(int signal) {
  std::string name = ::strsignal(signal);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

std::optional<Error> statusError(int status, const std::string& standardError) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Error(exitStatusText(static_cast<std::uint32_t>(WEXITSTATUS(status))),
                 ErrorKind::exitStatus, standardError);
  }
  if (WIFSIGNALED(status)) {
    return Error("signal: " + signalName(WTERMSIG(status)), ErrorKind::exitStatus, standardError);
  }
  return Error("wait: unexpected status " + std::to_string(status));
}

}  // namespace

processRun runProcess(const Context& context, const processCommand& command) {
  processRun run;
  if (auto reason = context.err()) {
    run.error = *reason;
    return run;
  }
  auto path = findProgram(command);
  if (!path) {
    run.error = path.error();
    return run;
  }
  auto output = makePipe();
  auto errors = makePipe();
  auto wake = makePipe(O_NONBLOCK);
  for (auto* pipe : {&output, &errors, &wake}) {
    if (!*pipe) {
      run.error = pipe->error();
      return run;
    }
  }
  auto pid = spawn(*path, command, output->write.get(), errors->write.get());
  output->write.reset();
  errors->write.reset();
  if (!pid) {
    run.error = pid.error();
    return run;
  }

  childGroup child(*pid, wake->write.get());
  std::optional<Error> collectError;
  {
    auto kill = context.onDone([&] {
      child.kill();
      notify(wake->write.get());
    });
    collectError = collectOutput(context, child, wake->read.get(), output->read, errors->read, run);
  }
  auto status = child.finish();
  if (collectError) {
    run.error = std::move(collectError);
  } else if (!status) {
    run.error = status.error();
  } else {
    run.error = statusError(*status, run.standardError);
  }
  return run;
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
  }
  return environment;
}

}  // namespace vexal
