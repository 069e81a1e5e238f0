#include <QApplication>
#include <QIcon>
#include <QWidget>

#include <iostream>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "client/build_settings.h"
#include "client/client.h"
#include "display.h"
#include "monitor_ui.h"
#include "theme.h"

int main(int argc, char** argv) {
  using vexal::commandLine;
  const std::string program = "vexal-monitor";
  const auto arguments = vexal::programArguments(argc, argv);
  const vexal::commandOption options[] = {vexal::serverOption(vexal::build::kDefaultOrigin)};
  const auto parsed = vexal::parseCommandLine(arguments, options);
  switch (parsed.outcome) {
    case commandLine::Outcome::help:
      std::cerr << vexal::usageText(program, options);
      return 0;
    case commandLine::Outcome::malformed:
      std::cerr << parsed.message << '\n' << vexal::usageText(program, options);
      return 2;
    case commandLine::Outcome::run:
      break;
  }

  auto client = vexal::newMonitorClient(parsed.value("server"));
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
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/vexal-monitor.png")));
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
