/*
 * Creates directories and files through the Win32 API and reports a failure with the system's text
 * for its error code. The handle is kept as an integer and cast back for each call. Once close or
 * release has put kClosed in its place, write and close fail with ERROR_INVALID_HANDLE.
 */
#include "system/temp_files.h"

#include <windows.h>

#include <cstdio>
#include <random>
#include <utility>

#include "base/windows_text.h"

namespace vexal {

namespace {

constexpr int kDirectoryAttempts = 100;

Error fileError(std::string_view operation, const std::filesystem::path& path, DWORD error) {
  return Error(std::string(operation) + " " + pathText(path) + ": " +
               windows::systemText(error));
}

HANDLE handleOf(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

Result<std::filesystem::path> createUniqueDirectory(const std::filesystem::path& parent,
                                                    std::string_view prefix) {
  std::random_device random;
  std::filesystem::path candidate;
  // Only a name that is already taken is worth another suffix; any other error ends the loop at
  // once and is the one reported.
  for (int attempt = 0; attempt < kDirectoryAttempts; ++attempt) {
    char suffix[16];
    // Pads to eight hex digits, so 0x2a gives "0000002a", which fits the buffer with its
    // terminator.
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    candidate = parent / (std::string(prefix) + suffix);
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return fail(fileError("mkdir", candidate, ::GetLastError()));
}

Result<exclusiveFile> exclusiveFile::create(const std::filesystem::path& path) {
  // The share mode of 0 keeps others from opening the file while this handle is open, and
  // CREATE_NEW fails on an existing name.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(fileError("open", path, ::GetLastError()));
  return exclusiveFile(path, reinterpret_cast<std::intptr_t>(handle));
}

void exclusiveFile::release() {
  if (handle_ != kClosed) ::CloseHandle(handleOf(handle_));
  handle_ = kClosed;
}

Result<void> exclusiveFile::write(std::string_view bytes) {
  if (handle_ == kClosed) return fail(fileError("write", path_, ERROR_INVALID_HANDLE));
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so larger input goes out in pieces: of 5368709120 bytes,
    // the first call is offered 4294967295.
    DWORD chunk = bytes.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(handleOf(handle_), bytes.data(), chunk, &written, nullptr)) {
      return fail(fileError("write", path_, ::GetLastError()));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

Result<void> exclusiveFile::close() {
  if (handle_ == kClosed) return fail(fileError("close", path_, ERROR_INVALID_HANDLE));
  // The handle is cleared before the outcome is known, so the destructor does not close it a
  // second time after a failure.
  if (!::CloseHandle(handleOf(std::exchange(handle_, kClosed)))) {
    return fail(fileError("close", path_, ::GetLastError()));
  }
  return {};
}

}  // namespace vexal
