// vexal-monitor.exe as a Windows user starts it, with the windows platform plugin on the
// suite's display: its window appears, a press of the focused start button checks a node (the
// stand-in WinMTR gives the route) and uploads the run, and closing the window ends the
// program with status 0 at once. A screenshot of the window with the run's results is kept in
// gtest-results/. Started without standard handles, its texts at start reach the console of
// the program that started it, or a message box when that has none.
// Before windows.h, which would otherwise bring the old WinSock that Asio refuses.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/command_line.h"
#include "base/windows_text.h"
#include "client/build_settings.h"
#include "game_responder.h"
#include "monitor_server.h"

namespace {

using namespace std::chrono_literals;
using vexal::testing::monitorServer;

// Alpha answers the game port on loopback; the stand-in WinMTR traces a route to Bravo, which
// this network namespace cannot reach otherwise.
constexpr const char* kAlpha = "127.0.3.41";
constexpr const char* kBravo = "192.0.2.10";
constexpr wchar_t kToken[] = L"0d6f4c2b8a7e49f1b3c5d7e9f1a2b3c4";

// Polls `ready` until it holds or `limit` has passed.
template <typename Ready>
bool within(std::chrono::milliseconds limit, Ready ready) {
  for (auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
    if (ready()) return true;
  }
  return ready();
}

// The window as the screen shows it, as a 24-bit BMP file.
bool saveScreenshot(HWND window, const std::filesystem::path& path) {
  RECT frame{};
  if (!::GetWindowRect(window, &frame)) return false;
  const LONG width = frame.right - frame.left;
  const LONG height = frame.bottom - frame.top;
  if (width <= 0 || height <= 0) return false;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {.biSize = sizeof(BITMAPINFOHEADER),
                    .biWidth = width,
                    .biHeight = -height,
                    .biPlanes = 1,
                    .biBitCount = 24,
                    .biCompression = BI_RGB};
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool copied = false;
  if (bitmap) {
    HGDIOBJ previous = ::SelectObject(memory, bitmap);
    copied = ::BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
    ::GdiFlush();
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    const DWORD size = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER header{
        .bfType = 0x4d42,
        .bfSize = static_cast<DWORD>(sizeof header + sizeof info.bmiHeader) + size,
        .bfOffBits = sizeof header + sizeof info.bmiHeader};
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(&header), sizeof header);
    file.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    file.write(static_cast<const char*>(bits), size);
    copied = copied && file.good();
    ::SelectObject(memory, previous);
    ::DeleteObject(bitmap);
  }
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return copied;
}

void pressSpace() {
  INPUT keys[2] = {};
  keys[0].type = keys[1].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = keys[1].ki.wVk = VK_SPACE;
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ::SendInput(2, keys, sizeof(INPUT));
}

// A started program, killed at the end of the test if it is still running.
class startedProgram {
 public:
  // Without standard handles when `handles` is false, as a program with a window has them
  // when cmd.exe or Explorer starts it without a redirection.
  explicit startedProgram(const std::wstring& arguments, bool handles = true) {
    std::wstring commandLine =
        L"\"" + std::filesystem::absolute(MONITOR_WINDOW_PROGRAM).wstring() + L"\" " + arguments;
    STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
    if (!handles) startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &started)) {
      return;
    }
    ::CloseHandle(started.hThread);
    process_ = started.hProcess;
    id_ = started.dwProcessId;
  }
  ~startedProgram() {
    if (!process_) return;
    if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) ::TerminateProcess(process_, 1);
    ::CloseHandle(process_);
  }
  startedProgram(const startedProgram&) = delete;
  startedProgram& operator=(const startedProgram&) = delete;

  bool started() const { return process_ != nullptr; }
  DWORD id() const { return id_; }
  bool ended() const { return ::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }

  // The exit status once the program has ended within `limit`; nothing if it still runs.
  std::optional<DWORD> status(std::chrono::milliseconds limit) const {
    if (::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD status = 1;
    ::GetExitCodeProcess(process_, &status);
    return status;
  }

 private:
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
};

struct startTextCase {
  std::wstring arguments;
  DWORD status;
  std::string text;
};

std::vector<startTextCase> startTextCases() {
  const vexal::commandOption options[] = {vexal::serverOption(vexal::build::kDefaultOrigin),
                                          vexal::languageOption()};
  const auto usage = vexal::usageText("vexal-monitor", options);
  return {
      {L"-help", 0, usage},
      {L"-x", 2, "flag provided but not defined: -x\n" + usage},
      {L"-server monitor.example", 2,
       std::string("enter a monitor server origin such as ") + vexal::build::kDefaultOrigin + "\n"},
  };
}

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// The text in row `row` of the console's screen, without the blanks after it.
std::string consoleRow(HANDLE screen, SHORT row) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(screen, &info)) return {};
  std::wstring text(static_cast<std::size_t>(info.dwSize.X), L' ');
  DWORD read = 0;
  ::ReadConsoleOutputCharacterW(screen, text.data(), static_cast<DWORD>(text.size()), {0, row},
                                &read);
  text.resize(read);
  while (!text.empty() && text.back() == L' ') text.pop_back();
  return vexal::windows::narrow(text);
}

