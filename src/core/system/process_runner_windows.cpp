#include "system/process_runner.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "base/windows_text.h"

namespace vexal {

namespace {

using windows::narrow;
using windows::systemText;
using windows::wide;

// How long output is still read after the child has exited: a process that it started may
// hold the pipes open, and what it writes that late is not waited for.
constexpr auto kOutputGrace = std::chrono::milliseconds(200);
constexpr DWORD kReadChunk = 64 * 1024;
// How long a reader, and a killed child, may take to end before the runner stops waiting for
// them: the system has been asked to end both, so only a system that never answers needs it.
constexpr DWORD kReaderGrace = 2000;
constexpr DWORD kKillGrace = 5000;
// The exit code that a kill leaves to the killed processes.
constexpr UINT kKilledStatus = 1;

class ownedHandle {
 public:
  ownedHandle() = default;
  explicit ownedHandle(HANDLE handle) : handle_(handle) {}
  ownedHandle(ownedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  ownedHandle& operator=(ownedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~ownedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset() {
    if (*this) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Quotes one argument so that CommandLineToArgvW and the C runtime read it back unchanged.
void appendArgument(std::wstring& line, std::wstring_view argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count double only before a quotation mark.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    line += c;
    backslashes = 0;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// "NAME=value\0...\0\0"; an empty list still needs its terminating pair.
std::wstring environmentBlock(const std::vector<std::string>& environment) {
  std::wstring block;
  for (const auto& entry : environment) {
    block += wide(entry);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

bool isFile(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Result<std::wstring> findProgram(const processCommand& command) {
  auto program = wide(command.program);
  if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
  std::wstring_view path;
  std::wstring pathValue;
  for (const auto& entry : command.environment) {
    auto name = entry.substr(0, entry.find('='));
    if (::CompareStringOrdinal(wide(name).c_str(), -1, L"PATH", -1, TRUE) == CSTR_EQUAL) {
      pathValue = wide(entry.substr(std::min(entry.size(), name.size() + 1)));
      break;
    }
  }
  path = pathValue;
  for (std::size_t start = 0; start <= path.size();) {
    auto end = std::min(path.find(L';', start), path.size());
    auto directory = std::wstring(path.substr(start, end - start));
    start = end + 1;
    if (directory.empty()) continue;
    for (const wchar_t* suffix : {L"", L".exe"}) {
      auto candidate = directory + L"\\" + program + suffix;
      if (isFile(candidate)) return candidate;
    }
  }
  return fail(command.program + ": executable file not found in PATH", ErrorKind::notFound);
}

struct pipeEnds {
  ownedHandle read;
  ownedHandle write;  // inheritable
};

Result<pipeEnds> makePipe() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 0)) {
    return fail("create pipe: " + systemText(::GetLastError()));
  }
  pipeEnds ends{ownedHandle(read), ownedHandle(write)};
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  return ends;
}

// Reads a pipe to its end on a thread of its own. What the thread touches lives in a shared
// state, so that a read the system never ends costs a leaked thread, not a hung runner.
class pipeReader {
 public:
  // `done` is set when the pipe has ended.
  pipeReader(ownedHandle pipe, ownedHandle done, const char* name)
      : state_(std::make_shared<state>(std::move(pipe), std::move(done), name)) {
    thread_ = std::thread([state = state_] { state->read(); });
  }
  ~pipeReader() { stop(); }

  HANDLE done() const { return state_->done.get(); }

  // Ends a read that something outside the job keeps open and waits a short while for the
  // thread; then gives what was read, or the error that ended it.
  Result<std::string> stop() {
    if (thread_.joinable()) {
      ::CancelIoEx(state_->pipe.get(), nullptr);
      if (::WaitForSingleObject(state_->done.get(), kReaderGrace) != WAIT_OBJECT_0) {
        thread_.detach();
        return fail(std::string("read ") + state_->name + ": the read did not end when cancelled");
      }
      thread_.join();
    }
    if (state_->error) return fail(*state_->error);
    return std::move(state_->text);
  }

 private:
  struct state {
    state(ownedHandle pipe, ownedHandle done, const char* name)
        : pipe(std::move(pipe)), done(std::move(done)), name(name) {}

    void read() {
      std::string buffer(kReadChunk, '\0');
      while (true) {
        DWORD count = 0;
        if (!::ReadFile(pipe.get(), buffer.data(), kReadChunk, &count, nullptr)) {
          // Read only after a failed read: a successful one leaves the last error as it was.
          DWORD failure = ::GetLastError();
          if (failure != ERROR_BROKEN_PIPE && failure != ERROR_OPERATION_ABORTED) {
            error = Error(std::string("read ") + name + ": " + systemText(failure));
          }
          break;
        }
        // A pipe can deliver a zero-byte message; only a broken pipe is the end.
        text.append(buffer, 0, count);
      }
      ::SetEvent(done.get());
    }

    ownedHandle pipe;
    ownedHandle done;
    const char* name;
    std::string text;
    std::optional<Error> error;
  };

  std::shared_ptr<state> state_;
  std::thread thread_;
};

Result<ownedHandle> manualResetEvent() {
  ownedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return fail("create event: " + systemText(::GetLastError()));
  return event;
}

std::optional<ULONGLONG> creationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The started child and everything it starts. A job object holds them all when it could be
// created, configured and joined; without one, a kill terminates the child itself and then
// its descendants, as far as the system's list of processes still shows them.
class childTree {
 public:
  childTree(ownedHandle process, DWORD id, ownedHandle job)
      : process_(std::move(process)), id_(id), job_(std::move(job)) {}

  HANDLE process() const { return process_.get(); }

  void kill() const {
    if (job_ && ::TerminateJobObject(job_.get(), kKilledStatus)) return;
    ::TerminateProcess(process_.get(), kKilledStatus);
    killDescendants();
  }

 private:
  // A process id can be reused once its process is gone, so only processes created after
  // the child count as its descendants.
  void killDescendants() const {
    auto bornAfter = creationTime(process_.get());
    if (!bornAfter) return;
    ownedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return;
    std::vector<std::pair<DWORD, DWORD>> parentOf;  // {process, parent}
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
      parentOf.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
    }
    std::deque<DWORD> parents{id_};
    std::vector<DWORD> seen{id_};
    while (!parents.empty()) {
      DWORD parent = parents.front();
      parents.pop_front();
      for (auto [process, itsParent] : parentOf) {
        if (itsParent != parent || std::ranges::find(seen, process) != seen.end()) continue;
        seen.push_back(process);
        ownedHandle handle(
            ::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process));
        auto born = handle ? creationTime(handle.get()) : std::nullopt;
        if (!born || *born < *bornAfter) continue;
        ::TerminateProcess(handle.get(), kKilledStatus);
        parents.push_back(process);
      }
    }
  }

  ownedHandle process_;
  DWORD id_;
  ownedHandle job_;  // none when the job could not be set up
};

// A job that kills its processes when its last handle closes, or none when the system
// refuses one; the runner then kills without it.
ownedHandle killingJob() {
  ownedHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    job.reset();
  }
  return job;
}

DWORD timeoutUntil(const Context& context, std::optional<Clock::time_point> cutoff) {
  auto until = cutoff;
  if (auto deadline = context.deadline(); deadline && !context.done()) {
    until = until ? std::min(*until, *deadline) : *deadline;
  }
  if (!until) return INFINITE;
  auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(remaining, 0, INFINITE - 1));
}

}  // namespace

processRun runProcess(const Context& context, const processCommand& command) {
  processRun run;
  auto failed = [&](Error error) {
    run.error = std::move(error);
    return run;
  };
  if (auto reason = context.err()) return failed(*reason);
  auto program = findProgram(command);
  if (!program) return failed(program.error());
  auto output = makePipe();
  if (!output) return failed(output.error());
  auto errors = makePipe();
  if (!errors) return failed(errors.error());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  ownedHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr));
  if (!input) return failed(Error("open NUL: " + systemText(::GetLastError())));
  // Made before the child exists, so that waiting for it cannot fail for want of them.
  auto ended = manualResetEvent();
  auto outputDone = manualResetEvent();
  auto errorsDone = manualResetEvent();
  for (auto* event : {&ended, &outputDone, &errorsDone}) {
    if (!*event) return failed(event->error());
  }

