/*
 * Carries one run from start to exit status, either fresh (load nodes, check them, upload) or
 * again from a saved file. Both ways meet in send, which uploads, saves a fresh run if that fails,
 * and prints. Results go to settings.out and progress and messages to settings.err, so the results
 * can be piped on their own. The context is tested after each long call, before the error of that
 * call is looked at, so an interrupt takes precedence over a failure it may have caused.
 */
#include "headless_run.h"

#include <system_error>

#include "client/run_id.h"
#include "progress.h"
#include "results.h"
#include "run_file.h"
#include "system/temp_files.h"

namespace vexal::cli {

namespace {

// send compares the outcome's error with this text to tell an upload that was never tried from one
// that failed, so both places must use the same constant.
constexpr char kUnavailable[] = "Uploads are unavailable in this build.";

// Output and progress of one run; every message goes through here so that the live line
// is cleared before anything else is written.
class runFlow {
 public:
  // Keeps references to all four arguments, so they must outlive the flow. A progressColumns above
  // 0 makes progress_ start its redraw thread here already.
  runFlow(const cliOptions& options, const monitorClient& client, const Context& context,
          const runSettings& settings)
      : options_(options),
        client_(client),
        context_(context),
        settings_(settings),
        progress_(settings.err, settings.progressColumns) {}

  int fresh() {
    progress_.step("Loading nodes\u2026");
    auto nodes = client_.nodes(context_);
    if (context_.done()) return interrupted();
    if (!nodes) return message(kNodesFailed, "Could not load nodes. " + nodes.error().text());
    // Without a token the checks still run; send then skips the upload and goes straight to
    // saving.
    if (!options_.noUpload && client_.token.empty()) {
      say(std::string(kUnavailable) + " The run will be saved to a file.");
    }

    const auto count = nodes->size();
    // The callback looks names up in *nodes by index, so the list must stay alive and unchanged
    // until checkNodes returns.
    auto results = checkNodes(
        context_, *nodes,
        [&](std::size_t index, const checkUpdate& event) {
          progress_.update(index, count, (*nodes)[index].Name, event);
        },
        settings_.checkers);
    if (context_.done()) return interrupted();

    // The id is made once, here, and is saved with the run, so a later -upload sends the same id
    // again.
    const upload run{newRunID(), std::move(results)};
    // An empty outcome has neither link nor error, so the output mentions no upload, and a printed
    // run counts as success.
    if (options_.noUpload) return print(run, {}) ? kUploaded : kProgramFailed;
    return send(run, false);
  }

  int again() {
    // Command-line texts are UTF-8; a path made from a plain string would take them in the
    // system's code page on Windows.
    const auto& name = options_.uploadFile;
    auto run = readRunFile(std::filesystem::path(std::u8string(name.begin(), name.end())));
    if (!run) return message(kRefused, run.error().text());
    return send(*run, true);
  }

 private:
  // fromFile means the run is on disk already: a failure then leaves that file as it is instead of
  // saving a second copy.
  int send(const upload& run, bool fromFile) {
    uploadOutcome outcome;
    if (client_.token.empty()) {
      outcome.error = kUnavailable;
    } else {
      progress_.step("Uploading results\u2026");
      auto link = client_.upload(context_, run.ID, run.Checks);
      if (context_.done()) return interrupted();
      if (link) {
        outcome.reportLink = *link;
      } else {
        outcome.error = link.error().text();
      }
    }
    progress_.finish();
    if (outcome.reportLink) {
      say("Results uploaded.");
      return print(run, outcome) ? kUploaded : kProgramFailed;
    }

    // The error is set at this point: each way through the code above that leaves reportLink empty
    // has filled it.
    const auto reason = *outcome.error == kUnavailable ? std::string(kUnavailable)
                                                       : "Upload failed. " + *outcome.error;
    say(reason);
    if (fromFile) {
      say("The run stays in " + options_.uploadFile + ".");
    } else if (auto saved = saveRun(run, settings_.saveDirectories); saved) {
      // Must be set before print below, because the JSON document names the saved file.
      outcome.savedFile = pathText(*saved);
      say("The run was saved to " + *outcome.savedFile + ". Send it again with:");
      say("  vexal-monitor-cli -server " + client_.server.scheme + "://" + client_.server.host +
          " -upload " + *outcome.savedFile);
    } else {
      say("The run could not be saved: " + saved.error().text());
    }
    // The results are shown despite the failed upload, and the status stays kUploadFailed whatever
    // print returns.
    print(run, outcome);
    return kUploadFailed;
  }

  // Results on standard output: the table and the link, or the JSON document.
  bool print(const upload& run, const uploadOutcome& outcome) {
    // Both streams may be the same terminal, so the live line has to go before the table starts.
    progress_.finish();
    if (options_.json) {
      // The document is built completely before its first byte is written, so a failure here
      // leaves the output empty rather than cut off in the middle.
      auto document = resultDocument(run, outcome);
      if (!document) {
        say("The results cannot be written: " + document.error().text());
        return false;
      }
      std::fprintf(settings_.out, "%s\n", document->c_str());
    } else {
      std::fputs(resultTable(run.Checks).c_str(), settings_.out);
      if (const auto lines = findingLines(readRunFindings(run)); !lines.empty()) {
        std::fprintf(settings_.out, "\n%s", lines.c_str());
      }
      if (outcome.reportLink)
        std::fprintf(settings_.out, "\nReport: %s\n", outcome.reportLink->c_str());
    }
    std::fflush(settings_.out);
    return true;
  }

  int interrupted() { return message(kInterrupted, "Interrupted: nothing was uploaded."); }

  int message(int status, const std::string& text) {
    say(text);
    return status;
  }

  void say(const std::string& text) {
    progress_.finish();
    // The text can contain server replies and file names. printableText turns their line breaks
    // into spaces, so one call gives one line.
    std::fprintf(settings_.err, "%s\n", printableText(text).c_str());
    std::fflush(settings_.err);
  }

  const cliOptions& options_;
  const monitorClient& client_;
  const Context& context_;
  const runSettings& settings_;
  progressReporter progress_;
};

}  // namespace

int runHeadless(const cliOptions& options, const monitorClient& client, const Context& context,
                const runSettings& settings) {
  runFlow run(options, client, context, settings);
  return options.uploadFile.empty() ? run.fresh() : run.again();
}

std::vector<std::filesystem::path> defaultSaveDirectories() {
  std::vector<std::filesystem::path> directories;
  std::error_code error;
  // These overloads report through error instead of throwing. A directory that cannot be
  // determined is left out, so the list may be empty; saveRun then says that there is no directory
  // to save in.
  if (auto current = std::filesystem::current_path(error); !error) directories.push_back(current);
  if (auto temporary = std::filesystem::temp_directory_path(error); !error) {
    directories.push_back(temporary);
  }
  return directories;
}

}  // namespace vexal::cli
