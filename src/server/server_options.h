#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/address.h"
#include "base/error.h"
#include "log_level.h"

namespace vexal::server {

inline constexpr std::string_view kTokenVariable = "MONITOR_SERVER_TOKEN";
inline constexpr std::string_view kDatabaseVariable = "MONITOR_SERVER_DB";

struct serverOptions {
  std::string listenHost = "127.0.0.1";
  std::uint16_t listenPort = 8787;
  std::string nodesPath;
  // An SQLite file or a PostgreSQL connection URI; empty when --db is not given.
  std::string database;
  // The admin listener: none unless given.
  std::string adminListenHost;
  std::uint16_t adminListenPort = 0;
  // Reverse proxies trusted to name the client in X-Forwarded-For.
  std::vector<Address> trustedProxies;
  // The least a line must matter to be written.
  logLevel leastLevel = logLevel::info;
  bool help = false;
};

// Reads the command line after the program name: --listen HOST:PORT, --admin-listen
// HOST:PORT, --nodes FILE (required), --db FILE|URI, --trusted-proxy ADDRESS (again for each),
// --log-level error|warning|info, -h/--help; each option also as --name=value.
Result<serverOptions> parseServerOptions(std::span<const std::string_view> arguments);

// "127.0.0.1:8787" or "[::1]:8787": an IP literal (IPv6 in brackets) and a port from 0 to
// 65535; 0 lets the system choose.
Result<serverOptions> parseListenAddress(std::string_view text, serverOptions options);

// Where runs are kept when --db is not given: the value of MONITOR_SERVER_DB when it is set
// and not empty (a service's environment file is read by no other user, unlike a command
// line, so a URI with a password belongs there); else monitor.db in the state directory that
// systemd made for the service (STATE_DIRECTORY, the first of its list); else monitor.db in
// the current directory.
Result<std::string> defaultDatabase(const char* variable, const char* stateDirectory);

std::string usageText(std::string_view program);

// The whole of a file.
Result<std::string> readFileBytes(const std::string& path);

}  // namespace vexal::server
