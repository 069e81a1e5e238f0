/*
 * Tests the command line at two levels. The parsing cases call parseCommandLine in this process
 * and compare the outcome, the server value and the message. The program cases start the built
 * monitor and compare its exit status and what it writes. Each test takes its rows from the
 * function of the same name ending in _data, which Qt Test runs first.
 */
#include <QProcess>
#include <QtTest>

#include "base/command_line.h"
#include "client/build_settings.h"

using vexal::commandLine;
using Outcome = vexal::commandLine::Outcome;

// Lets an Outcome be stored in a QVariant, which a column of the test table and QFETCH need.
Q_DECLARE_METATYPE(Outcome)

class CommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  // The server column counts only where the outcome is run; the other rows leave it empty and it
  // is not compared.
  void parsing_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("message");

    // Must equal the default given to serverOption in parsing(), since rows that expect it show
    // that no -server was taken.
    const QString fallback = "https://monitor.example";
    QTest::newRow("none") << QStringList{} << Outcome::run << fallback << "";
    QTest::newRow("one dash, next argument") << QStringList{"-server", "http://127.0.0.1:8787"}
                                             << Outcome::run << "http://127.0.0.1:8787"
                                             << "";
    QTest::newRow("two dashes, equals")
        << QStringList{"--server=https://a.example"} << Outcome::run << "https://a.example"
        << "";
    // A value given as empty stays empty and does not bring back the default.
    QTest::newRow("empty value after equals") << QStringList{"-server="} << Outcome::run << ""
                                              << "";
    QTest::newRow("last one wins")
        << QStringList{"-server", "https://a.example", "-server", "https://b.example"}
        << Outcome::run << "https://b.example"
        << "";
    // The -server after "extra" is never read, so the default stands.
    QTest::newRow("stops at a non-option")
        << QStringList{"extra", "-server", "https://a.example"} << Outcome::run << fallback << "";
    // Parsing on would make -bogus malformed; the outcome run shows that it stopped.
    QTest::newRow("stops after a double dash")
        << QStringList{"--", "-bogus"} << Outcome::run << fallback << "";
    QTest::newRow("a lone dash is no option")
        << QStringList{"-", "-bogus"} << Outcome::run << fallback << "";
    // The argument after -server is its value whatever it looks like, so this -h does not ask for
    // help.
    QTest::newRow("value looking like an option")
        << QStringList{"-server", "-h"} << Outcome::run << "-h"
        << "";
    QTest::newRow("help") << QStringList{"-h"} << Outcome::help << ""
                          << "";
    QTest::newRow("long help") << QStringList{"--help"} << Outcome::help << ""
                               << "";
    QTest::newRow("help after server")
        << QStringList{"-server", "x", "-help"} << Outcome::help << ""
        << "";
    QTest::newRow("unknown") << QStringList{"-verbose"} << Outcome::malformed << ""
                             << "flag provided but not defined: -verbose";
    // The message names the option with one dash even when two were typed, whereas a syntax error
    // below quotes the argument as it came.
    QTest::newRow("missing value") << QStringList{"--server"} << Outcome::malformed << ""
                                   << "flag needs an argument: -server";
    QTest::newRow("three dashes") << QStringList{"---server"} << Outcome::malformed << ""
                                  << "bad flag syntax: ---server";
    QTest::newRow("equals only") << QStringList{"-=x"} << Outcome::malformed << ""
                                 << "bad flag syntax: -=x";
  }

  void parsing() {
    QFETCH(QStringList, arguments);
    QFETCH(Outcome, outcome);
    QFETCH(QString, server);
    QFETCH(QString, message);
    std::vector<std::string> list;
    for (const auto& argument : arguments) list.push_back(argument.toStdString());
    // Only -server is declared here, yet the help rows still work: the parser knows -h and -help
    // by itself.
    const vexal::commandOption options[] = {vexal::serverOption("https://monitor.example")};
    const commandLine parsed = vexal::parseCommandLine(list, options);
    QCOMPARE(parsed.outcome, outcome);
    // The parser does not judge the origin: rows with "-h" or an empty server pass here, and
    // refusals of an origin are tested on the program.
    if (outcome == Outcome::run) QCOMPARE(QString::fromStdString(parsed.value("server")), server);
    QCOMPARE(QString::fromStdString(parsed.message), message);
  }

  // The built program: exit status and standard error, no window for any of these.
  void program_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("standardError");

    // The default origin is taken from the build settings, so the expected text follows whatever
    // origin the program was built with.
    const QString usage =
        QString(
            "Usage of vexal-monitor:\n  -lang code\n    \tLanguage of the window: en, de, es, fr, "
            "pl, pt-BR or ru (default: the system's)\n  -server string\n    \tMonitor server "
            "origin (default \"%1\")\n")
            .arg(vexal::build::kDefaultOrigin);
    // Help that was asked for ends with status 0 but is still written to standard error; the
    // refusals below end with 2.
    QTest::newRow("help") << QStringList{"-help"} << 0 << usage;
    QTest::newRow("unknown option")
        << QStringList{"-x"} << 2 << "flag provided but not defined: -x\n" + usage;
    QTest::newRow("missing value")
        << QStringList{"-server"} << 2 << "flag needs an argument: -server\n" + usage;
    // A refused origin gets one line without the usage text, unlike a malformed option or an
    // unknown language.
    QTest::newRow("origin refusal")
        << QStringList{"-server", "monitor.example"} << 2
        << QString("enter a monitor server origin such as %1\n").arg(vexal::build::kDefaultOrigin);
    QTest::newRow("language it does not speak")
        << QStringList{"--lang", "ja"} << 2
        << "invalid value \"ja\" for flag -lang: the window speaks en, de, es, fr, pl, pt-BR and "
           "ru\n" +
               usage;
    // Speaking pt-BR does not make another region of Portuguese acceptable.
    QTest::newRow("language as a bare region")
        << QStringList{"-lang=pt-PT"} << 2
        << "invalid value \"pt-PT\" for flag -lang: the window speaks en, de, es, fr, pl, "
           "pt-BR and ru\n" +
               usage;
    QTest::newRow("HTTPS refusal") << QStringList{"--server=http://monitor.example"} << 2
                                   << "the monitor server must use HTTPS\n";
  }

  void program() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, standardError);
    QProcess process;
    // No display at all: a program that tried to open a window would fail here.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("QT_QPA_PLATFORM", "none-such");
    process.setProcessEnvironment(environment);
    // The arguments go over as a list with no shell between, so they need no quoting.
    process.start(MONITOR_EXECUTABLE, arguments);
    // Also false when the program could not be started at all.
    QVERIFY(process.waitForFinished(30000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    // Windows ends the lines of a text stream with CR LF.
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()).replace("\r\n", "\n"),
             standardError);
    // Nothing may go to standard output, not even the help.
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
  }
};

// Makes a QCoreApplication only, so the test itself needs no display either.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"
