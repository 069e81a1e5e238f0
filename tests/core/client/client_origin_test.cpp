/*
 * Checks how newMonitorClient judges an origin and which token it gives the client. Each test
 * first puts MONITOR_AGENT_TOKEN into a known state, then builds a client and looks at its error,
 * its URL or its token without calling nodes or upload. The default origin and token are passed in
 * explicitly, so the expectations do not depend on built-in values.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "client/client.h"

using vexal::clientSettings;
using vexal::newMonitorClient;

namespace {

const std::string kDefaultToken(64, 'a');
// Built from kDefaultToken, which must therefore stay defined above it in this file.
const clientSettings kSettings{"https://monitor.example", kDefaultToken};
const std::string kOriginRefusal = "enter a monitor server origin such as https://monitor.example";
const std::string kHTTPSRefusal = "the monitor server must use HTTPS";

// Sets MONITOR_AGENT_TOKEN for one test and restores its absence afterwards.
class TokenVariable {
 public:
  // Null removes the variable, which keeps "unset" apart from a value that is merely blank.
  explicit TokenVariable(const char* value) {
    if (value) {
      ::setenv("MONITOR_AGENT_TOKEN", value, 1);
    } else {
      ::unsetenv("MONITOR_AGENT_TOKEN");
    }
  }
  ~TokenVariable() { ::unsetenv("MONITOR_AGENT_TOKEN"); }
};

struct OriginCase {
  const char* origin;
  const char* refusal;  // null when accepted
  // Read only for accepted origins, so refusals leave it null.
  const char* url = nullptr;
};

}  // namespace

TEST(Origin, AcceptanceAndRefusals) {
  TokenVariable unset(nullptr);
  // The form of the origin is judged before its scheme: ftp with a path gets the origin refusal,
  // ftp without one the HTTPS refusal. A single trailing slash and an empty query or fragment are
  // dropped, and the scheme is lowercased while the host keeps its case. Among these cases plain
  // http passes for the exact name localhost and for loopback IP addresses; LOCALHOST, a trailing
  // dot and the short 127.1 are refused.
  const OriginCase cases[] = {
      {"monitor.example", kOriginRefusal.c_str()},
      {"//monitor.example", kHTTPSRefusal.c_str()},
      {"ftp://monitor.example", kHTTPSRefusal.c_str()},
      {"", kOriginRefusal.c_str()},
      {"https://monitor.example", nullptr, "https://monitor.example/api/nodes"},
      {"https://monitor.example/", nullptr, "https://monitor.example/api/nodes"},
      {"https://monitor.example:8443", nullptr, "https://monitor.example:8443/api/nodes"},
      {"https://Monitor.Example?#", nullptr, "https://Monitor.Example/api/nodes"},
      {"https://monitor.example/api", kOriginRefusal.c_str()},
      {"https://monitor.example/%61", kOriginRefusal.c_str()},
      {"https://monitor.example/%2", kOriginRefusal.c_str()},
      {"https://monitor.example//", kOriginRefusal.c_str()},
      {"https://monitor.example?x=1", kOriginRefusal.c_str()},
      {"https://monitor.example#top", kOriginRefusal.c_str()},
      {"https://user@monitor.example", kOriginRefusal.c_str()},
      {"https://@monitor.example", kOriginRefusal.c_str()},
      {"https://:8443", kOriginRefusal.c_str()},
      {"https://monitor.example:84a3", kOriginRefusal.c_str()},
      {"https://monitor example", kOriginRefusal.c_str()},
      {"https://[::1", kOriginRefusal.c_str()},
      {"https://monitor.example\n", kOriginRefusal.c_str()},
      {"ftp://monitor.example/api", kOriginRefusal.c_str()},
      {":monitor.example", kOriginRefusal.c_str()},
      {"localhost:8080", kOriginRefusal.c_str()},
      {"http://monitor.example", kHTTPSRefusal.c_str()},
      {"http://localhost:8080", nullptr, "http://localhost:8080/api/nodes"},
      {"http://127.0.0.1:8080", nullptr, "http://127.0.0.1:8080/api/nodes"},
      {"http://127.8.9.10", nullptr, "http://127.8.9.10/api/nodes"},
      {"http://[::1]:8080", nullptr, "http://[::1]:8080/api/nodes"},
      {"http://[0:0::1]", nullptr, "http://[0:0::1]/api/nodes"},
      {"http://[::ffff:127.0.0.1]:80", nullptr, "http://[::ffff:127.0.0.1]:80/api/nodes"},
      {"HTTP://localhost", nullptr, "http://localhost/api/nodes"},
      {"http://LOCALHOST", kHTTPSRefusal.c_str()},
      {"http://localhost.", kHTTPSRefusal.c_str()},
      {"http://127.1", kHTTPSRefusal.c_str()},
      {"http://[fe80::1%25lo]", kHTTPSRefusal.c_str()},
      {"http://[::2]", kHTTPSRefusal.c_str()},
      {"ws://localhost", kHTTPSRefusal.c_str()},
  };
  for (const auto& c : cases) {
    auto client = newMonitorClient(c.origin, kSettings);
    if (c.refusal) {
      ASSERT_FALSE(client) << c.origin;
      EXPECT_EQ(client.error().text(), c.refusal) << c.origin;
    } else {
      ASSERT_TRUE(client) << c.origin << ": " << client.error().text();
      EXPECT_EQ(client->server.url("/api/nodes"), c.url) << c.origin;
    }
  }
}

TEST(Origin, TokenChoice) {
  struct Case {
    const char* variable;  // null: unset
    const char* origin;
    std::string token;
  };
  // A variable with text left after trimming wins for the default origin and for others. Otherwise
  // the default token goes only to the default origin, compared without regard to case or a
  // trailing slash; an explicit :443 already counts as another origin and gets no token. Trimming
  // covers Unicode spaces such as U+3000 and U+00A0 but leaves the space inside "secret value".
  const Case cases[] = {
      {nullptr, "https://monitor.example", kDefaultToken},
      {nullptr, "HTTPS://MONITOR.EXAMPLE", kDefaultToken},
      {nullptr, "https://monitor.example/", kDefaultToken},
      {nullptr, "https://monitor.example:443", ""},
      {nullptr, "https://other.example", ""},
      {nullptr, "http://localhost:8080", ""},
      {" \t\u3000\n", "https://monitor.example", kDefaultToken},
      {"  secret  ", "https://monitor.example", "secret"},
      {"\u00a0secret value\u2029", "http://127.0.0.1:1", "secret value"},
      {"secret", "https://other.example", "secret"},
  };
  for (const auto& c : cases) {
    // Built anew in each round, so its destructor clears the variable before the next case sets
    // its own.
    TokenVariable variable(c.variable);
    auto client = newMonitorClient(c.origin, kSettings);
    ASSERT_TRUE(client) << c.origin;
    EXPECT_EQ(client->token, c.token)
        << c.origin << " with " << (c.variable ? c.variable : "unset");
  }
}

TEST(Origin, EmptyDefaultTokenLeavesTheDefaultOriginWithoutAToken) {
  TokenVariable unset(nullptr);
  auto client = newMonitorClient("https://monitor.example", {"https://monitor.example", ""});
  ASSERT_TRUE(client);
  EXPECT_EQ(client->token, "");
}
