#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <systemd/sd-daemon.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/address.h"
#include "client/client.h"
#include "monitor_server.h"
#include "postgres_connection.h"
#include "server_options.h"

using namespace vexal;
using namespace vexal::server;

namespace {

constexpr const char* kProgram = "vexal-monitor-server";

int refuseStart(const std::string& text, bool withUsage) {
  std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
  if (withUsage) std::fprintf(stderr, "\n%s", usageText(kProgram).c_str());
  return 2;
}

// Every connection takes a descriptor: the server's own connection cap should be what limits
// them, not the soft limit that shells start programs with.
void raiseDescriptorLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

void printLine(std::string_view line) {
  std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stdout);
}

using logFunction = std::function<void(logLevel, std::string_view)>;

// Reads the node list again, on SIGHUP: a list that agents would take replaces the served
// one; any other keeps it, and the line says why.
void reloadNodeList(monitorServer& server, const std::string& path, const logFunction& log) {
  auto list = readFileBytes(path);
  auto replaced = list ? server.replaceNodeList(std::move(*list))
                       : Result<std::size_t>(fail(list.error()));
  if (replaced) {
    log(logLevel::info, std::string(kProgram) + " serves the node list of " + path +
                            " again: " + std::to_string(*replaced) +
                            (*replaced == 1 ? " node" : " nodes"));
  } else {
    log(logLevel::warning, std::string(kProgram) + " keeps the node list it serves: " + path +
                               ": " + replaced.error().text());
  }
}

// Tells systemd, when it started the server as a Type=notify service, where it stands: ready,
// reloading, stopping. Without NOTIFY_SOCKET it does nothing.
void tellServiceManager(const std::string& state) {
  sd_notify(0, state.c_str());
}

// While the server serves, tells systemd it lives at half the watchdog's interval, when the
// unit asks for a watchdog (WatchdogSec=); ends as soon as it is told to.
class watchdogPinger {
 public:
  watchdogPinger() {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return;
    const auto interval = std::chrono::microseconds(usec / 2);
    thread_ = std::thread([this, interval] {
      std::unique_lock lock(mutex_);
      do {
        tellServiceManager("WATCHDOG=1");
      } while (!done_.wait_for(lock, interval, [&] { return ended_; }));
    });
  }
  ~watchdogPinger() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    done_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  watchdogPinger(const watchdogPinger&) = delete;
  watchdogPinger& operator=(const watchdogPinger&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  auto options = parseServerOptions(arguments);
  if (!options) return refuseStart(options.error().text(), true);
  if (options->help) {
    std::fputs(usageText(kProgram).c_str(), stdout);
    return 0;
  }
  // Every user of the machine can read a command line: a password in the URI goes from it
  // as soon as it has been read.
  for (int i = 1; i < argc; ++i) postgres::blotPasswordInArgument(argv[i]);

  if (options->database.empty()) {
    auto database =
        defaultDatabase(std::getenv(kDatabaseVariable.data()), std::getenv("STATE_DIRECTORY"));
    if (!database) return refuseStart(database.error().text(), false);
    options->database = std::move(*database);
  }

  const char* token = std::getenv(kTokenVariable.data());
  if (!token || !*token) {
    return refuseStart(std::string(kTokenVariable) +
                           " is not set: set it to the upload token that agents must send",
                       false);
  }

  auto nodeList = readFileBytes(options->nodesPath);
  if (!nodeList) return refuseStart(nodeList.error().text(), false);
  if (nodeList->size() > kNodeListLimit || !validateNodeList(*nodeList)) {
    std::fprintf(stderr, "%s: warning: agents will refuse the node list in %s\n", kProgram,
                 options->nodesPath.c_str());
  }

  // SIGINT and SIGTERM, which stop the server cleanly, and SIGHUP, which reads the node list
  // again, are taken by one thread with sigwait; every thread started from here on inherits
  // the blocked mask.
  sigset_t handledSignals;
  sigemptyset(&handledSignals);
  sigaddset(&handledSignals, SIGINT);
  sigaddset(&handledSignals, SIGTERM);
  sigaddset(&handledSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &handledSignals, nullptr);
  // A client that hangs up early must cost one failed write, not the process.
  signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit();

  const logFunction logLine = [shown = options->leastLevel](logLevel level,
                                                            std::string_view line) {
    if (level <= shown) printLine(line);
  };
  auto server = monitorServer::open({
      .listenHost = options->listenHost,
      .listenPort = options->listenPort,
      .nodeList = std::move(*nodeList),
      .database = options->database,
      .token = token,
      .adminListenHost = options->adminListenHost,
      .adminListenPort = options->adminListenPort,
      .trustedProxies = options->trustedProxies,
      .log = logLine,
  });
  if (!server) {
    std::fprintf(stderr, "%s: %s\n", kProgram, server.error().text().c_str());
    return 1;
  }

  const auto address = parseAddress(options->listenHost);
  printLine(std::string(kProgram) + " listening on http://" +
            connectionTarget(*address, (*server)->port()));
  if ((*server)->adminPort() != 0) {
    printLine(std::string(kProgram) + " admin listening on http://" +
              connectionTarget(*parseAddress(options->adminListenHost), (*server)->adminPort()));
  }

  std::thread signalWaiter([&] {
    for (;;) {
      int signal = 0;
      sigwait(&handledSignals, &signal);
      if (signal != SIGHUP) break;
      tellServiceManager("RELOADING=1");
      reloadNodeList(**server, options->nodesPath, logLine);
      tellServiceManager("READY=1");
    }
    tellServiceManager("STOPPING=1");
    (*server)->stop();
  });
  tellServiceManager("READY=1\nSTATUS=listening on http://" +
                     connectionTarget(*address, (*server)->port()));
  watchdogPinger watchdog;
  (*server)->serve();
  // Wakes the waiter when serving ended without a signal.
  pthread_kill(signalWaiter.native_handle(), SIGTERM);
  signalWaiter.join();
  return 0;
}
