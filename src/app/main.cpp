/*
 * Starts the monitor window or ends early with an exit status. Arguments, language, client and
 * HTTP setup are settled before main creates its QApplication, and a failure among them is shown
 * through showStartText. After that the window is built, the event loop runs, and the workers are
 * cancelled and waited for.
 */
#include <QApplication>
#include <QIcon>
#include <QWidget>

#include <string>
#include <vector>

#include "base/command_line.h"
#include "client/build_settings.h"
#include "client/client.h"
#include "display.h"
#include "language.h"
#include "monitor_ui.h"
#include "start_text.h"
#include "theme.h"

int main(int argc, char** argv) {
  using vexal::commandLine;
  using vexal::app::showStartText;
  using vexal::app::startText;
  const std::string program = "vexal-monitor";
  const auto arguments = vexal::programArguments(argc, argv);
  const vexal::commandOption options[] = {vexal::serverOption(vexal::build::kDefaultOrigin),
                                          vexal::languageOption()};
  const auto parsed = vexal::parseCommandLine(arguments, options);
  switch (parsed.outcome) {
    case commandLine::Outcome::help:
      showStartText(vexal::usageText(program, options), startText::information);
      return 0;
    case commandLine::Outcome::malformed:
      showStartText(parsed.message + '\n' + vexal::usageText(program, options), startText::failure);
      return 2;
    case commandLine::Outcome::run:
      break;
  }

  auto language = vexal::app::systemLanguage();
  if (parsed.wasGiven("lang")) {
    const auto code = QString::fromStdString(parsed.value("lang"));
    const auto chosen = vexal::app::languageFromCode(code);
    // An unrecognised code ends with status 2 instead of falling back to the system language.
    if (!chosen) {
      showStartText("invalid value \"" + parsed.value("lang") +
                        "\" for flag -lang: the window speaks en, de, es, fr, pl, pt-BR and ru\n" +
                        vexal::usageText(program, options),
                    startText::failure);
      return 2;
    }
    language = *chosen;
  }

  auto client = vexal::newMonitorClient(parsed.value("server"));
  if (!client) {
    showStartText(client.error().text() + '\n', startText::failure);
    return 2;
  }

  if (auto initialized = vexal::httpGlobalInit(); !initialized) {
    showStartText(initialized.error().text() + '\n', startText::failure);
    return 1;
  }

  if (!vexal::app::prepareDisplay()) return vexal::app::kNoDisplayStatus;

  // Qt sees no options of its own: the command line above is the whole interface.
  int applicationArgc = 1;
  // QApplication keeps a reference to the count, so the variable must outlive it.
  QApplication application(applicationArgc, argv);
  QGuiApplication::setDesktopFileName(QString::fromUtf8(vexal::build::kAppID));
  QCoreApplication::setApplicationName(QString::fromStdString(program));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/vexal-monitor.png")));
  vexal::app::applyDarkTheme(application);
  // Must precede setup(), which stores its tr() texts in the widgets once.
  vexal::app::useLanguage(language);

  vexal::app::monitorUI ui(*client);
  ui.setup();
  // Needs the widgets from setup(), because busy() writes to them; the posted result waits for the
  // event loop.
  ui.loadNodes();
  ui.window->show();
  QApplication::exec();

  // Closing the window has already cancelled the context; this covers other ways out of exec().
  // Worker tasks capture the controller, so they must finish before ui is destroyed.
  ui.context.cancel();
  ui.workers.wait();
  return 0;
}
