/*
 * Checks a bearer header against the token and draws report ids. The scheme and the spaces are
 * peeled off with ordinary early exits, and what remains goes to a comparison that runs to its
 * end. An id is random bytes from the kernel spelled in base64.
 */
#include "secrets.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace vexal::server {

namespace {

constexpr std::string_view kBase64URL =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

bool constantTimeEquals(std::string_view given, std::string_view expected) {
  // volatile keeps the compiler from turning the loop into a comparison that stops early.
  volatile unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Past the end of `given` a zero stands in, so a short input is not read out of bounds; the
    // length check above has already made it unequal.
    const auto g = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
    difference = difference | (g ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0;
}

bool bearerTokenMatches(std::string_view authorization, std::string_view token) {
  constexpr std::string_view kScheme = "bearer";
  // An empty token matches nothing. More than the scheme's 6 characters must be there for front()
  // below to be valid.
  if (token.empty() || authorization.size() <= kScheme.size()) return false;
  if (asciiLower(authorization.substr(0, kScheme.size())) != kScheme) return false;
  auto credentials = authorization.substr(kScheme.size());
  if (credentials.front() != ' ') return false;
  while (!credentials.empty() && credentials.front() == ' ') credentials.remove_prefix(1);
  return constantTimeEquals(credentials, token);
}

Result<std::string> newReportID() {
  // 9 random bytes are exactly 12 base64 characters, with no padding.
  std::array<unsigned char, 9> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("read random bytes: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  std::string id;
  id.reserve(bytes.size() / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes make 24 bits, read from the top as four 6-bit digits: 1, 2, 3 give 0, 16, 8, 3,
    // so "AQID".
    const unsigned group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) id += kBase64URL[(group >> shift) & 0x3F];
  }
  return id;
}

}  // namespace vexal::server
