// The Windows downloads as a user meets them, under wine. The setup program installs for the
// machine (silently into Program Files or a folder of the administrator's choice) or for the
// current user (into their own programs folder, by default when double-clicked), each with
// its Start-menu shortcut and its entry in Apps & features in the machine's or the user's
// part; the installed programs run against a monitor server and a game responder on
// loopback; installing again updates in place; the two kinds stand side by side, each
// updated and removed without touching the other; and the uninstaller, started as Apps &
// features starts it, leaves nothing of ours behind. An update
// stops, changing nothing, when the installed version's uninstaller refuses. A folder of the
// administrator's choice gets an access list of its own, and the window looks for Qt's plugins
// only inside it. The portable zip runs where it is unpacked and can be deleted after.
// Before windows.h, which would otherwise bring the old WinSock that Asio refuses.
#include <winsock2.h>

#include <windows.h>

#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/windows_text.h"
#include "game_responder.h"
#include "monitor_server.h"
#include "scratch_directory.h"
#include "system/process_runner.h"
#include "under_wine.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vexal::testing::monitorServer;
using vexal::testing::readFile;
using vexal::testing::scratchDirectory;
using vexal::windows::narrow;
using vexal::windows::wide;

constexpr const char* kAlpha = "127.0.3.61";
constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vexal-monitor";
constexpr wchar_t kShortcutName[] = L"vexal monitor.lnk";

// For everyone on the machine, or for the user running the setup.
enum class installKind { machine, user };

// Every file of both downloads, and nothing else: the programs, the DLLs and the one plugin
// the window loads, the README and the licences.
const std::vector<std::string> kTree = {
    "Qt6Core.dll",
    "Qt6Gui.dll",
    "Qt6Widgets.dll",
    "README.txt",
    "libgcc_s_seh-1.dll",
    "libstdc++-6.dll",
    "libwinpthread-1.dll",
    "licenses/Apache-2.0.txt",
    "licenses/Artistic.txt",
    "licenses/Boost.txt",
    "licenses/GCC-runtime.txt",
    "licenses/GFDL-1.2.txt",
    "licenses/GFDL-1.3.txt",
    "licenses/GPL-2.txt",
    "licenses/GPL-3.txt",
    "licenses/LGPL-2.1.txt",
    "licenses/LGPL-2.txt",
    "licenses/LGPL-3.txt",
    "licenses/Qt.txt",
    "licenses/README.txt",
    "licenses/WinMTR.txt",
    "licenses/curl.txt",
    "licenses/libzip.txt",
    "licenses/mingw-w64.txt",
    "licenses/zlib.txt",
    "platforms/qwindows.dll",
    "qt.conf",
    "vexal-monitor-cli.exe",
    "vexal-monitor.exe",
};

// The downloads' files, sorted as treeOf sorts, with the installer's uninstaller or without.
std::vector<std::string> expectedTree(bool withUninstaller) {
  auto tree = kTree;
  if (withUninstaller) tree.push_back("Uninstall.exe");
  std::sort(tree.begin(), tree.end());
  return tree;
}

