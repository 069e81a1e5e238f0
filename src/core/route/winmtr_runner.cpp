/*
 * Carries out one route measurement by turning an archive held in memory into a program on disk
 * for the length of a single call. mtrReport drives the steps in order: it settles a parent
 * directory, makes a unique one inside it, unpacks the executable there, runs it and hands its
 * output to parseWinMTR. The first step that fails ends the call with its error, and the directory
 * goes away on that path too. Calls share no mutable state here, since each works in its own
 * directory.
 */
#include "route/winmtr_runner.h"

#include <zip.h>

#include <memory>
#include <system_error>

#include "base/text.h"
#include "route/assets.h"
#include "route/winmtr_report.h"
#include "system/temp_files.h"

namespace vexal {

namespace {

constexpr std::string_view kArchiveAsset = "assets/winmtr/WinMTR-x64.zip";
constexpr std::string_view kDirectoryPrefix = "vexal-monitor-winmtr-";
constexpr const char* kExecutable = "WinMTR.exe";
constexpr const char* kMeasuringSeconds = "8";
constexpr std::size_t kOutputLimit = 450;
constexpr std::size_t kCopyChunk = 64 * 1024;

// Removes a directory with everything in it on every way out; a failed removal is ignored.
class removedOnExit {
 public:
  explicit removedOnExit(std::filesystem::path path) : path_(std::move(path)) {}
  ~removedOnExit() {
    // With an error code the call reports a filesystem failure there instead of throwing, which in
    // a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the directory when it dies, while the original still guards it.
  removedOnExit(const removedOnExit&) = delete;
  removedOnExit& operator=(const removedOnExit&) = delete;

 private:
  std::filesystem::path path_;
};

struct archiveCloser {
  // Closes without writing anything back, which suits an archive opened read-only.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct entryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using archiveHandle = std::unique_ptr<zip_t, archiveCloser>;
using entryHandle = std::unique_ptr<zip_file_t, entryCloser>;

// libzip's text for an error, taken before the error is released.
Error zipError(std::string_view prefix, zip_error_t& error) {
  Error result(std::string(prefix) + ": " + zip_error_strerror(&error));
  zip_error_fini(&error);
  return result;
}

Result<archiveHandle> openArchive(std::span<const std::byte> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership of the bytes with the caller: libzip reads them in place, so they must
  // outlive the returned handle.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) return fail(zipError("open zip archive", error));
  // Checks that the central directory and the entries agree before anything is read.
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    // The archive takes over the source only when opening succeeds; after a failure it still has
    // to be freed here.
    zip_source_free(source);
    return fail(zipError("open zip archive", error));
  }
  zip_error_fini(&error);
  return archiveHandle(archive);
}

Result<entryHandle> openEntry(zip_t* archive, const char* name) {
  zip_file_t* entry = zip_fopen(archive, name, 0);
  if (entry == nullptr) {
    return fail(std::string("open ") + name + " in zip archive: " + zip_strerror(archive));
  }
  return entryHandle(entry);
}

// The CRC-32 of the entry is checked when its end is read, so a damaged entry fails here
// after part of it was written.
Result<void> copyEntry(zip_file_t* entry, exclusiveFile& file) {
  std::string buffer(kCopyChunk, '\0');
  while (true) {
    auto count = zip_fread(entry, buffer.data(), buffer.size());
    // Tested before the cast below, which would turn a negative count into a huge length.
    if (count < 0) {
      return fail(std::string("read ") + kExecutable +
                  " from zip archive: " + zip_file_strerror(entry));
    }
    // With full reads, an entry of 150000 bytes arrives as 65536, 65536 and 18928 bytes, then a
    // count of 0 ends the loop.
    if (count == 0) return {};
    auto written = file.write(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    if (!written) return written;
  }
}

std::vector<std::string> winMTRArguments(const Address& target) {
  return {"--report",
          "--numeric",
          "--report-seconds",
          kMeasuringSeconds,
          target.isV4() ? "-4" : "-6",
          addressText(target)};
}

Result<std::filesystem::path> temporaryParent(const winMTRSetup& setup) {
  std::error_code error;
  auto parent = setup.temporaryDirectory;
  if (parent.empty()) parent = std::filesystem::temp_directory_path(error);
  // WinMTR runs inside the directory, so its path must not depend on where the agent runs.
  if (!error) parent = std::filesystem::absolute(parent, error);
  if (error) return fail(error.message());
  return parent;
}

}  // namespace

Result<std::span<const std::byte>> bundledWinMTRArchive() {
  return readAsset(kArchiveAsset);
}

Result<std::filesystem::path> unpackWinMTR(const std::filesystem::path& directory,
                                           const winMTRArchiveSource& archive) {
  auto bytes = archive();
  if (!bytes) return fail(bytes.error());
  auto zip = openArchive(*bytes);
  if (!zip) return fail(zip.error());
  // Declared after the archive handle and so destroyed before it: the entry is closed while its
  // archive is still open.
  auto entry = openEntry(zip->get(), kExecutable);
  if (!entry) return fail(entry.error());
  auto path = directory / kExecutable;
  auto file = exclusiveFile::create(path);
  if (!file) return fail(file.error());
  auto copied = copyEntry(entry->get(), *file);
  // Closed before either result is looked at, so that both outcomes release the file; a copy error
  // is reported first. A partly written file stays in the directory, which mtrReport removes.
  auto closed = file->close();
  if (!copied) return fail(copied.error());
  if (!closed) return fail(closed.error());
  return path;
}

Result<std::string> mtrReport(const Context& context, const Address& target,
                              const winMTRSetup& setup) {
  auto parent = temporaryParent(setup);
  if (!parent) return fail(Error::wrap("create WinMTR directory", parent.error()));
  auto directory = createUniqueDirectory(*parent, kDirectoryPrefix);
  if (!directory) return fail(Error::wrap("create WinMTR directory", directory.error()));
  // Must stand before the unpacking, so that a failure there also removes the directory. It runs
  // last on return, after the output has been parsed.
  removedOnExit cleanup(*directory);

  auto program = unpackWinMTR(*directory, setup.archive);
  if (!program) return fail(Error::wrap("unpack bundled WinMTR", program.error()));

  auto run = runProcess(context, {.program = pathText(*program),
                                  .arguments = winMTRArguments(target),
                                  .workingDirectory = pathText(*directory),
                                  .environment = childEnvironment(setup.environment)});
  if (run.error) {
    // A usage text tells more than the exit status; after a kill, the reason is the context's.
    auto output = trimSpace(run.standardOutput);
    // While the context is live, output "bad option" with exit status 1 gives "WinMTR: bad
    // option"; blank output gives "exit status 1". The limit applies to the output alone, without
    // the prefix.
    if (!context.done() && !output.empty()) {
      return fail("WinMTR: " + limitCodePoints(output, kOutputLimit));
    }
    return fail(*run.error);
  }
  return parseWinMTR(run.standardOutput, target);
}

}  // namespace vexal
