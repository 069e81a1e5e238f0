#include "display.h"

namespace vexal::app {

// A Windows session always has a desktop to show the window on; what can still fail there (a
// platform plugin missing beside the program) is the toolkit's own to report.
bool prepareDisplay() {
  return true;
}

}  // namespace vexal::app
