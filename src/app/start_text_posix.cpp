/*
 * Writes the text to standard error as it is, whatever its kind.
 */
#include "start_text.h"

#include <cstdio>

namespace vexal::app {

void showStartText(std::string_view text, startText) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vexal::app
