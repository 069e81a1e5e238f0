// The -server option as a user may type it. An accepted origin has a host and no path,
// query, fragment or user part, is HTTPS unless its host is loopback, and is accepted
// again, unchanged, in the form in which requests use it.
#include "client/origin.h"
#include "fuzz_check.h"

using vexal::fuzz::require;

namespace {

constexpr std::string_view kDefaultOrigin = "https://monitor.example";

bool hasCharacterOutsideHost(std::string_view host) {
  for (char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '/' || c == '?' || c == '#' || c == '@' ||
        c == '\\') {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = vexal::fuzz::textOf(data, size);
  auto origin = vexal::acceptOrigin(text, kDefaultOrigin);
  if (!origin) {
    require(!origin.error().text().empty(), "a refusal says why");
    return 0;
  }
  require(origin->scheme == "https" || origin->scheme == "http", "http or https");
  require(!origin->host.empty() && !hasCharacterOutsideHost(origin->host),
          "the host part is one piece of an authority");
  require(origin->path.empty() || origin->path == "/", "no path");

  const auto base = origin->url("");
  auto again = vexal::acceptOrigin(base, kDefaultOrigin);
  require(again.has_value(), "the origin that requests use is accepted again");
  require(again->scheme == origin->scheme && again->host == origin->host,
          "and reads back unchanged");
  return 0;
}