// The files under `root`, as paths relative to it with "/" between the parts, sorted.
std::vector<std::string> treeOf(const fs::path& root) {
  std::vector<std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->is_regular_file())
      files.push_back(narrow(entry->path().lexically_relative(root).generic_wstring()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::uintmax_t sizeOf(const fs::path& root) {
  std::uintmax_t total = 0;
  for (const auto& file : treeOf(root)) total += fs::file_size(root / fs::path(wide(file)));
  return total;
}

fs::path knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  if (FAILED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) return {};
  fs::path folder(path);
  ::CoTaskMemFree(path);
  return folder;
}

// Where each kind goes by default: Program Files, or the user's own programs folder
// (%LOCALAPPDATA%\Programs).
fs::path defaultFolder(installKind kind) {
  if (kind == installKind::machine) return knownFolder(FOLDERID_ProgramFiles) / "vexal-monitor";
  auto programs = knownFolder(FOLDERID_UserProgramFiles);
  // Wine knows no such folder; Windows defines it as this one.
  if (programs.empty()) programs = knownFolder(FOLDERID_LocalAppData) / "Programs";
  return programs / "vexal-monitor";
}

fs::path shortcutPath(installKind kind) {
  return knownFolder(kind == installKind::machine ? FOLDERID_CommonPrograms : FOLDERID_Programs) /
         kShortcutName;
}

HKEY hiveOf(installKind kind) {
  return kind == installKind::machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// The switch that the setup program and the uninstaller take for each kind.
std::wstring switchOf(installKind kind) {
  return kind == installKind::machine ? L"/ALLUSERS" : L"/CURRENTUSER";
}

bool hasUninstallEntry(installKind kind) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(hiveOf(kind), kUninstallKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  ::RegCloseKey(key);
  return true;
}

std::optional<std::wstring> uninstallText(installKind kind, const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof value;
  if (::RegGetValueW(hiveOf(kind), kUninstallKey, name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY,
                     nullptr, value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

std::optional<DWORD> uninstallNumber(installKind kind, const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (::RegGetValueW(hiveOf(kind), kUninstallKey, name, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY,
                     nullptr, &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

struct shortcut {
  std::wstring target;
  std::wstring icon;
  int iconIndex = -1;
};

// Where the shortcut at `link` leads, and the icon it shows.
shortcut readShortcut(const fs::path& link) {
  IShellLinkW* shell = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shell)))) {
    return {};
  }
  shortcut read;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    wchar_t path[MAX_PATH] = {};
    wchar_t icon[MAX_PATH] = {};
    if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
        SUCCEEDED(shell->GetPath(path, MAX_PATH, nullptr, 0)) &&
        SUCCEEDED(shell->GetIconLocation(icon, MAX_PATH, &read.iconIndex))) {
      read.target = path;
      read.icon = icon;
    }
    file->Release();
  }
  shell->Release();
  return read;
}

bool samePath(const fs::path& a, const fs::path& b) {
  return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// A started program, killed at the end of the test if it is still running.
class startedProgram {
 public:
  // Its standard output and error go to `output` when one is given (an inheritable handle).
  explicit startedProgram(std::wstring commandLine, HANDLE output = nullptr) {
    STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
    if (output) {
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdOutput = startup.hStdError = output;
    }
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, output != nullptr, 0,
                          nullptr, nullptr, &startup, &started)) {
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

  // The exit status once the program has ended within `limit`; nothing if it is still running.
  std::optional<DWORD> wait(std::chrono::milliseconds limit) const {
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

// Waits up to `limit` for every process that `parent` started. NSIS's uninstaller copies
// itself to the temporary folder, starts the copy and ends: the copy does the work.
bool childrenEnded(DWORD parent, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  std::vector<HANDLE> children;
  PROCESSENTRY32W entry{.dwSize = sizeof(PROCESSENTRY32W)};
  for (bool more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != parent) continue;
    if (HANDLE child = ::OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
      children.push_back(child);
    }
  }
  ::CloseHandle(snapshot);
  bool ended = true;
  for (HANDLE child : children) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    ended = ::WaitForSingleObject(
                child, static_cast<DWORD>(std::max<long long>(left.count(), 0))) == WAIT_OBJECT_0 &&
            ended;
    ::CloseHandle(child);
  }
  return ended;
}

// Runs `commandLine` and everything it starts to the end; the seconds it took, or a failure.
::testing::AssertionResult runToEnd(const std::wstring& commandLine, double& seconds) {
  const auto began = std::chrono::steady_clock::now();
  startedProgram program(commandLine);
  if (!program.started()) return ::testing::AssertionFailure() << "could not start it";
  const auto status = program.wait(120s);
  if (!status) return ::testing::AssertionFailure() << "still running after 120 s";
  if (*status != 0) return ::testing::AssertionFailure() << "exit status " << *status;
  if (!childrenEnded(program.id(), 120s)) {
    return ::testing::AssertionFailure() << "what it started was still running after 120 s";
  }
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return ::testing::AssertionSuccess();
}

std::unique_ptr<vexal::demo::gameResponder> alphaResponder() {
  auto responder = vexal::demo::gameResponder::start(
      {.listen = std::string(kAlpha) + ":25565", .version = "1.21.4"});
  if (!responder) return nullptr;
  return std::move(*responder);
}

const std::string kNodes = std::string(R"([{"name":"Alpha","ip":")") + kAlpha + R"("}])";

// The command-line program in `folder` checks Alpha without uploading.
void expectCLIChecksAlpha(const fs::path& folder) {
  monitorServer server(kNodes, 200);
  auto limit = vexal::withTimeout(vexal::Context::background(), 120s);
  auto run =
      vexal::runProcess(limit, {.program = vexal::pathText(folder / "vexal-monitor-cli.exe"),
                                .arguments = {"-server", server.origin(), "--json", "--no-upload"},
                                .environment = vexal::currentEnvironment()});
  ASSERT_FALSE(run.error) << run.error->text() << "\n" << run.standardError;
  EXPECT_NE(run.standardOutput.find(R"("node":"Alpha")"), std::string::npos) << run.standardOutput;
  EXPECT_NE(run.standardOutput.find(R"("version":"1.21.4")"), std::string::npos)
      << run.standardOutput;
  EXPECT_TRUE(server.uploads().empty());
}

struct windowSearch {
  DWORD process;
  HWND found = nullptr;
};

BOOL CALLBACK findProgramWindow(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<windowSearch*>(parameter);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  wchar_t title[64] = {};
  ::GetWindowTextW(window, title, 64);
  if (owner == search->process && ::IsWindowVisible(window) &&
      std::wstring_view(title) == L"vexal//monitor") {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// The window program in `folder` opens its window, loads the node list, and ends with status 0
// when its window is closed; `whileOpen` runs before it is. Its standard output and error go to
// `output` when one is given.
void expectWindowOpensAndCloses(const fs::path& folder, const std::function<void()>& whileOpen = {},
                                HANDLE output = nullptr) {
  monitorServer server(kNodes, 200);
  startedProgram program(
      L"\"" + (folder / "vexal-monitor.exe").wstring() + L"\" -server " + wide(server.origin()),
      output);
  ASSERT_TRUE(program.started());
  windowSearch search{.process = program.id()};
  for (auto until = std::chrono::steady_clock::now() + 60s;
       !search.found && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(100ms)) {
    ::EnumWindows(findProgramWindow, reinterpret_cast<LPARAM>(&search));
  }
  ASSERT_NE(search.found, nullptr) << "no visible window titled vexal//monitor";
  for (auto until = std::chrono::steady_clock::now() + 30s;
       server.nodeListRequests() == 0 && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(100ms)) {
  }
  EXPECT_GE(server.nodeListRequests(), 1) << "the window did not load the node list";
  if (whileOpen) whileOpen();
  ASSERT_TRUE(::PostMessageW(search.found, WM_CLOSE, 0, 0));
  EXPECT_EQ(program.wait(10s), std::optional<DWORD>(0));
}

// The folders in which the window program in `folder` looked for Qt's plugins from its start
// until its window was closed, as Qt's own messages about plugins name them.
std::vector<std::wstring> pluginFoldersSearched(const fs::path& folder, const fs::path& log) {
  SECURITY_ATTRIBUTES inherited{.nLength = sizeof(SECURITY_ATTRIBUTES), .bInheritHandle = TRUE};
  HANDLE output = ::CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(output, INVALID_HANDLE_VALUE);
  if (output == INVALID_HANDLE_VALUE) return {};
  // Qt writes its messages to standard error only when told to; the variables pass to the
  // program through this one's environment.
  ::SetEnvironmentVariableW(L"QT_DEBUG_PLUGINS", L"1");
  ::SetEnvironmentVariableW(L"QT_FORCE_STDERR_LOGGING", L"1");
  expectWindowOpensAndCloses(folder, {}, output);
  ::SetEnvironmentVariableW(L"QT_DEBUG_PLUGINS", nullptr);
  ::SetEnvironmentVariableW(L"QT_FORCE_STDERR_LOGGING", nullptr);
  ::CloseHandle(output);

  // qt.core.plugin.factoryloader: checking directory path "C:/…/platforms" ...
  constexpr std::string_view kChecking = "checking directory path \"";
  std::vector<std::wstring> folders;
  std::ifstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(kChecking);
    if (at == std::string::npos) continue;
    const auto start = at + kChecking.size();
    folders.push_back(fs::path(wide(line.substr(start, line.find('"', start) - start)))
                          .make_preferred()
                          .wstring());
  }
  return folders;
}

struct accessEntry {
  std::wstring sid;
  ACCESS_MASK mask;
  BYTE flags;
  auto operator<=>(const accessEntry&) const = default;
};

std::wstring sidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring copy(text);
  ::LocalFree(text);
  return copy;
}

// The owner, whether the access list is protected from the folder above, and its entries.
struct accessList {
  std::wstring owner;
  bool isProtected = false;
  std::set<accessEntry> entries;
};

accessList accessListOf(const fs::path& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  accessList read;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return read;
  }
  read.owner = sidText(owner);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  read.isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD index = 0; dacl && index < dacl->AceCount; ++index) {
    void* ace = nullptr;
    if (!::GetAce(dacl, index, &ace)) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
      read.entries.insert({L"not an allow entry", 0, allowed->Header.AceType});
      continue;
    }
    read.entries.insert(
        {sidText(const_cast<DWORD*>(&allowed->SidStart)), allowed->Mask, allowed->Header.AceFlags});
  }
  ::LocalFree(descriptor);
  return read;
}

// Administrators own the folder; Administrators and SYSTEM may change it, users only read and
// run it, and it takes nothing from the folder above; what it holds takes the same. Wine keeps
// no access lists (it reports ones made from the Unix permissions), so there the setup's having
// set them without an error is all that shows.
void expectClosedToUsers(const fs::path& folder) {
  if (vexal::testing::underWine()) {
    std::cout << "Wine keeps no access lists: the install folder's is checked on Windows\n";
    return;
  }
  constexpr BYTE kBoth = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  constexpr ACCESS_MASK kReadAndExecute = 0x1200a9;
  const std::wstring administrators = L"S-1-5-32-544", system = L"S-1-5-18",
                     users = L"S-1-5-32-545";
  const auto own = accessListOf(folder);
  EXPECT_EQ(own.owner, administrators);
  EXPECT_TRUE(own.isProtected);
  EXPECT_EQ(own.entries, (std::set<accessEntry>{{system, FILE_ALL_ACCESS, kBoth},
                                                {administrators, FILE_ALL_ACCESS, kBoth},
                                                {users, kReadAndExecute, kBoth}}));
  for (const auto* name : {L"Qt6Core.dll", L"Uninstall.exe"}) {
    const auto inside = accessListOf(folder / name);
    EXPECT_FALSE(inside.isProtected) << narrow(name);
    EXPECT_EQ(inside.entries,
              (std::set<accessEntry>{{system, FILE_ALL_ACCESS, INHERITED_ACE},
                                     {administrators, FILE_ALL_ACCESS, INHERITED_ACE},
                                     {users, kReadAndExecute, INHERITED_ACE}}))
        << narrow(name);
  }
}

bool isInside(const std::wstring& path, const fs::path& folder) {
  const auto prefix = folder.wstring() + L"\\";
  return path.size() > prefix.size() &&
         ::CompareStringOrdinal(path.c_str(), static_cast<int>(prefix.size()), prefix.c_str(), -1,
                                TRUE) == CSTR_EQUAL;
}

// The silent setup and uninstall, checked on the way. Wine gives every program
// administrator rights, so there a silent setup without a switch installs for the machine,
// as an administrator's deployment does.
class Installer : public ::testing::Test {
 protected:
  static constexpr installKind kBoth[] = {installKind::machine, installKind::user};

  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    for (auto kind : kBoth) {
      ASSERT_FALSE(hasUninstallEntry(kind))
          << "vexal//monitor is already installed in this wine prefix";
    }
  }
  void TearDown() override {
    // A failed test still removes what it installed, for the tests after it.
    for (auto kind : kBoth) {
      if (auto quiet = uninstallText(kind, L"QuietUninstallString")) {
        double ignored = 0;
        (void)runToEnd(*quiet, ignored);
      }
    }
    ::CoUninitialize();
  }

  static std::wstring setupCommand() {
    return L"\"" + fs::absolute(MONITOR_SETUP_PROGRAM).wstring() + L"\"";
  }

  static ::testing::AssertionResult runSetup(const std::wstring& arguments, double& seconds) {
    return runToEnd(setupCommand() + L" /S" + arguments, seconds);
  }

  void install(const std::wstring& arguments) {
    double seconds = 0;
    ASSERT_TRUE(runSetup(arguments, seconds));
    std::cout << "Installed in " << seconds << " s\n";
  }

  // Removes it as Apps & features does, with the command its entry gives.
  void uninstall(installKind kind = installKind::machine) {
    const auto quiet = uninstallText(kind, L"QuietUninstallString");
    ASSERT_TRUE(quiet);
    double seconds = 0;
    ASSERT_TRUE(runToEnd(*quiet, seconds));
    std::cout << "Uninstalled in " << seconds << " s\n";
  }

  // While the installed window runs, an update and a removal both stop before they change
  // anything: the files in use would stay behind.
  void expectRefusedWhileRunning(const fs::path& folder, installKind kind = installKind::machine) {
    double seconds = 0;
    const auto update = runSetup(L" " + switchOf(kind), seconds);
    EXPECT_FALSE(update);
    EXPECT_NE(std::string(update.message()).find("exit status 2"), std::string::npos)
        << update.message();
    ASSERT_NO_FATAL_FAILURE(uninstall(kind));
    expectInstalledIn(folder, kind);
  }

  void expectInstalledIn(const fs::path& folder, installKind kind = installKind::machine) {
    EXPECT_EQ(treeOf(folder), expectedTree(true));

    const auto text = [kind](const wchar_t* name) { return uninstallText(kind, name); };
    EXPECT_EQ(text(L"DisplayName"), L"vexal//monitor");
    EXPECT_EQ(text(L"DisplayVersion"), wide(MONITOR_VERSION));
    EXPECT_EQ(text(L"Publisher"), L"vexal");
    EXPECT_EQ(text(L"DisplayIcon"), (folder / "vexal-monitor.exe").wstring() + L",0");
    const auto location = text(L"InstallLocation");
    ASSERT_TRUE(location);
    EXPECT_TRUE(samePath(*location, folder)) << narrow(*location);
    // The uninstaller is told which kind it removes.
    const auto uninstaller = L"\"" + (folder / "Uninstall.exe").wstring() + L"\" " + switchOf(kind);
    EXPECT_EQ(text(L"UninstallString"), uninstaller);
    EXPECT_EQ(text(L"QuietUninstallString"), uninstaller + L" /S");
    EXPECT_EQ(uninstallNumber(kind, L"NoModify"), 1u);
    EXPECT_EQ(uninstallNumber(kind, L"NoRepair"), 1u);
    // In KiB; each file may round on its own.
    const auto size = uninstallNumber(kind, L"EstimatedSize");
    ASSERT_TRUE(size);
    const double kib = static_cast<double>(sizeOf(folder)) / 1024;
    EXPECT_NEAR(*size, kib, static_cast<double>(kTree.size() + 1))
        << "the folder holds " << kib << " KiB";

    const auto linkPath = shortcutPath(kind);
    ASSERT_TRUE(fs::exists(linkPath)) << narrow(linkPath.wstring());
    const auto link = readShortcut(linkPath);
    EXPECT_TRUE(samePath(link.target, folder / "vexal-monitor.exe")) << narrow(link.target);
    // The program's own icon.
    EXPECT_TRUE(samePath(link.icon, folder / "vexal-monitor.exe")) << narrow(link.icon);
    EXPECT_EQ(link.iconIndex, 0);
  }

  void expectNothingLeft(const fs::path& folder, installKind kind = installKind::machine) {
    EXPECT_FALSE(fs::exists(folder)) << ::testing::PrintToString(treeOf(folder));
    EXPECT_FALSE(fs::exists(shortcutPath(kind)));
    EXPECT_FALSE(hasUninstallEntry(kind));
  }
};

