#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"

// What every fuzz target shares: the input as text, and a check that stops the run with a
// message, so that a broken promise counts as a crash like any memory error.
namespace vexal::fuzz {

inline std::string_view textOf(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline void require(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

inline bool isValidUTF8(std::string_view text) {
  return toValidUTF8(text) == text;
}

}  // namespace vexal::fuzz
