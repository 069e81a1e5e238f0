#include <QAbstractButton>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <chrono>

#include "cell_delegate.h"
#include "language.h"
#include "monitor_server.h"
#include "monitor_ui.h"
#include "time_left.h"

using vexal::app::monitorUI;
using namespace vexal::testing;
using namespace std::chrono_literals;

namespace {

// A text of the window's own where it is shown, and whether it had the room it needs.
struct shownText {
  QString text;
  bool cut = false;
};
using shownTexts = QMap<QString, shownText>;

void note(shownTexts& texts, const QString& place, const shownText& shown) {
  if (!shown.text.isEmpty()) texts[place] = shown;
}

bool isCut(const QLabel& label) {
  const auto room = label.contentsRect();
  if (label.wordWrap()) return label.heightForWidth(room.width()) > room.height();
  return label.fontMetrics().horizontalAdvance(label.text()) > room.width();
}

// Every label's and button's text under `root`, and every accessible name and description,
// by the place of the widget in the tree: the same in every language. A widget that is not
// on screen has no room to judge. Empty texts are no one's language.
void readWidgets(const QString& stage, const QWidget& root, shownTexts& texts) {
  // A text just set has its room only once the layouts have run again, which they do from
  // the event queue; a nested layout's run may ask for its parent's.
  for (int round = 0; round < 4; ++round) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
  note(texts, stage + "/title", {root.windowTitle()});
  // A text too long for its place may also push the window past its size instead; a dialog
  // sizes itself to what it says.
  if (!qobject_cast<const QDialog*>(&root)) {
    note(texts, "size/" + stage, {QStringLiteral("%1x%2").arg(root.width()).arg(root.height())});
  }
  int index = 0;
  for (const auto* widget : root.findChildren<QWidget*>()) {
    const auto place = QStringLiteral("%1/%2#%3")
                           .arg(stage, widget->metaObject()->className(), QString::number(index++));
    const bool onScreen = widget->isVisible();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      // The report link's label holds the link as markup: data, not a text of its own.
      if (label->textFormat() != Qt::RichText && !label->text().isEmpty()) {
        note(texts, place, {label->text(), onScreen && isCut(*label)});
      }
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
      note(texts, place,
           {button->text(), onScreen && button->width() < button->sizeHint().width()});
    } else if (const auto* bar = qobject_cast<const QProgressBar*>(widget)) {
      note(texts, place, {bar->text()});
    }
    note(texts, place + "/name", {widget->accessibleName()});
    note(texts, place + "/description", {widget->accessibleDescription()});
  }
}

// The table's headers and cells, each against its column's width.
void readTable(const QString& stage, const QTableView& table, shownTexts& texts) {
  const auto* header = table.horizontalHeader();
  QFont bold = header->font();
  bold.setBold(true);
  const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  auto* model = table.model();
  auto* delegate = qobject_cast<vexal::app::cellDelegate*>(table.itemDelegate());
  for (int column = 0; column < model->columnCount(); ++column) {
    const auto text = model->headerData(column, Qt::Horizontal).toString();
    const int needed = QFontMetrics(bold).horizontalAdvance(text) + 2 * margin;
    note(texts, QStringLiteral("%1/header%2").arg(stage).arg(column),
         {text, needed > header->sectionSize(column)});
  }
  for (int row = 0; row < model->rowCount(); ++row) {
    // The node's own cell is its name and host: data.
    for (int column = 1; column < model->columnCount(); ++column) {
      const auto cell = model->index(row, column);
      QStyleOptionViewItem option;
      option.initFrom(&table);
      option.rect = table.visualRect(cell);
      const auto place = QStringLiteral("%1/cell%2,%3").arg(stage).arg(row).arg(column);
      note(texts, place, {cell.data().toString(), delegate->isCut(table, option, cell)});
      note(texts, place + "/spoken", {cell.data(Qt::AccessibleTextRole).toString()});
      // A failed check's tooltip is the system's error: data. Figures are the window's own.
      if (cell.data(Qt::ForegroundRole).isNull()) {
        note(texts, place + "/tooltip", {cell.data(Qt::ToolTipRole).toString()});
      }
    }
  }
}

