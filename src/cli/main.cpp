/*
 * Turns the command line into one headless run and its exit status. Options are parsed first, so
 * help and malformed input return before a client or the HTTP library is set up. After that come
 * the client, the global HTTP setup, a cancellable context with its interrupt handler, and the
 * settings; they all live in main until runHeadless returns.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/context.h"
#include "cli_options.h"
#include "client/build_settings.h"
#include "client/client.h"
#include "client/http.h"
#include "console.h"
#include "headless_run.h"
#include "route/route.h"

using namespace vexal;
using namespace vexal::cli;

int main(int argc, char** argv) {
  const std::string program = "vexal-monitor-cli";
  const consoleSetup console;
  const auto arguments = programArguments(argc, argv);
  const auto options = parseCLIOptions(arguments, build::kDefaultOrigin);
  switch (options.outcome) {
    case cliOptions::Outcome::help:
      std::fputs(cliUsageText(program, build::kDefaultOrigin, true, routeToolName()).c_str(),
                 stdout);
      return kUploaded;
    case cliOptions::Outcome::malformed:
      std::fprintf(stderr, "%s\n%s", options.message.c_str(),
                   cliUsageText(program, build::kDefaultOrigin, false, routeToolName()).c_str());
      return kRefused;
    case cliOptions::Outcome::run:
      break;
  }

  auto client = newMonitorClient(options.server);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().text().c_str());
    return kRefused;
  }
  if (auto initialized = httpGlobalInit(); !initialized) {
    std::fprintf(stderr, "%s\n", initialized.error().text().c_str());
    return kProgramFailed;
  }

  // The one context of the run: only an interrupt ends it.
  const auto run = withCancel(Context::background());
  // Declared after run because its callback refers to it: locals are destroyed in reverse order,
  // so the handler goes before the context does.
  const interruptHandler interrupts([&run] { run.cancel(); });
  // Members not named here keep their defaults: stdout, stderr and the real checkers.
  runSettings settings{
      .progressColumns = isTerminal(stderr) ? terminalColumns(stderr) : 0,
      .saveDirectories = defaultSaveDirectories(),
  };
  // A terminal that does not tell its width gets the width that terminals start with.
  if (isTerminal(stderr) && settings.progressColumns <= 0) settings.progressColumns = 80;
  return runHeadless(options, *client, run, settings);
}
