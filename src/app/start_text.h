#pragma once

#include <string_view>

namespace vexal::app {

// What a text at start is: the usage that was asked for, or the reason the program stops.
enum class startText { information, failure };

// Shows a text of the program's start (the usage, a malformed command line, a refused origin)
// on standard error. A Windows program with a window has no standard error unless it was
// redirected: there the text goes to the console of the program that started it, or into a
// message box when that has none, as from Explorer (start_text_posix.cpp,
// start_text_windows.cpp).
void showStartText(std::string_view text, startText kind);

}  // namespace vexal::app
