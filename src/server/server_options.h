#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "log_level.h"

namespace vexal::server {

inline constexpr std::string_view kTokenVariable = "MONITOR_SERVER_TOKEN";

struct serverOptions {
  std::string listenHost = "127.0.0.1";
  std::uint16_t listenPort = 8787;
  std::string nodesPath;
  std::string database = "monitor.db";  // an SQLite file or a PostgreSQL connection URI
  // The admin listener: none unless given.
  std::string adminListenHost;
  std::uint16_t adminListenPort = 0;
  // The least a line must matter to be written.
  logLevel leastLevel = logLevel::info;
  bool help = false;
};

// Reads the command line after the program name: --listen HOST:PORT, --admin-listen
// HOST:PORT, --nodes FILE (required), --db FILE|URI, --log-level error|warning|info,
// -h/--help; each option also as --name=value.
Result<serverOptions> parseServerOptions(std::span<const std::string_view> arguments);

// "127.0.0.1:8787" or "[::1]:8787": an IP literal (IPv6 in brackets) and a port from 0 to
// 65535; 0 lets the system choose.
Result<serverOptions> parseListenAddress(std::string_view text, serverOptions options);

std::string usageText(std::string_view program);

// The whole of a file.
Result<std::string> readFileBytes(const std::string& path);

}  // namespace vexal::server