TEST_F(Installer, InstallsIntoProgramFilesRunsUpdatesInPlaceAndUninstallsCleanly) {
  auto alpha = alphaResponder();
  if (!alpha) GTEST_SKIP() << "the game port of " << kAlpha << " is taken";
  const auto folder = knownFolder(FOLDERID_ProgramFiles) / "vexal-monitor";

  ASSERT_NO_FATAL_FAILURE(install(L""));
  ASSERT_NO_FATAL_FAILURE(expectInstalledIn(folder));
  ASSERT_NO_FATAL_FAILURE(expectCLIChecksAlpha(folder));
  ASSERT_NO_FATAL_FAILURE(
      expectWindowOpensAndCloses(folder, [&] { expectRefusedWhileRunning(folder); }));
  // The programs wrote nothing beside themselves.
  EXPECT_EQ(treeOf(folder), expectedTree(true));

  // Installing again replaces the installed version where it is.
  ASSERT_NO_FATAL_FAILURE(install(L""));
  ASSERT_NO_FATAL_FAILURE(expectInstalledIn(folder));

  ASSERT_NO_FATAL_FAILURE(uninstall());
  expectNothingLeft(folder);
  // The Program Files folder itself stays.
  EXPECT_TRUE(fs::is_directory(folder.parent_path()));
}