  // The child inherits its three standard handles and nothing else.
  HANDLE inherited[] = {input.get(), output->write.get(), errors->write.get()};
  SIZE_T listSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  auto listBuffer = std::make_unique<char[]>(listSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer.get());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &listSize)) {
    return failed(Error("start " + command.program + ": " + systemText(::GetLastError())));
  }
  std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>,
                  decltype(&::DeleteProcThreadAttributeList)>
      attributesInUse(attributes, ::DeleteProcThreadAttributeList);
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    return failed(Error("start " + command.program + ": " + systemText(::GetLastError())));
  }
  // WinMTR is a console program: it gets a console of its own (the agent has none to share),
  // and that console's window is created hidden.
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output->write.get();
  startup.StartupInfo.hStdError = errors->write.get();
  startup.lpAttributeList = attributes;

  std::wstring commandLine;
  appendArgument(commandLine, *program);
  for (const auto& argument : command.arguments) appendArgument(commandLine, wide(argument));
  auto environment = environmentBlock(command.environment);
  auto directory = wide(command.workingDirectory);

  // Started suspended, so that it is in the job before it can start anything of its own.
  ownedHandle job = killingJob();
  PROCESS_INFORMATION started{};
  const DWORD flags = CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                      EXTENDED_STARTUPINFO_PRESENT;
  BOOL created = ::CreateProcessW(
      program->c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, environment.data(),
      directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &started);
  DWORD startError = ::GetLastError();
  attributesInUse.reset();
  if (!created) return failed(Error("start " + command.program + ": " + systemText(startError)));
  ownedHandle thread(started.hThread);
  if (job && !::AssignProcessToJobObject(job.get(), started.hProcess)) job.reset();
  childTree child(ownedHandle(started.hProcess), started.dwProcessId, std::move(job));
  output->write.reset();
  errors->write.reset();
  input.reset();
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    DWORD error = ::GetLastError();
    child.kill();
    ::WaitForSingleObject(child.process(), kKillGrace);
    return failed(Error("start " + command.program + ": " + systemText(error)));
  }

  pipeReader outputReader(std::move(output->read), std::move(*outputDone), "standard output");
  pipeReader errorReader(std::move(errors->read), std::move(*errorsDone), "standard error");
  std::optional<Error> waitError;
  {
    auto kill = context.onDone([&] { ::SetEvent(ended->get()); });
    HANDLE waits[] = {child.process(), ended->get()};
    while (true) {
      DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, timeoutUntil(context, std::nullopt));
      if (woken == WAIT_OBJECT_0) break;
      if (woken == WAIT_TIMEOUT) {
        context.done();  // a passed deadline ends the context when it is looked at
      } else if (woken == WAIT_OBJECT_0 + 1) {
        child.kill();
        if (::WaitForSingleObject(child.process(), kKillGrace) != WAIT_OBJECT_0) {
          waitError = Error("wait: " + command.program + " did not end when it was killed");
        }
        break;
      } else {
        // Waiting again would fail again at once: end the child and give up on it.
        waitError = Error("wait: " + systemText(::GetLastError()));
        child.kill();
        break;
      }
    }
  }
  HANDLE readersDone[] = {outputReader.done(), errorReader.done()};
  ::WaitForMultipleObjects(2, readersDone, TRUE, static_cast<DWORD>(kOutputGrace.count()));
  child.kill();  // whatever it started and left holding the pipes
  auto standardOutput = outputReader.stop();
  auto standardError = errorReader.stop();
  if (waitError) return failed(*waitError);
  if (!standardOutput) return failed(standardOutput.error());
  if (!standardError) return failed(standardError.error());
  run.standardOutput = std::move(*standardOutput);
  run.standardError = std::move(*standardError);

  DWORD status = 0;
  if (!::GetExitCodeProcess(child.process(), &status)) {
    return failed(Error("wait: " + systemText(::GetLastError())));
  }
  if (status != 0) {
    return failed(Error(exitStatusText(status), ErrorKind::exitStatus, run.standardError));
  }
  return run;
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> environment;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return environment;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    environment.push_back(narrow(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return environment;
}

}  // namespace vexal
