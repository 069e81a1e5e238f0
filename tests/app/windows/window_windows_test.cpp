// vexal-monitor.exe as a Windows user starts it, with the windows platform plugin on the
// suite's display: its window appears, a press of the focused start button checks a node (the
// stand-in WinMTR gives the route) and uploads the run, and closing the window ends the
// program with status 0 at once. A
// screenshot of the window with the run's results is kept in gtest-results/.
// Before windows.h, which would otherwise bring the old WinSock that Asio refuses.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/windows_text.h"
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
  info.bmiHeader = {.biSize = sizeof(BITMAPINFOHEADER), .biWidth = width, .biHeight = -height,
                    .biPlanes = 1, .biBitCount = 24, .biCompression = BI_RGB};
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool copied = false;
  if (bitmap) {
    HGDIOBJ previous = ::SelectObject(memory, bitmap);
    copied = ::BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
    ::GdiFlush();
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    const DWORD size = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER header{.bfType = 0x4d42,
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

TEST(WindowOnWindows, ChecksTheNodesUploadsAndClosesWithStatusZero) {
  auto alpha = vexal::demo::gameResponder::start(
      {.listen = std::string(kAlpha) + ":25565", .version = "1.21.4"});
  if (!alpha) GTEST_SKIP() << "the game port of " << kAlpha << " is taken";
  monitorServer server(std::string(R"([{"name":"Alpha","ip":")") + kAlpha +
                           R"("},{"name":"Bravo","ip":")" + kBravo + R"("}])",
                       200);

  // Started as Explorer starts it: no console, shown as it asks, the token in its environment.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"MONITOR_AGENT_TOKEN", kToken));
  std::wstring commandLine = L"\"" + std::filesystem::absolute(MONITOR_WINDOW_PROGRAM).wstring() +
                             L"\" -server " + vexal::windows::wide(server.origin());
  STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &started));
  ::CloseHandle(started.hThread);
  struct endAtLast {
    HANDLE process;
    ~endAtLast() {
      if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) ::TerminateProcess(process, 1);
      ::CloseHandle(process);
    }
  } program{started.hProcess};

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
  ASSERT_EQ(::WaitForSingleObject(started.hProcess, 5000), WAIT_OBJECT_0)
      << "the program was still running 5 s after its window was closed";
  DWORD status = 1;
  ASSERT_TRUE(::GetExitCodeProcess(started.hProcess, &status));
  EXPECT_EQ(status, 0u);
}

}  // namespace
