#pragma once

namespace vexal::app {

// The exit status when the window cannot be opened for want of a display.
inline constexpr int kNoDisplayStatus = 1;

// Called before the application is created. Without any display to open (neither X11 nor
// Wayland; Windows always has one), it says so on standard error and returns false.
// Otherwise it returns true, and if the display it names cannot be reached after all, the
// toolkit's abort while creating the application becomes the same kind of sentence and the
// exit status kNoDisplayStatus.
bool prepareDisplay();

}  // namespace vexal::app
