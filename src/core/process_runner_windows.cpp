/*
 * Runs one child process on Windows and collects its exit status and both output streams.
 * runProcess resolves the program, prepares pipes, command line and environment block, starts the
 * child suspended, puts it in a job object and then resumes it. Two pipeReader threads drain the
 * pipes while the calling thread waits for the child to exit or the context to end, the latter
 * terminating the job. The order at the end matters: the job is terminated so that leftover
 * processes let go of the pipes, and both readers are stopped before the texts they fill are
 * looked at.
 */
#include "process_runner.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cwchar>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace vexal {

namespace {

// How long output is still read after the child has exited: a process that it started may
// hold the pipes open, and what it writes that late is not waited for.
constexpr auto kOutputGrace = std::chrono::milliseconds(200);
// Bounds a single read, not the output: the reader appends one chunk after another.
constexpr DWORD kReadChunk = 64 * 1024;
// The exit code that a killed job leaves to its processes.
constexpr UINT kKilledStatus = 1;

std::string systemText(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

// The first call measures and the second fills. The length is passed explicitly, so the view needs
// no terminator and none is counted. Empty text returns early because the conversion call treats a
// length of zero as an error.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

// Sole owner of a kernel handle; it moves but does not copy. Both null and INVALID_HANDLE_VALUE
// count as empty, because CreateFileW reports failure with the latter and the other creating calls
// used here with null.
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
  // May be called repeatedly; runProcess uses it to close its pipe ends before the owner goes out
  // of scope.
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
  // An empty argument must take the quoted path, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    // A run of backslashes is held back until the next character shows how to write it: before a
    // quotation mark, one backslash becomes three (1 * 2 + 1), the last of which escapes the mark.
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count double only before a quotation mark.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    line += c;
    backslashes = 0;
  }
  // Trailing backslashes stand before the closing quotation mark, so they are doubled too; a
  // single one would escape that mark and join the next argument on.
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

// A name with a separator or drive colon is returned unchecked, leaving a missing file to
// CreateProcessW. A bare name is searched for in the PATH of the command's own environment, not in
// that of this process.
Result<std::wstring> findProgram(const processCommand& command) {
  auto program = wide(command.program);
  if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
  std::wstring_view path;
  std::wstring pathValue;
  for (const auto& entry : command.environment) {
    auto name = entry.substr(0, entry.find('='));
    if (::CompareStringOrdinal(wide(name).c_str(), -1, L"PATH", -1, TRUE) == CSTR_EQUAL) {
      // For an entry without '=', the name is the whole entry and size + 1 would lie past its end;
      // the clamp then gives an empty value.
      pathValue = wide(entry.substr(std::min(entry.size(), name.size() + 1)));
      break;
    }
  }
  path = pathValue;
  // With "C:\a;C:\b" (size 9), start goes 0, 5, 10 and the loop ends.
  for (std::size_t start = 0; start <= path.size();) {
    auto end = std::min(path.find(L';', start), path.size());
    auto directory = std::wstring(path.substr(start, end - start));
    start = end + 1;
    // An empty entry would otherwise make the candidate a path at the root of the current drive.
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

// Both ends are created inheritable, then inheritance is taken back from the read end, which stays
// with this process.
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

// Reads a pipe to its end on a thread of its own.
class pipeReader {
 public:
  // The thread appends to `text` without a lock, so `text` must outlive the reader and may be read
  // only after stop().
  pipeReader(ownedHandle pipe, std::string& text, const char* name)
      : pipe_(std::move(pipe)),
        done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        thread_([this, &text, name] {
          std::string buffer(kReadChunk, '\0');
          DWORD count = 0;
          while (::ReadFile(pipe_.get(), buffer.data(), kReadChunk, &count, nullptr) && count > 0) {
            text.append(buffer, 0, count);
          }
          DWORD error = ::GetLastError();
          // A broken pipe is the normal end, reached once every write end is closed, and an
          // aborted read comes from stop(); neither is an error.
          if (error != ERROR_BROKEN_PIPE && error != ERROR_OPERATION_ABORTED && error != 0) {
            error_ = Error(std::string("read ") + name + ": " + systemText(error));
          }
          ::SetEvent(done_.get());
        }) {}
  ~pipeReader() { stop(); }

  // A manual-reset event, set when the thread has finished reading; unlike a join, it can be
  // waited for with a time limit.
  HANDLE done() const { return done_.get(); }
  // Ends a read that something outside the job keeps open, and waits for the thread.
  std::optional<Error> stop() {
    // The check lets the destructor call this again after an explicit stop. The join also makes
    // error_ readable without a lock.
    if (thread_.joinable()) {
      ::CancelIoEx(pipe_.get(), nullptr);
      thread_.join();
    }
    return error_;
  }

 private:
  ownedHandle pipe_;
  ownedHandle done_;
  std::optional<Error> error_;
  // Declared last so that the pipe, the event and the error exist before the thread starts to use
  // them.
  std::thread thread_;
};

// The wait in milliseconds until the earlier of the cutoff and the context's deadline. Once the
// context is done its deadline is left out; a passed one would give 0 each time and make the wait
// for a killed child spin.
DWORD timeoutUntil(const Context& context, std::optional<Clock::time_point> cutoff) {
  auto until = cutoff;
  if (auto deadline = context.deadline(); deadline && !context.done()) {
    until = until ? std::min(*until, *deadline) : *deadline;
  }
  if (!until) return INFINITE;
  // Rounded up, so that 0.4 ms left waits 1 ms instead of waking before the deadline. The clamp
  // turns a passed time into 0 and keeps a long one below INFINITE, which means no limit.
  auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(remaining, 0, INFINITE - 1));
}

}  // namespace

// Failures are returned in run.error, next to whatever output had been read by then.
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
  // Standard input is NUL, so a child that reads it gets end of file at once. The handle must be
  // inheritable to be passed on.
  ownedHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr));
  if (!input) return failed(Error("open NUL: " + systemText(::GetLastError())));

  // The child inherits its three standard handles and nothing else.
  HANDLE inherited[] = {input.get(), output->write.get(), errors->write.get()};
  // The first call is expected to fail; it only reports the size the list needs.
  SIZE_T listSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  auto listBuffer = std::make_unique<char[]>(listSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer.get());
  // The list keeps a pointer to `inherited` rather than a copy, so the array must live until the
  // process has been created.
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &listSize) ||
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    return failed(Error("start " + command.program + ": " + systemText(::GetLastError())));
  }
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
  ownedHandle job(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Closing the last job handle kills what is still in the job, which covers the early returns
  // below as well.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  PROCESS_INFORMATION started{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                      EXTENDED_STARTUPINFO_PRESENT;
  BOOL created = ::CreateProcessW(
      program->c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, environment.data(),
      directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &started);
  // Fetched before the next call can overwrite it.
  DWORD startError = ::GetLastError();
  ::DeleteProcThreadAttributeList(attributes);
  if (!created) return failed(Error("start " + command.program + ": " + systemText(startError)));
  ownedHandle process(started.hProcess);
  ownedHandle thread(started.hThread);
  ::AssignProcessToJobObject(job.get(), process.get());
  ::ResumeThread(thread.get());
  // The child has its own copies now. If these write ends stayed open, the readers would never see
  // the end of the pipes.
  output->write.reset();
  errors->write.reset();
  input.reset();

  // Both pipes are drained while the child runs; one that filled up would block the child and the
  // wait below would not end.
  pipeReader outputReader(std::move(output->read), run.standardOutput, "standard output");
  pipeReader errorReader(std::move(errors->read), run.standardError, "standard error");
  ownedHandle ended(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  {
    // The callback only sets an event; the job is terminated on the waiting thread.
    auto kill = context.onDone([&] { ::SetEvent(ended.get()); });
    HANDLE waits[] = {process.get(), ended.get()};
    while (true) {
      DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, timeoutUntil(context, std::nullopt));
      // If both handles are signalled, the lower index is reported, so an exit wins over a kill.
      if (woken == WAIT_OBJECT_0) break;
      if (woken == WAIT_TIMEOUT) context.done();  // a passed deadline ends the context
      // After the kill the loop goes round again to wait for the exit itself; the event is reset
      // so that it does not wake that wait too.
      if (woken == WAIT_OBJECT_0 + 1) {
        ::TerminateJobObject(job.get(), kKilledStatus);
        ::ResetEvent(ended.get());
      }
    }
  }
  HANDLE readersDone[] = {outputReader.done(), errorReader.done()};
  ::WaitForMultipleObjects(2, readersDone, TRUE, static_cast<DWORD>(kOutputGrace.count()));
  ::TerminateJobObject(job.get(), kKilledStatus);
  auto outputError = outputReader.stop();
  auto errorError = errorReader.stop();

  // A kill through the context shows up here only as exit status 1; the caller has to ask the
  // context for the reason.
  DWORD status = 0;
  if (!::GetExitCodeProcess(process.get(), &status)) {
    return failed(Error("wait: " + systemText(::GetLastError())));
  }
  // A failed read is reported ahead of the exit status, as the output may be cut short.
  if (outputError || errorError) return failed(outputError ? *outputError : *errorError);
  if (status != 0) {
    return failed(Error(exitStatusText(status), ErrorKind::exitStatus, run.standardError));
  }
  return run;
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> environment;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return environment;
  // The block is a run of terminated strings closed by an empty one, so each step skips one string
  // and its terminator.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    environment.push_back(narrow(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return environment;
}

}  // namespace vexal