TEST_F(Installer, InstallsForTheCurrentUserAloneRunsUpdatesInPlaceAndUninstallsCleanly) {
  auto alpha = alphaResponder();
  if (!alpha) GTEST_SKIP() << "the game port of " << kAlpha << " is taken";
  const auto folder = defaultFolder(installKind::user);

  ASSERT_NO_FATAL_FAILURE(install(L" /CURRENTUSER"));
  ASSERT_NO_FATAL_FAILURE(expectInstalledIn(folder, installKind::user));
  // Nothing in the machine's part.
  EXPECT_FALSE(hasUninstallEntry(installKind::machine));
  EXPECT_FALSE(fs::exists(shortcutPath(installKind::machine)));
  EXPECT_FALSE(fs::exists(defaultFolder(installKind::machine)));
  ASSERT_NO_FATAL_FAILURE(expectCLIChecksAlpha(folder));
  ASSERT_NO_FATAL_FAILURE(expectWindowOpensAndCloses(
      folder, [&] { expectRefusedWhileRunning(folder, installKind::user); }));
  EXPECT_EQ(treeOf(folder), expectedTree(true));

  ASSERT_NO_FATAL_FAILURE(install(L" /CURRENTUSER"));
  ASSERT_NO_FATAL_FAILURE(expectInstalledIn(folder, installKind::user));

  ASSERT_NO_FATAL_FAILURE(uninstall(installKind::user));
  expectNothingLeft(folder, installKind::user);
  // The user's programs folder itself stays.
  EXPECT_TRUE(fs::is_directory(folder.parent_path()));
}