TEST(WindowOnWindows, TextsAtStartReachTheConsoleItWasStartedFrom) {
  // A console of this test's own, as cmd.exe has one (rather than the one ctest shares).
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole());
  struct consoleFreed {
    ~consoleFreed() { ::FreeConsole(); }
  } atEnd;
  HANDLE screen =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  for (const auto& c : startTextCases()) {
    SCOPED_TRACE(vexal::windows::narrow(c.arguments));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(::GetConsoleScreenBufferInfo(screen, &info));
    DWORD cleared = 0;
    ::FillConsoleOutputCharacterW(screen, L' ', static_cast<DWORD>(info.dwSize.X * info.dwSize.Y),
                                  {0, 0}, &cleared);
    ::SetConsoleCursorPosition(screen, {0, 0});

    startedProgram program(c.arguments, false);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.status(30s), std::optional<DWORD>(c.status));
    // The console expands the usage's tabs: its first line says enough.
    EXPECT_EQ(consoleRow(screen, 0), firstLine(c.text));
  }
  ::CloseHandle(screen);
}

TEST(WindowOnWindows, TextsAtStartWithoutAConsoleAreShownInAMessageBox) {
  // Started as Explorer starts it: nothing to write to.
  ::FreeConsole();
  for (const auto& c : startTextCases()) {
    SCOPED_TRACE(vexal::windows::narrow(c.arguments));
    startedProgram program(c.arguments, false);
    ASSERT_TRUE(program.started());
    HWND box = nullptr;
    within(60s, [&] {
      box = ::FindWindowW(L"#32770", L"vexal//monitor");
      DWORD owner = 0;
      if (box) ::GetWindowThreadProcessId(box, &owner);
      if (owner != program.id()) box = nullptr;
      return box != nullptr || program.ended();
    });
    ASSERT_NE(box, nullptr) << "no message box";
    // A message box's text is its dialog item 0xFFFF.
    wchar_t text[4096] = {};
    ::GetDlgItemTextW(box, 0xFFFF, text, 4096);
    EXPECT_EQ(vexal::windows::narrow(text), c.text.substr(0, c.text.size() - 1));
    ASSERT_TRUE(::PostMessageW(box, WM_CLOSE, 0, 0));
    EXPECT_EQ(program.status(10s), std::optional<DWORD>(c.status));
  }
}

TEST(WindowOnWindows, ChecksTheNodesUploadsAndClosesWithStatusZero) {
  auto alpha = vexal::demo::gameResponder::start(
      {.listen = std::string(kAlpha) + ":25565", .version = "1.21.4"});
  if (!alpha) GTEST_SKIP() << "the game port of " << kAlpha << " is taken";
  monitorServer server(std::string(R"([{"name":"Alpha","ip":")") + kAlpha +
                           R"("},{"name":"Bravo","ip":")" + kBravo + R"("}])",
                       200);

  // Started as Explorer starts it: no console, shown as it asks, the token in its environment.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"MONITOR_AGENT_TOKEN", kToken));
  startedProgram program(L"-server " + vexal::windows::wide(server.origin()));
  ASSERT_TRUE(program.started());

  HWND window = nullptr;
  ASSERT_TRUE(within(60s, [&] {
    window = ::FindWindowW(nullptr, L"vexal//monitor");
    return window != nullptr && ::IsWindowVisible(window);
  })) << "no visible window titled vexal//monitor";

  // The start button has the focus once the nodes are loaded: the user presses Space. The run
  // begins by fetching the node list again.
  ASSERT_TRUE(within(60s, [&] {
    ::SetForegroundWindow(window);
    pressSpace();
    std::this_thread::sleep_for(1s);
    return server.nodeListRequests() >= 2;
  })) << "the run did not start";
  ASSERT_TRUE(within(120s, [&] { return !server.uploads().empty(); })) << "nothing was uploaded";
  const auto uploads = server.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].authorization, "Bearer " + vexal::windows::narrow(kToken));
  EXPECT_NE(uploads[0].body.find(R"("node":"Alpha")"), std::string::npos) << uploads[0].body;
  EXPECT_NE(uploads[0].body.find(R"("version":"1.21.4")"), std::string::npos) << uploads[0].body;
  EXPECT_NE(uploads[0].body.find(R"("node":"Bravo")"), std::string::npos) << uploads[0].body;

  // The report link is shown once the answer has been read.
  std::this_thread::sleep_for(2s);
  std::filesystem::create_directories("gtest-results");
  EXPECT_TRUE(saveScreenshot(window, "gtest-results/vexal-monitor-window.bmp"));

  ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
  EXPECT_EQ(program.status(5s), std::optional<DWORD>(0))
      << "the program was still running 5 s after its window was closed, or failed";
}

}  // namespace
