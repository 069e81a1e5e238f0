#pragma once

// A throwaway PostgreSQL cluster for tests: made with initdb in a scratch directory, listening
// on a Unix socket inside it and on a free port of 127.0.0.1 only, stopped and removed when
// the object goes. Run as `nobody` when the tests run as root (PostgreSQL refuses root); the
// server dies with the process that started it even when that process is killed.

#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch_directory.h"

extern char** environ;

namespace vexal::testing {

class postgresCluster {
 public:
  static constexpr const char* kUser = "monitor";
  // Only for connections over TCP, which must give it; the Unix socket trusts its users.
  static constexpr const char* kPassword = "cluster-secret-7d1c";

  // `bin`: the directory of initdb and postgres.
  explicit postgresCluster(std::filesystem::path bin) : bin_(std::move(bin)) {
    data_ = directory_.path() / "data";
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody) {
        fail("no user nobody to run PostgreSQL as");
        return;
      }
      owner_ = {nobody->pw_uid, nobody->pw_gid};
      if (::chown(directory_.path().c_str(), owner_->first, owner_->second) != 0) {
        fail("cannot give the scratch directory to nobody");
        return;
      }
    }
    const auto passwordFile = directory_.path() / "password";
    std::ofstream(passwordFile) << kPassword << "\n";
    if (owner_ && ::chown(passwordFile.c_str(), owner_->first, owner_->second) != 0) {
      fail("cannot give the password file to nobody");
      return;
    }
    const int status =
        run({(bin_ / "initdb").string(), "-D", data_.string(), "-U", kUser, "--pwfile",
             passwordFile.string(), "--auth-local=trust", "--auth-host=scram-sha-256", "--no-sync",
             "--no-instructions", "-E", "UTF8", "--locale=C.UTF-8"},
            directory_.path() / "initdb.log", true);
    std::filesystem::remove(passwordFile);
    if (status != 0) {
      fail("initdb failed:\n" + readFile(directory_.path() / "initdb.log"));
      return;
    }
    port_ = freePort();
    start();
  }

  ~postgresCluster() { stop(); }
  postgresCluster(const postgresCluster&) = delete;
  postgresCluster& operator=(const postgresCluster&) = delete;

  // Empty when the cluster runs; otherwise what went wrong.
  const std::string& problem() const { return problem_; }
  std::uint16_t port() const { return port_; }

  // Over the Unix socket, without a password.
  std::string uri(const std::string& database = "postgres", const std::string& user = kUser) const {
    return "postgresql://" + user + "@" + percentEncoded(directory_.path().string()) + ":" +
           std::to_string(port_) + "/" + database;
  }

  // Over TCP on 127.0.0.1; the password is the caller's to add.
  std::string tcpURI(const std::string& database, const std::string& userInfo) const {
    return "postgresql://" + userInfo + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
  }

  bool running() const { return pid_ > 0; }

  // Starts the server and waits until it takes connections.
  bool start() {
    if (pid_ > 0) return true;
    pid_ =
        spawn({(bin_ / "postgres").string(), "-D", data_.string(), "-p", std::to_string(port_),
               "-k", directory_.path().string(), "-c", "listen_addresses=127.0.0.1", "-c",
               "max_connections=100", "-c", "shared_buffers=32MB", "-c", "log_min_messages=fatal",
               // A commit still reaches the system before it is answered, so a server that
               // is killed or stopped keeps it; only a crash of the machine would not.
               "-c", "fsync=off"},
              directory_.path() / "server.log", false);
    if (pid_ <= 0) return fail("postgres did not start");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (PQping(uri().c_str()) != PQPING_OK) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return fail("postgres ended:\n" + readFile(directory_.path() / "server.log"));
      }
      if (std::chrono::steady_clock::now() > until) {
        return fail("postgres did not take connections within a minute");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // A fast shutdown: sessions are ended, committed work is kept.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

  // Stops or continues the server and every process it started, as a database host that
  // drops every packet would look: connections stay open and nothing answers.
  void pause() { signalAll(SIGSTOP); }
  void resume() { signalAll(SIGCONT); }

  // Runs one statement as the cluster's owner in its `postgres` database; whether it worked.
  bool execute(const std::string& sql) const {
    PGconn* db = PQconnectdb(uri().c_str());
    bool done = false;
    if (PQstatus(db) == CONNECTION_OK) {
      PGresult* r = PQexec(db, sql.c_str());
      done = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
      PQclear(r);
    }
    PQfinish(db);
    return done;
  }

  // A new, empty database; false when it could not be made.
  bool createDatabase(const std::string& name) const {
    PGconn* db = PQconnectdb(uri().c_str());
    bool made = false;
    if (PQstatus(db) == CONNECTION_OK) {
      PGresult* r = PQexec(db, ("CREATE DATABASE " + name).c_str());
      made = PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
    }
    PQfinish(db);
    return made;
  }

  // A database name no other test of this process has had.
  static std::string freshName(const std::string& prefix) {
    static std::atomic<int> next = 0;
    return prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(next++);
  }

 private:
  // Notes the first problem; false, for the callers that return it.
  bool fail(std::string what) {
    if (problem_.empty()) problem_ = std::move(what);
    return false;
  }

  void signalAll(int signal) const {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    // The server's children: every process whose parent it is.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // "pid (name) state ppid …": the name may hold spaces and parentheses.
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 1));
      std::string state;
      pid_t parent = 0;
      if (rest >> state >> parent && parent == pid_) {
        ::kill(static_cast<pid_t>(std::stol(entry.path().filename().string())), signal);
      }
    }
  }

  static std::string percentEncoded(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  }

  static std::uint16_t freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    ::close(s);
    return port;
  }

  // Runs a PostgreSQL program as the cluster's owner, its output into `log`. The server dies
  // with us: setpriv arms the parent-death signal after it has changed the user.
  pid_t spawn(std::vector<std::string> command, const std::filesystem::path& log,
              bool oneShot) const {
    std::vector<std::string> argv{"setpriv"};
    if (owner_) {
      argv.insert(argv.end(), {"--reuid=" + std::to_string(owner_->first),
                               "--regid=" + std::to_string(owner_->second), "--clear-groups"});
    }
    if (!oneShot) argv.insert(argv.end(), {"--pdeathsig", "SIGQUIT"});
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // The locale of the tests' environment must not decide the cluster's, nor PG* variables
    // of the caller its settings.
    std::vector<std::string> environment{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C.UTF-8",
                                         "HOME=" + directory_.path().string()};
    std::vector<char*> env;
    for (auto& e : environment) env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, directory_.path().c_str());
    pid_t pid = -1;
    if (posix_spawnp(&pid, "setpriv", &actions, nullptr, args.data(), env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Runs a program to its end, within five minutes; its exit status, or -1.
  int run(std::vector<std::string> command, const std::filesystem::path& log, bool oneShot) const {
    const pid_t pid = spawn(std::move(command), log, oneShot);
    if (pid <= 0) return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path bin_;
  scratchDirectory directory_;
  std::filesystem::path data_;
  std::optional<std::pair<uid_t, gid_t>> owner_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string problem_;
};

}  // namespace vexal::testing