// Appends a line to the README of the install in `folder`: a change that only an update or a
// removal of that install would undo.
void markInstall(const fs::path& folder) {
  std::ofstream(folder / "README.txt", std::ios::app | std::ios::binary)
      << "\nmarked by the test\n";
}

bool isMarked(const fs::path& folder) {
  return readFile(folder / "README.txt").ends_with("\nmarked by the test\n");
}

TEST_F(Installer, APerUserAndAPerMachineInstallStandSideBySideEachUpdatedAndRemovedAlone) {
  const auto machine = defaultFolder(installKind::machine);
  const auto user = defaultFolder(installKind::user);
  ASSERT_NO_FATAL_FAILURE(install(L""));
  ASSERT_NO_FATAL_FAILURE(install(L" /CURRENTUSER"));
  ASSERT_NO_FATAL_FAILURE(expectInstalledIn(machine, installKind::machine));
  ASSERT_NO_FATAL_FAILURE(expectInstalledIn(user, installKind::user));

  // Updating one kind leaves the other's files as they were.
  markInstall(machine);
  markInstall(user);
  ASSERT_NO_FATAL_FAILURE(install(L" /CURRENTUSER"));
  EXPECT_FALSE(isMarked(user));
  EXPECT_TRUE(isMarked(machine));
  markInstall(user);
  ASSERT_NO_FATAL_FAILURE(install(L" /ALLUSERS"));
  EXPECT_FALSE(isMarked(machine));
  EXPECT_TRUE(isMarked(user));

  // The per-user uninstaller started by hand, without the entry's switch, finds its own kind.
  double seconds = 0;
  ASSERT_TRUE(runToEnd(L"\"" + (user / "Uninstall.exe").wstring() + L"\" /S", seconds));
  expectNothingLeft(user, installKind::user);
  ASSERT_NO_FATAL_FAILURE(expectInstalledIn(machine, installKind::machine));

  ASSERT_NO_FATAL_FAILURE(uninstall(installKind::machine));
  expectNothingLeft(machine, installKind::machine);
}

