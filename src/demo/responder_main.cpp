// A game server for the local demo: answers the server-list status exchange on loopback
// until interrupted.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "game_responder.h"

namespace {

// The address shown here as the default is set separately in `main`, so the two must change
// together.
constexpr const char* kUsage =
    "usage: vexal-game-responder [--listen ADDRESS:PORT] [--version NAME] [--delay-ms N]\n"
    "  --listen    where to listen (default 127.0.0.2:25565; IPv6 in brackets)\n"
    "  --version   the version name in the status response (default 1.21.4)\n"
    "  --delay-ms  milliseconds to hold each answer (default 0)\n";

// Reads the arguments as name and value pairs; a repeated option overrides the earlier one. On
// false, `options` may already hold the values read before the bad argument.
bool parseOptions(int argc, char** argv, vexal::demo::gameResponderOptions& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (i + 1 == argc) return false;
    std::string_view value = argv[++i];
    if (name == "--listen") {
      options.listen = value;
    } else if (name == "--version") {
      options.version = value;
    } else if (name == "--delay-ms") {
      unsigned delay = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), delay);
      // Parsing stops at the first character that is no digit, so the end is checked too: "250ms"
      // yields 250 with `end` at the "m" and is refused. A number too large for `unsigned` sets
      // `ec`.
      if (ec != std::errc() || end != value.data() + value.size()) return false;
      options.delay = std::chrono::milliseconds(delay);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  vexal::demo::gameResponderOptions options;
  options.listen = "127.0.0.2:25565";
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!parseOptions(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  auto responder = vexal::demo::gameResponder::start(options);
  if (!responder) {
    std::fprintf(stderr, "vexal-game-responder: %s\n", responder.error().text().c_str());
    return 1;
  }
  std::printf("answering the status exchange on %s as version %s\n", (*responder)->target().c_str(),
              options.version.c_str());
  // Output to a pipe or file is buffered, and the process now blocks: without the flush a reader
  // would not see the line until exit.
  std::fflush(stdout);

  boost::asio::io_context io;
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  // The handler can be empty because this wait is the context's only work: `run` blocks until one
  // of the signals arrives, then returns, and `main` ends normally, destroying `responder`.
  signals.async_wait([](const boost::system::error_code&, int) {});
  io.run();
  return 0;
}
