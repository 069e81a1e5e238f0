/*
 * Turns the command line, environment values and files into what the server starts with. Arguments
 * are read from left to right into one options value, which is returned whole or replaced by the
 * first error. A database given on the command line and one from the environment pass the same
 * check of their kind, so neither way accepts a location that the other refuses. The parser leaves
 * the database empty when it is not given; choosing the default is a separate call.
 */
#include "server_options.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/address.h"
#include "run_store.h"

namespace vexal::server {

namespace {

constexpr std::string_view kListenError =
    "--listen needs an IP address and a port, such as 127.0.0.1:8787 or [::1]:8787";

// Closes the file on every way out of readFileBytes. A negative number is an open that failed,
// with nothing to close.
struct fileDescriptor {
  int fd;
  ~fileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Works on its own copy of the options, so a caller whose address is refused still has its own
// unchanged. The host is kept as the parsed address written out again, not as it was typed.
Result<serverOptions> parseListenAddress(std::string_view text, serverOptions options) {
  const auto target = parseConnectionTarget(text);
  if (!target) return fail(std::string(kListenError));
  options.listenHost = addressText(target->address);
  options.listenPort = target->port;
  return options;
}

Result<serverOptions> parseServerOptions(std::span<const std::string_view> arguments) {
  serverOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view name = arguments[i];
    // Help does not end the reading: later arguments are still checked, so "--help --bogus" is an
    // error, while "--help" alone passes without --nodes.
    if (name == "-h" || name == "--help") {
      options.help = true;
      continue;
    }
    std::string_view value;
    // Tells an empty value from none: "--db=" has one, and must not take the next argument in its
    // place.
    bool hasValue = false;
    if (const auto equals = name.find('='); name.starts_with("--") && equals != name.npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      hasValue = true;
    }
    // Checked before a value is fetched, so an unknown option at the end is called unknown rather
    // than short of a value. The last branches below rely on it too: what reaches them can only be
    // --nodes or --db.
    if (name != "--listen" && name != "--admin-listen" && name != "--nodes" && name != "--db" &&
        name != "--log-level" && name != "--trusted-proxy") {
      return fail("unknown option " + std::string(name));
    }
    if (!hasValue) {
      if (i + 1 == arguments.size()) return fail(std::string(name) + " needs a value");
      // Steps the index as well, so that the value is not read again as an option.
      value = arguments[++i];
    }
    if (name == "--listen") {
      auto parsed = parseListenAddress(value, options);
      if (!parsed) return parsed;
      options = std::move(*parsed);
    } else if (name == "--admin-listen") {
      const auto target = parseConnectionTarget(value);
      if (!target) {
        return fail("--admin-listen needs an IP address and a port, such as 127.0.0.1:9787");
      }
      options.adminListenHost = addressText(target->address);
      options.adminListenPort = target->port;
    } else if (name == "--trusted-proxy") {
      const auto proxy = parseAddress(value, false);
      if (!proxy) {
        return fail("--trusted-proxy needs the IP address of a reverse proxy, such as 127.0.0.1");
      }
      // Each occurrence adds a proxy; for the other options that take a value, the last occurrence
      // wins.
      options.trustedProxies.push_back(proxy->unmapped());
    } else if (name == "--log-level") {
      if (value == "error") {
        options.leastLevel = logLevel::error;
      } else if (value == "warning") {
        options.leastLevel = logLevel::warning;
      } else if (value == "info") {
        options.leastLevel = logLevel::info;
      } else {
        return fail("--log-level needs error, warning or info");
      }
    } else if (value.empty()) {
      // An empty string in the options means that the option was not given, so an empty value is
      // refused here rather than stored.
      return fail(std::string(name) + (name == "--db" ? " needs a file name or a postgresql:// URI"
                                                      : " needs a file name"));
    } else if (name == "--nodes") {
      options.nodesPath = value;
    } else if (auto kind = databaseKindOf(value); !kind) {
      return fail("--db " + kind.error().text());
    } else {
      options.database = value;
    }
  }
  // Waits for the end of the loop because options may come in any order.
  if (!options.help && options.nodesPath.empty()) return fail("--nodes is required");
  return options;
}

Result<std::string> defaultDatabase(const char* variable, const char* stateDirectory) {
  if (variable && *variable) {
    // A value that is refused is an error, not a reason to fall back to monitor.db, which would
    // put the runs somewhere the operator did not name.
    if (auto kind = databaseKindOf(variable); !kind) {
      return fail(std::string(kDatabaseVariable) + " " + kind.error().text());
    }
    return std::string(variable);
  }
  std::string_view directory = stateDirectory ? stateDirectory : "";
  // Without a colon find returns npos and the whole text is kept. "/var/lib/a:/var/lib/b" leads to
  // "/var/lib/a/monitor.db"; an empty first entry counts as no directory.
  directory = directory.substr(0, directory.find(':'));
  if (directory.empty()) return std::string("monitor.db");
  return std::string(directory) + (directory.ends_with('/') ? "" : "/") + "monitor.db";
}

std::string usageText(std::string_view program) {
  // The option names and defaults in this text are written by hand, so a change to the parser or
  // to serverOptions has to be repeated here.
  std::string text = "Usage: ";
  text += program;
  text += R"( --nodes FILE [--listen HOST:PORT] [--db FILE|URI] [--admin-listen HOST:PORT]
       [--trusted-proxy ADDRESS]... [--log-level LEVEL]

Serves a node list to vexal//monitor agents, accepts their uploads and shows the reports.

  --nodes FILE        JSON node list, served byte for byte at /api/nodes
  --listen HOST:PORT  address to listen on (default 127.0.0.1:8787; IPv6 as [::1]:8787;
                      port 0 picks a free port)
  --db FILE|URI       where uploaded runs are stored: an SQLite file (:memory: keeps them
                      only while the server runs), or a PostgreSQL database that several
                      servers may share, given as a connection URI such as
                      postgresql://monitor@db.internal/monitor; without it,
                      MONITOR_SERVER_DB, else monitor.db in STATE_DIRECTORY (set by
                      systemd), else monitor.db in the current directory
  --admin-listen HOST:PORT
                      also listen here for the provider's own tools, never for agents:
                      /healthz, /metrics (Prometheus) and /overview; keep it off the
                      public network (none unless given)
  --trusted-proxy ADDRESS
                      a reverse proxy in front of the server (again for each one): the
                      client of a request it passes on is the one it names in
                      X-Forwarded-For, for reports and the log (none unless given)
  --log-level LEVEL   the lines written to standard output: error (faults of the server),
                      warning (also the database away and node lists not taken) or info
                      (also a line for each request, each stored run and each reload;
                      the default)
  -h, --help          show this help

The upload token that agents must send is read from the environment variable
MONITOR_SERVER_TOKEN, which must be set and not empty. A PostgreSQL password is best given
in PGPASSWORD or a password file (~/.pgpass, or the file PGPASSFILE names), or in a URI in
MONITOR_SERVER_DB, rather than in a URI on the command line; the other PG* variables of
libpq apply as well.
)";
  return text;
}

Result<std::string> readFileBytes(const std::string& path) {
  const fileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  const int fd = file.fd;
  if (fd < 0) return fail("open " + path + ": " + std::strerror(errno));
  struct stat info {};
  // Asks the open descriptor, not the path, so the check is about the very file that is read even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) return fail("read " + path + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail("read " + path + ": not a regular file");
  std::string bytes;
  char buffer[65536];
  // Reads until read() returns 0 instead of relying on the size from fstat, so short reads and a
  // file that grows are handled. An error drops what was read so far: the caller gets all or
  // nothing.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read " + path + ": " + std::strerror(errno));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace vexal::server