// The windows of the process `process` and everything inside them.
std::vector<HWND> windowsOf(DWORD process) {
  struct search {
    DWORD process;
    std::vector<HWND> found;
  } state{process, {}};
  ::EnumWindows(
      [](HWND window, LPARAM parameter) -> BOOL {
        auto* state = reinterpret_cast<search*>(parameter);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner != state->process) return TRUE;
        state->found.push_back(window);
        ::EnumChildWindows(
            window,
            [](HWND child, LPARAM parameter) -> BOOL {
              reinterpret_cast<search*>(parameter)->found.push_back(child);
              return TRUE;
            },
            parameter);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&state));
  return state.found;
}

// A control's text, asked of the control itself: another process's controls answer
// GetWindowText with their first caption only.
std::wstring controlText(HWND control) {
  wchar_t text[512] = {};
  DWORD_PTR ignored = 0;
  if (!::SendMessageTimeoutW(control, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text),
                             SMTO_ABORTIFHUNG, 10000, &ignored)) {
    return {};
  }
  return text;
}

// The first visible window of `process` that `matches`, waited for up to 60 s.
HWND waitForWindow(DWORD process, const std::function<bool(HWND)>& matches) {
  for (auto until = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
    for (HWND window : windowsOf(process)) {
      if (::IsWindowVisible(window) && matches(window)) return window;
    }
  }
  return nullptr;
}

HWND waitForText(DWORD process, std::wstring_view text) {
  return waitForWindow(process, [text](HWND window) { return controlText(window) == text; });
}

LRESULT sendTo(HWND control, UINT message) {
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(control, message, 0, 0, SMTO_ABORTIFHUNG, 10000, &result);
  return static_cast<LRESULT>(result);
}

// The setup program's first page, as a double-click shows it.
struct kindPage {
  HWND forMe = nullptr;
  HWND forEveryone = nullptr;
  HWND next = nullptr;
};

kindPage waitForKindPage(DWORD process) {
  kindPage page;
  page.forMe = waitForText(process, L"Only for &me (no administrator rights needed)");
  if (!page.forMe) return page;
  page.forEveryone =
      waitForText(process, L"For &everyone who uses this computer (needs administrator rights)");
  page.next = ::GetDlgItem(::GetAncestor(page.forMe, GA_ROOT), IDOK);
  return page;
}

// The first page is there with both choices, `chosen` checked and the other not.
void expectKindChosen(const kindPage& page, installKind chosen) {
  ASSERT_NE(page.forMe, nullptr) << "no choice of whom to install for";
  ASSERT_NE(page.forEveryone, nullptr);
  ASSERT_NE(page.next, nullptr);
  const bool forMe = chosen == installKind::user;
  EXPECT_EQ(sendTo(page.forMe, BM_GETCHECK), forMe ? BST_CHECKED : BST_UNCHECKED);
  EXPECT_EQ(sendTo(page.forEveryone, BM_GETCHECK), forMe ? BST_UNCHECKED : BST_CHECKED);
}

// The folder page's field once it holds `folder`; null if it does not within 60 s.
HWND waitForProposedFolder(DWORD process, const fs::path& folder) {
  return waitForWindow(process, [&](HWND window) {
    wchar_t kind[16] = {};
    ::GetClassNameW(window, kind, 16);
    return std::wstring_view(kind) == L"Edit" && samePath(controlText(window), folder);
  });
}

TEST_F(Installer, ADoubleClickInstallsForTheCurrentUserWithoutAskingForRights) {
  startedProgram setup(setupCommand());
  ASSERT_TRUE(setup.started());
  const DWORD process = setup.id();

  // The first page offers the install for the user alone, chosen.
  const auto page = waitForKindPage(process);
  ASSERT_NO_FATAL_FAILURE(expectKindChosen(page, installKind::user));
  sendTo(page.next, BM_CLICK);

  // The folder page proposes the user's own programs folder.
  const auto folder = defaultFolder(installKind::user);
  ASSERT_NE(waitForProposedFolder(process, folder), nullptr)
      << "the folder page does not propose " << narrow(folder.wstring());
  ASSERT_EQ(controlText(page.next), L"&Install");
  sendTo(page.next, BM_CLICK);

  ASSERT_NE(waitForWindow(process,
                          [&](HWND window) {
                            return window == page.next && ::IsWindowEnabled(page.next) &&
                                   controlText(page.next) == L"&Close";
                          }),
            nullptr)
      << "the install did not complete";
  sendTo(page.next, BM_CLICK);
  EXPECT_EQ(setup.wait(60s), std::optional<DWORD>(0));

  ASSERT_NO_FATAL_FAILURE(expectInstalledIn(folder, installKind::user));
  EXPECT_FALSE(hasUninstallEntry(installKind::machine));
  ASSERT_NO_FATAL_FAILURE(uninstall(installKind::user));
  expectNothingLeft(folder, installKind::user);
}

