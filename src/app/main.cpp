#include <QApplication>
#include <QWidget>

#include <iostream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "client.h"
#include "command_line.h"
#include "display.h"
#include "monitor_ui.h"
#include "theme.h"

int main(int argc, char** argv) {
  using vexal::app::commandLine;
  const std::string program = "vexal-monitor";
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto options = vexal::app::parseCommandLine(arguments, vexal::build::kDefaultOrigin);
  switch (options.outcome) {
    case commandLine::Outcome::help:
      std::cerr << vexal::app::usageText(program, vexal::build::kDefaultOrigin);
      return 0;
    case commandLine::Outcome::malformed:
      std::cerr << options.message << '\n'
                << vexal::app::usageText(program, vexal::build::kDefaultOrigin);
      return 2;
    case commandLine::Outcome::run:
      break;
  }

  auto client = vexal::newMonitorClient(options.server);
  if (!client) {
    std::cerr << client.error().text() << '\n';
    return 2;
  }

  if (auto initialized = vexal::httpGlobalInit(); !initialized) {
    std::cerr << initialized.error().text() << '\n';
    return 1;
  }

  if (!vexal::app::prepareDisplay()) return vexal::app::kNoDisplayStatus;

  // Qt sees no options of its own: the command line above is the whole interface.
  int applicationArgc = 1;
  QApplication application(applicationArgc, argv);
  QGuiApplication::setDesktopFileName(QString::fromUtf8(vexal::build::kAppID));
  QCoreApplication::setApplicationName(QString::fromStdString(program));
  vexal::app::applyDarkTheme(application);

  vexal::app::monitorUI ui(*client);
  ui.setup();
  ui.loadNodes();
  ui.window->show();
  QApplication::exec();

  ui.context.cancel();
  ui.workers.wait();
  return 0;
}
