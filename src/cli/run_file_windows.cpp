#include <windows.h>

#include <system_error>

#include "run_file.h"
#include "system/temp_files.h"

namespace vexal::cli {

namespace {

Error fileError(std::string_view operation, const std::filesystem::path& path, DWORD error) {
  return Error(std::string(operation) + " " + pathText(path) + ": " +
               std::system_category().message(static_cast<int>(error)));
}

}  // namespace

Result<void> writeNewPrivateFile(const std::filesystem::path& path, std::string_view bytes) {
  // Not shared while it is written. Windows has no permission bits: the file takes the access
  // rules of its folder, which for a user's own folders leave other users out.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(fileError("create", path, ::GetLastError()));
  auto failed = [&](std::string_view operation) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    ::DeleteFileW(path.c_str());
    return fail(fileError(operation, path, error));
  };
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return failed("write");
    bytes.remove_prefix(written);
  }
  if (!::FlushFileBuffers(file)) return failed("write");
  if (!::CloseHandle(file)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(path.c_str());
    return fail(fileError("close", path, error));
  }
  return {};
}

}  // namespace vexal::cli
