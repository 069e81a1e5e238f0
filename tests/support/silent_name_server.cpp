// Runs a program in network and mount namespaces of its own, with nothing but loopback, where
// every host-name lookup goes to a name server that never answers: a UDP socket on
// 127.0.0.1:53 that this process opens and the program inherits and never reads. No query
// leaves the machine and no real name server is asked.
//
//   silent_name_server PROGRAM [ARGUMENT…]
//
// Exits 77 when the namespaces cannot be made here (not root, or no /etc/resolv.conf).
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kCannot = 77;

bool loopbackUp() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &request) == 0);
  if (s >= 0) ::close(s);
  return up;
}

// The lookups' only name server, which waits as long as a resolver lets it on every query.
bool pointResolverAtLoopback() {
  char path[] = "/tmp/vexal-silent-resolv-XXXXXX";
  const int file = ::mkstemp(path);
  if (file < 0) return false;
  constexpr char kConfig[] = "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";
  const bool written = ::write(file, kConfig, sizeof kConfig - 1) == sizeof kConfig - 1;
  ::close(file);
  // Private first, so that the bind below stays inside this namespace.
  const bool bound = written && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                     ::mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  ::unlink(path);
  return bound;
}

bool holdNameServerPort() {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);  // inherited by the program
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 || !pointResolverAtLoopback() || !loopbackUp() ||
      !holdNameServerPort()) {
    return kCannot;
  }
  ::execvp(argv[1], argv + 1);
  return 127;
}