TEST_F(Installer, ADoubleClickOffersToUpdateThePerMachineInstallWhereThatIsTheOneThere) {
  scratchDirectory scratch;
  const auto folder = scratch.path() / "vexal-monitor";
  ASSERT_NO_FATAL_FAILURE(install(L" /D=" + folder.wstring()));
  {
    startedProgram setup(setupCommand());
    ASSERT_TRUE(setup.started());
    const auto page = waitForKindPage(setup.id());
    ASSERT_NO_FATAL_FAILURE(expectKindChosen(page, installKind::machine));
    sendTo(page.next, BM_CLICK);
    // Where the installed version is.
    EXPECT_NE(waitForProposedFolder(setup.id(), folder), nullptr)
        << "the folder page does not propose " << narrow(folder.wstring());
    // Left before anything is installed: the setup is ended with the block.
  }
  ASSERT_NO_FATAL_FAILURE(expectInstalledIn(folder, installKind::machine));
  ASSERT_NO_FATAL_FAILURE(uninstall(installKind::machine));
  expectNothingLeft(folder, installKind::machine);
}

TEST_F(Installer, InstallsIntoAFolderNamedWithDUpdatesThereAndUninstallsCleanly) {
  scratchDirectory scratch;
  // A name with spaces and accents, as /D takes it: unquoted, last. (Not outside the ANSI
  // code page: a shortcut to such a path reads back under wine with "?" for those letters.)
  const auto folder = scratch.path() / fs::path(u8"Tools \u00e9t\u00e9 monitor");

  ASSERT_NO_FATAL_FAILURE(install(L" /D=" + folder.wstring()));
  ASSERT_NO_FATAL_FAILURE(expectInstalledIn(folder));
  EXPECT_FALSE(fs::exists(knownFolder(FOLDERID_ProgramFiles) / "vexal-monitor"));

  // An update without /D goes where the installed version is.
  ASSERT_NO_FATAL_FAILURE(install(L""));
  ASSERT_NO_FATAL_FAILURE(expectInstalledIn(folder));
  EXPECT_FALSE(fs::exists(knownFolder(FOLDERID_ProgramFiles) / "vexal-monitor"));

  ASSERT_NO_FATAL_FAILURE(uninstall());
  expectNothingLeft(folder);
}

TEST_F(Installer, AFolderOfTheAdministratorsChoiceIsClosedToUsersAndHoldsItsPlugins) {
  scratchDirectory scratch;
  const auto folder = scratch.path() / "vexal-monitor";
  // Qt takes the folder above a program's for its prefix, and looks for plugins in its
  // plugins folder, when that folder holds lib\libQt6Core.a, as C:\ may for any user.
  fs::create_directories(scratch.path() / "lib");
  std::ofstream(scratch.path() / "lib" / "libQt6Core.a") << "!<arch>\n";
  fs::create_directories(scratch.path() / "plugins" / "platforms");

  ASSERT_NO_FATAL_FAILURE(install(L" /D=" + folder.wstring()));
  ASSERT_NO_FATAL_FAILURE(expectInstalledIn(folder));
  expectClosedToUsers(folder);
  EXPECT_EQ(readFile(folder / "qt.conf"), "[Paths]\nPrefix=.\n");

  const auto searched = pluginFoldersSearched(folder, scratch.path() / "window.log");
  EXPECT_FALSE(searched.empty()) << "Qt named no plugin folder";
  for (const auto& path : searched) EXPECT_TRUE(isInside(path, folder)) << narrow(path);

  ASSERT_NO_FATAL_FAILURE(uninstall());
  expectNothingLeft(folder);
}

