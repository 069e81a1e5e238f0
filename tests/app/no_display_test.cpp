/*
 * Starts the built program once per data row, in an environment stripped of display settings, and
 * checks how it gives up. Each row supplies the platform and display to set and the sentence
 * expected at the end of standard error. The program must exit by itself with status 1 and print
 * nothing on standard output.
 */
#include <QProcess>
#include <QtTest>

// The built program where no window can be opened: a sentence on standard error and status 1,
// never the toolkit's abort.
class NoDisplayTest : public QObject {
  Q_OBJECT

 private slots:
  void withoutADisplayTheProgramSaysSo_data() {
    QTest::addColumn<QString>("platform");  // QT_QPA_PLATFORM; empty: unset
    QTest::addColumn<QString>("display");   // DISPLAY; empty: unset
    QTest::addColumn<QString>("sentence");

    QTest::newRow("nothing set")
        << ""
        << ""
        << "vexal-monitor needs a display for its window, and neither DISPLAY nor "
           "WAYLAND_DISPLAY is set. Start it from a desktop session.\n";
    const QString unreachable =
        "vexal-monitor could not open its window: the display could not be reached. Start it "
        "from a desktop session.\n";
    // A display number that no X server on this machine answers.
    QTest::newRow("X display not there") << ""
                                         << ":4242" << unreachable;
    QTest::newRow("platform asked for, display not there") << "xcb"
                                                           << ":4242" << unreachable;
    QTest::newRow("unknown platform") << "none-such"
                                      << "" << unreachable;
  }

  void withoutADisplayTheProgramSaysSo() {
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, sentence);
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    // Removes what the machine running the test may have set, so that a row's empty value really
    // means unset.
    for (const auto* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"}) {
      environment.remove(name);
    }
    if (!platform.isEmpty()) environment.insert("QT_QPA_PLATFORM", platform);
    if (!display.isEmpty()) environment.insert("DISPLAY", display);
    process.setProcessEnvironment(environment);
    process.start(MONITOR_EXECUTABLE, {"-server", "http://127.0.0.1:1"});
    // A program that did open a window would keep running, so the time limit turns that into a
    // failure.
    QVERIFY(process.waitForFinished(30000));
    // An abort counts as a crash exit, which the exit code alone would not tell apart.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const auto standardError = QString::fromUtf8(process.readAllStandardError());
    // Only the end is compared, as the toolkit may print messages of its own first.
    QVERIFY2(standardError.endsWith(sentence), qPrintable(standardError));
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
  }
};

// Runs without a GUI application, so the test itself needs no display.
QTEST_GUILESS_MAIN(NoDisplayTest)
#include "no_display_test.moc"
