#include "display.h"

#include <QGuiApplication>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace vexal::app {

namespace {

QtMessageHandler toolkitHandler = nullptr;

void onToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Until a platform plugin has opened a display, a fatal message is the toolkit giving up on
  // opening one; its own text talks of reinstalling, which would not help. Its warnings before
  // it (such as the display it could not connect to) still go out as usual.
  if (type == QtFatalMsg && QGuiApplication::platformName().isEmpty()) {
    std::fputs(
        "vexal-monitor could not open its window: the display could not be reached. "
        "Start it from a desktop session.\n",
        stderr);
    std::fflush(stderr);
    // Nothing has started that would need an orderly end, and returning would abort.
    std::_Exit(kNoDisplayStatus);
  }
  if (toolkitHandler) toolkitHandler(type, context, message);
}

}  // namespace

bool prepareDisplay() {
  const bool platformChosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
  if (!platformChosen && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::fputs(
        "vexal-monitor needs a display for its window, and neither DISPLAY nor WAYLAND_DISPLAY "
        "is set. Start it from a desktop session.\n",
        stderr);
    return false;
  }
  toolkitHandler = qInstallMessageHandler(onToolkitMessage);
  return true;
}

}  // namespace vexal::app