TEST_F(Installer, AnUpdateStopsAndChangesNothingWhenTheInstalledUninstallerRefuses) {
  scratchDirectory scratch;
  const auto folder = scratch.path() / "vexal-monitor";
  ASSERT_NO_FATAL_FAILURE(install(L" /D=" + folder.wstring()));

  // The installed uninstaller is kept aside while a stand-in that refuses takes its place, as
  // the real one refuses when the window was started after the setup's own check.
  const auto uninstaller = folder / "Uninstall.exe";
  // CopyFileW: libstdc++'s copy_file takes two files on one drive for the same file there.
  const auto kept = scratch.path() / "Uninstall.exe";
  ASSERT_TRUE(::CopyFileW(uninstaller.c_str(), kept.c_str(), TRUE));
  const auto standIn = fs::absolute(MONITOR_REFUSING_UNINSTALLER);
  ASSERT_TRUE(::CopyFileW(standIn.c_str(), uninstaller.c_str(), FALSE));
  // Whatever happens, the real one comes back, for the uninstall after the test.
  const std::function<void()> restore = [&] {
    ::CopyFileW(kept.c_str(), uninstaller.c_str(), FALSE);
  };
  struct restoredAtEnd {
    const std::function<void()>& restore;
    ~restoredAtEnd() { restore(); }
  } atEnd{restore};
  const auto record = scratch.path() / "refused.txt";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"MONITOR_REFUSAL_RECORD", record.c_str()));

  double seconds = 0;
  const auto update = runSetup(L"", seconds);
  ::SetEnvironmentVariableW(L"MONITOR_REFUSAL_RECORD", nullptr);
  EXPECT_FALSE(update);
  EXPECT_NE(std::string(update.message()).find("exit status 2"), std::string::npos)
      << update.message();
  // It was asked to remove the installed version of its kind, in its folder.
  const auto recorded = readFile(record);
  const std::wstring asked(reinterpret_cast<const wchar_t*>(recorded.data()),
                           recorded.size() / sizeof(wchar_t));
  constexpr std::wstring_view kInPlace = L" /S /ALLUSERS _?=";
  const auto inPlace = asked.find(kInPlace);
  ASSERT_NE(inPlace, std::wstring::npos) << narrow(asked);
  EXPECT_TRUE(samePath(asked.substr(inPlace + kInPlace.size()), folder)) << narrow(asked);
  // Nothing changed: the stand-in is still there, and so is everything else.
  EXPECT_EQ(treeOf(folder), expectedTree(true));
  EXPECT_EQ(fs::file_size(uninstaller), fs::file_size(standIn));
  const auto location = uninstallText(installKind::machine, L"InstallLocation");
  ASSERT_TRUE(location);
  EXPECT_TRUE(samePath(*location, folder)) << narrow(*location);
  EXPECT_EQ(uninstallText(installKind::machine, L"UninstallString"),
            L"\"" + uninstaller.wstring() + L"\" /ALLUSERS");
  EXPECT_TRUE(fs::exists(shortcutPath(installKind::machine)));

  restore();
  ASSERT_NO_FATAL_FAILURE(uninstall());
  expectNothingLeft(folder);
}

// Unpacks the zip at `archive` into `destination`, refusing any entry that would land
// outside it.
::testing::AssertionResult unpack(const fs::path& archive, const fs::path& destination) {
  int error = 0;
  // Without libzip's consistency check: CPack's writer leaves the sizes out of the local
  // headers (they follow the data), which Explorer and every unzip accept.
  zip_t* zip = ::zip_open(vexal::pathText(archive).c_str(), ZIP_RDONLY, &error);
  if (!zip) return ::testing::AssertionFailure() << "libzip error " << error << " opening it";
  std::unique_ptr<zip_t, decltype(&::zip_discard)> closing(zip, &::zip_discard);
  const auto entries = ::zip_get_num_entries(zip, 0);
  for (zip_int64_t index = 0; index < entries; ++index) {
    const std::string name = ::zip_get_name(zip, static_cast<zip_uint64_t>(index), 0);
    const auto relative = fs::path(wide(name)).lexically_normal();
    if (relative.is_absolute() || relative.empty() || *relative.begin() == "..") {
      return ::testing::AssertionFailure() << "the entry " << name << " leaves the folder";
    }
    const auto target = destination / relative;
    if (name.ends_with('/')) {
      fs::create_directories(target);
      continue;
    }
    fs::create_directories(target.parent_path());
    std::unique_ptr<zip_file_t, decltype(&::zip_fclose)> entry(
        ::zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0), &::zip_fclose);
    if (!entry) return ::testing::AssertionFailure() << "cannot read " << name;
    std::ofstream file(target, std::ios::binary);
    char buffer[65536];
    for (zip_int64_t read; (read = ::zip_fread(entry.get(), buffer, sizeof buffer)) > 0;) {
      file.write(buffer, read);
    }
    if (!file) return ::testing::AssertionFailure() << "cannot write " << vexal::pathText(target);
  }
  return ::testing::AssertionSuccess();
}

TEST(PortableZip, RunsWhereItIsUnpackedAndIsDeletedAfter) {
  auto alpha = alphaResponder();
  if (!alpha) GTEST_SKIP() << "the game port of " << kAlpha << " is taken";
  scratchDirectory scratch;
  ASSERT_TRUE(unpack(fs::absolute(MONITOR_PORTABLE_ZIP), scratch.path()));
  // One folder, named as the download.
  const auto folder = scratch.path() / MONITOR_PACKAGE_NAME;
  ASSERT_EQ(scratch.entries(), std::vector<fs::path>{folder});
  ASSERT_EQ(treeOf(folder), expectedTree(false));

  ASSERT_NO_FATAL_FAILURE(expectCLIChecksAlpha(folder));
  ASSERT_NO_FATAL_FAILURE(expectWindowOpensAndCloses(folder));
  EXPECT_EQ(treeOf(folder), expectedTree(false));

  // Nothing of it is still open: the folder goes.
  std::error_code error;
  fs::remove_all(folder, error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