template <typename Dialog>
Dialog* openDialog(const monitorUI& ui) {
  for (auto* dialog : ui.window->findChildren<Dialog*>()) {
    if (dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// A whole run in `language` against a monitor server on loopback, and the window's texts
// read at each step: the list loaded, an upload refused, the question before discarding,
// the upload retried and its link copied, a cell's details and a node's host.
void runThrough(const QLocale& language, shownTexts& texts) {
  vexal::app::useLanguage(language);
  MonitorServer server({nodeList(R"([{"name":"Alpha","ip":"127.0.0.2"},)"
                                 R"({"name":"Bravo","ip":"bravo.invalid"}])")},
                       {kStorageOffline, kUploaded});
  const auto client = server.client();
  monitorUI ui(client);
  // Whichever way this ends, the workers are gone before the window they post to.
  struct lastWorker {
    monitorUI& ui;
    ~lastWorker() {
      ui.context.cancel();
      ui.workers.wait();
    }
  } waitForWorkers{ui};
  ui.checkers = fakeCheckers();
  ui.setup();
  ui.window->show();
  QVERIFY(QTest::qWaitForWindowExposed(ui.window.get()));
  ui.loadNodes();
  QTRY_VERIFY(!ui.nodes.empty() && ui.start->isEnabled());
  readWidgets("loaded", *ui.window, texts);
  readTable("loaded", *ui.table, texts);

  ui.start->click();
  QTRY_VERIFY(ui.discard->isVisible() && ui.start->isEnabled());
  readWidgets("refused", *ui.window, texts);
  readTable("refused", *ui.table, texts);

  ui.discard->click();
  auto* question = openDialog<QMessageBox>(ui);
  QVERIFY(question);
  readWidgets("question", *question, texts);
  question->reject();

  ui.start->click();
  QTRY_VERIFY(ui.report->isVisible() && ui.start->isEnabled());
  ui.copyURL->click();
  readWidgets("uploaded", *ui.window, texts);
  // Kept for a person to look at, as the suite's other screenshots are.
  QDir().mkpath("gtest-results");
  QVERIFY(ui.window->grab().save(
      QStringLiteral("gtest-results/window-%1.png").arg(QLocale().bcp47Name())));

  ui.showDetails(0, 2);
  auto* details = openDialog<QDialog>(ui);
  QVERIFY(details);
  readWidgets("details", *details, texts);
  details->reject();

  ui.showDetails(0, 0);
  auto* host = openDialog<QMessageBox>(ui);
  QVERIFY(host);
  readWidgets("host", *host, texts);
  host->reject();

  for (const auto left : {5s, 30s, 60s, 180s}) {
    note(texts, QStringLiteral("time left %1").arg(left.count()), {vexal::app::timeLeftText(left)});
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Texts that are the same in English by right: names of things, and words that a language
// happens to share with English.
bool sameByRight(const QString& language, const QString& text) {
  static const QStringList everywhere{"vexal//monitor", "MTR",   "TCP :25565", "Minecraft :25565",
                                      "Alpha",          "Bravo", "OK"};
  static const QMap<QString, QStringList> shared{
      {"de", {"Node", "Nodes", "Status"}}, {"es", {"&No"}}, {"pt_BR", {"Status"}}};
  if (everywhere.contains(text) || shared.value(language).contains(text)) return true;
  // Hosts, the report link and the indented record are data.
  return text.startsWith("127.0.0.") || text.startsWith("http://") || text.startsWith("{");
}

}  // namespace

class LanguageTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(vexal::httpGlobalInit());
    runThrough(QLocale(QLocale::English), english_);
    QVERIFY(!english_.isEmpty());
  }

  void cleanupTestCase() { vexal::app::useLanguage(QLocale(QLocale::English)); }

  void theWindowSpeaksIt_data() {
    QTest::addColumn<QString>("language");
    for (const auto& language : vexal::app::shippedLanguages()) {
      QTest::newRow(language.toUtf8()) << language;
    }
  }

  // No text of the window's own stays English, and none is cut where English has the room.
  void theWindowSpeaksIt() {
    QFETCH(QString, language);
    const auto chosen = vexal::app::languageFromCode(language);
    QVERIFY(chosen);
    shownTexts translated;
    runThrough(*chosen, translated);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(translated.keys(), english_.keys());
    // The texts of the window and the places they are in: one wrong place and the rest of
    // the comparison would be of different things.
    QStringList english, cut;
    for (auto seen = english_.cbegin(); seen != english_.cend(); ++seen) {
      const auto& here = translated[seen.key()];
      if (seen.key().startsWith("size/")) {
        if (here.text != seen->text) cut << seen.key() + ": " + here.text;
        continue;
      }
      if (here.text == seen->text && !sameByRight(language, here.text)) {
        english << seen.key() + ": " + here.text;
      }
      if (here.cut && !seen->cut) cut << seen.key() + ": " + here.text;
    }
    QVERIFY2(english.isEmpty() && cut.isEmpty(),
             qPrintable("still English: " + english.join("; ") + "\ncut: " + cut.join("; ")));
  }

  // Without a choice the window speaks the system's language. The suite runs this case again
  // in a German system, on Linux and under wine.
  void followsTheSystemLanguage() {
    const auto expected = qEnvironmentVariable("MONITOR_EXPECTED_LANGUAGE");
    if (expected.isEmpty()) QSKIP("for a system whose language the suite sets");
    const auto language = vexal::app::systemLanguage();
    QCOMPARE(language.name(), expected);
    vexal::app::useLanguage(language);
    const auto client = vexal::newMonitorClient("https://monitor.example");
    QVERIFY(client);
    monitorUI ui(*client);
    ui.setup();
    QCOMPARE(ui.start->text(), QString("Nodes laden"));
    QCOMPARE(vexal::app::localNumber(2.5, 1), QString("2,5"));
    vexal::app::useLanguage(QLocale(QLocale::English));
  }

  // Figures in the window's texts take the local decimal mark; what is uploaded does not.
  void figuresAreWrittenTheLocalWay() {
    vexal::app::useLanguage(*vexal::app::languageFromCode("de"));
    QCOMPARE(vexal::app::localNumber(12.25, 1), QString("12,2"));
    QCOMPARE(vexal::app::localNumber(1234.5, 1), QString("1234,5"));
    vexal::checkUpdate tcp{1, "1.5 ms", vexal::connectionCheck{.OK = true, .LatencyMS = 1.5}};
    QCOMPARE(vexal::app::cellText(tcp), QString("1,5 ms"));
    const vexal::upload run{
        "run",
        {vexal::nodeChecks{.Node = "Alpha", .TCP = std::get<vexal::connectionCheck>(tcp.result)}}};
    const auto body = vexal::toJSON(run);
    QVERIFY(body);
    QVERIFY(body->find("\"latencyMs\":1.5") != std::string::npos);
    vexal::app::useLanguage(QLocale(QLocale::English));
    QCOMPARE(vexal::app::cellText(tcp), QString("1.5 ms"));
  }

  // Which language the window takes from a code or from the system.
  void languagesByCode_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("chosen");  // empty: refused
    QTest::newRow("German") << "de"
                            << "de_DE";
    QTest::newRow("German of Austria") << "de-AT"
                                       << "de_AT";
    QTest::newRow("Brazilian") << "pt-BR"
                               << "pt_BR";
    QTest::newRow("Brazilian, underscore") << "pt_BR"
                                           << "pt_BR";
    QTest::newRow("Portuguese of Portugal") << "pt-PT"
                                            << "";
    QTest::newRow("Russian") << "ru"
                             << "ru_RU";
    QTest::newRow("English") << "en"
                             << "en_US";
    QTest::newRow("British English") << "en-GB"
                                     << "en_US";
    QTest::newRow("Japanese") << "ja"
                              << "";
    QTest::newRow("nonsense") << "xx"
                              << "";
    QTest::newRow("C") << "C"
                       << "";
    QTest::newRow("empty") << ""
                           << "";
  }

  void languagesByCode() {
    QFETCH(QString, code);
    QFETCH(QString, chosen);
    const auto language = vexal::app::languageFromCode(code);
    QCOMPARE(language ? language->name() : QString(), chosen);
  }

 private:
  shownTexts english_;
};

QTEST_MAIN(LanguageTest)
#include "language_test.moc"
