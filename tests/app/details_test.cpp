/*
 * Checks the dialogs that open from the cells of the monitor's table, by mouse and by keyboard. No
 * test starts a run: each builds its own window, writes the nodes and, where needed, the check
 * results straight into it, and shows it before sending clicks or keys. The dialogs are then
 * looked up among the window's children, since showing them does not block the test.
 */
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableView>
#include <QtTest>

#include "language.h"
#include "monitor_ui.h"

using vexal::app::monitorUI;

namespace {

const std::string kUnresolved = "Resolve node: no such host";

// Alpha answered TCP while its route check runs; Bravo did not resolve; Charlie's route
// check brought its report.
void fillTable(monitorUI& ui) {
  // The order matters: resetRows follows the new nodes and comes before the cells are filled in.
  ui.nodes = {{"Alpha", "127.0.0.2"},
              {"Bravo", "bravo.invalid"},
              {"Charlie", "a-very-long-host-name-that-the-node-column-cuts.example.net"}};
  ui.resetRows();
  // Rows are indexed by node and then by stage. Stage 0 stands in table column 1, because column 0
  // is the node itself. This cell has a summary but no result, so there is nothing to open yet.
  ui.rows[0][0] = {0, "Running\u2026", {}};
  ui.rows[0][1] = {1, "1.5 ms", vexal::connectionCheck{.OK = true, .LatencyMS = 1.5}};
  for (int stage = 0; stage < 3; ++stage) ui.rows[1][stage].summary = "DNS failed";
  ui.rows[1][0].result = vexal::mtrCheck{.Error = kUnresolved};
  // The inner braces fill the connection part (not OK, no latency, the error), and the last text
  // is the version.
  ui.rows[1][2].result = vexal::minecraftCheck{{false, {}, kUnresolved}, ""};
  // The report is stored as compact JSON text; the details dialog is expected to show it indented.
  ui.rows[2][0] = {0, "12.5 ms \u00b7 0% loss",
                   vexal::mtrCheck{.OK = true,
                                   .Hops = 1,
                                   .LossPercent = 0.0,
                                   .AverageMS = 12.5,
                                   .Report = R"({"report":{"hubs":[{"count":1,"Avg":12.5}]}})"}};
}

// Takes table columns, not stages. visualRect answers in the viewport's coordinates, so the click
// has to go to the viewport and not to the table.
void selectCell(monitorUI& ui, int row, int column) {
  const auto index = ui.table->model()->index(row, column);
  QTest::mouseClick(ui.table->viewport(), Qt::LeftButton, {}, ui.table->visualRect(index).center());
}

// A closed dialog stays a child of the window until its deferred deletion runs, so only visible
// ones count as open.
QList<QDialog*> openDialogs(const monitorUI& ui) {
  QList<QDialog*> open;
  for (auto* dialog : ui.window->findChildren<QDialog*>()) {
    if (dialog->isVisible()) open << dialog;
  }
  return open;
}

}  // namespace

class DetailsTest : public QObject {
  Q_OBJECT

 private slots:
  // Pins the language, because the expected texts, such as "Close" and the decimal point in "1.5
  // ms", would otherwise follow the system's.
  void initTestCase() { vexal::app::useLanguage(QLocale(QLocale::English)); }

  void aSelectedCellOpensWhatLiesBehindIt_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");  // empty: nothing opens

    // A node's cell shows its name as the title and its host as the text.
    QTest::newRow("node") << 0 << 0 << "Alpha"
                          << "127.0.0.2";
    QTest::newRow("long node") << 2 << 0 << "Charlie"
                               << "a-very-long-host-name-that-the-node-column-cuts.example.net";
    // A check's title joins the node's name and the cell's summary. The text is the result as
    // JSON, where members that were not set are left out.
    QTest::newRow("TCP answered") << 0 << 2 << QString::fromUtf8("Alpha \u00b7 1.5 ms")
                                  << "{\n  \"ok\": true,\n  \"latencyMs\": 1.5\n}";
    QTest::newRow("route unresolved")
        << 1 << 1 << QString::fromUtf8("Bravo \u00b7 DNS failed")
        << "{\n  \"ok\": false,\n  \"error\": \"Resolve node: no such host\"\n}";
    // "report" appears twice: the outer one is the member of the check, the inner one belongs to
    // the stored report itself.
    QTest::newRow("route report")
        << 2 << 1 << QString::fromUtf8("Charlie \u00b7 12.5 ms \u00b7 0% loss")
        << "{\n  \"ok\": true,\n  \"hops\": 1,\n  \"lossPercent\": 0,\n  \"averageMs\": 12.5,\n"
           "  \"report\": {\n    \"report\": {\n      \"hubs\": [\n        {\n"
           "          \"count\": 1,\n          \"Avg\": 12.5\n        }\n      ]\n    }\n  }\n}";
    QTest::newRow("running") << 0 << 1 << ""
                             << "";
    // Column 3 is stage 2 of Alpha, which fillTable leaves as resetRows made it.
    QTest::newRow("queued") << 0 << 3 << ""
                            << "";
  }

  void aSelectedCellOpensWhatLiesBehindIt() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, title);
    QFETCH(QString, text);
    vexal::monitorClient client{{"https", "monitor.example", ""}, vexal::HttpClient(), ""};
    monitorUI ui(client);
    ui.setup();
    fillTable(ui);
    ui.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(ui.window.get()));

    // The same cell opens again once its dialog is closed.
    for (int time = 0; time < 2; ++time) {
      selectCell(ui, row, column);
      // Holds for cells that open nothing as well: a click must not leave its cell selected.
      QVERIFY(!ui.table->selectionModel()->hasSelection());
      const auto open = openDialogs(ui);
      if (text.isEmpty()) {
        QVERIFY(open.isEmpty());
        continue;
      }
      // Exactly one: a click that was handled twice would show two dialogs.
      QCOMPARE(open.size(), 1);
      auto* dialog = open.first();
      QCOMPARE(dialog->windowTitle(), title);
      QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
      // The host comes in a plain message box, a check's record in a dialog of its own with a
      // scroll area.
      if (column == 0) {
        auto* info = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(info);
        QCOMPARE(info->icon(), QMessageBox::Information);
        QCOMPARE(info->text(), text);
        QCOMPARE(info->standardButtons(), QMessageBox::Ok);
        info->button(QMessageBox::Ok)->click();
      } else {
        QVERIFY(!qobject_cast<QMessageBox*>(dialog));
        QCOMPARE(dialog->size(), QSize(620, 390));
        auto* scroll = dialog->findChild<QScrollArea*>();
        QVERIFY(scroll);
        auto* label = qobject_cast<QLabel*>(scroll->widget());
        QVERIFY(label);
        QCOMPARE(label->text(), text);
        // Long lines must scroll and not wrap, and the fixed-width font keeps the indentation in
        // line.
        QVERIFY(!label->wordWrap());
        QCOMPARE(label->font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
        auto buttons = dialog->findChild<QDialogButtonBox*>()->buttons();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.first()->text(), QString("Close"));
        buttons.first()->click();
      }
      // Closing only posts the deletion, and no event loop runs here to carry it out. Without this
      // call the closed dialog would still be found below.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QVERIFY(ui.window->findChildren<QDialog*>().isEmpty());
    }
  }

  // Moving through the table with the keyboard opens nothing; Enter or Space on the current
  // cell opens its dialog once, Esc closes it, and the table keeps its place.
  void theKeyboardOpensOneDialogPerActivation_data() {
    // Keys travel as int and are cast back to Qt::Key when they are sent.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("column");
    QTest::newRow("Return on a node") << int(Qt::Key_Return) << 0;
    QTest::newRow("Space on a node") << int(Qt::Key_Space) << 0;
    QTest::newRow("Return on a check") << int(Qt::Key_Return) << 2;
    QTest::newRow("Space on a check") << int(Qt::Key_Space) << 2;
  }

  void theKeyboardOpensOneDialogPerActivation() {
    QFETCH(int, key);
    QFETCH(int, column);
    vexal::monitorClient client{{"https", "monitor.example", ""}, vexal::HttpClient(), ""};
    monitorUI ui(client);
    ui.setup();
    fillTable(ui);
    ui.window->show();
    // Being exposed is not enough here: the window must be active for focus and key presses to
    // reach the table.
    QVERIFY(QTest::qWaitForWindowActive(ui.window.get()));

    ui.table->setFocus(Qt::TabFocusReason);
    ui.table->setCurrentIndex(ui.table->model()->index(1, 0));
    // Across the finished cells of Bravo and Charlie and back to Alpha's row.
    for (const auto move : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Down, Qt::Key_Left, Qt::Key_Left,
                            Qt::Key_Up, Qt::Key_Up}) {
      QTest::keyClick(ui.table, move);
    }
    for (int step = 0; step < column; ++step) QTest::keyClick(ui.table, Qt::Key_Right);
    QCOMPARE(ui.table->currentIndex(), ui.table->model()->index(0, column));
    // Gives a dialog opened through the event queue the chance to appear before the test says
    // there is none.
    QCoreApplication::processEvents();
    QVERIFY(openDialogs(ui).isEmpty());

    QTest::keyClick(ui.table, Qt::Key(key));
    QCoreApplication::processEvents();
    const auto open = openDialogs(ui);
    QCOMPARE(open.size(), 1);
    // The window system reports activation later, so this waits; Escape must go to the dialog's
    // focus widget and not to the table's.
    QTRY_COMPARE(QApplication::activeWindow(), open.first());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(openDialogs(ui).isEmpty());
    QTRY_COMPARE(ui.window->focusWidget(), ui.table);
    // The current cell survives the dialog, so the keyboard can go on from it. After a mouse click
    // it is cleared instead, as aClickLeavesNothingMarked() checks.
    QCOMPARE(ui.table->currentIndex(), ui.table->model()->index(0, column));
    QVERIFY(!ui.table->selectionModel()->hasSelection());
  }

  // After a click's dialog closes, no cell is left marked.
  void aClickLeavesNothingMarked() {
    vexal::monitorClient client{{"https", "monitor.example", ""}, vexal::HttpClient(), ""};
    monitorUI ui(client);
    ui.setup();
    fillTable(ui);
    ui.window->show();
    QVERIFY(QTest::qWaitForWindowActive(ui.window.get()));

    selectCell(ui, 0, 2);
    const auto open = openDialogs(ui);
    QCOMPARE(open.size(), 1);
    open.first()->reject();
    QTRY_VERIFY(openDialogs(ui).isEmpty());
    QVERIFY(!ui.table->selectionModel()->hasSelection());
    // The current cell is tracked apart from the selection and can be drawn with a focus mark, so
    // both must be gone.
    QVERIFY(!ui.table->currentIndex().isValid());
  }

  // The host is centred, and the dialog is wide enough for the node's name in its title bar
  // yet no wider than the screen, however long the name or the host.
  void theHostDialogFitsItsTitle_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("host");
    QTest::newRow("short") << "Alpha"
                           << "127.0.0.2";
    QTest::newRow("long name") << "Frankfurt game cluster, second rack, node with a long name"
                               << "127.0.0.2";
    // A host of 40+1+60+12 = 113 characters with few places to break.
    QTest::newRow("long host") << "Bravo"
                               << QString(40, 'h') + "." + QString(60, 'x') + ".example.net";
    // 400 wide letters take the title past the screen, so here the upper bounds of the width are
    // what is tested.
    QTest::newRow("name longer than the screen") << QString(400, 'N') << "127.0.0.2";
  }

  void theHostDialogFitsItsTitle() {
    QFETCH(QString, name);
    QFETCH(QString, host);
    vexal::monitorClient client{{"https", "monitor.example", ""}, vexal::HttpClient(), ""};
    monitorUI ui(client);
    ui.setup();
    ui.nodes = {{name.toStdString(), host.toStdString()}};
    ui.resetRows();
    ui.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(ui.window.get()));

    selectCell(ui, 0, 0);
    auto* info = ui.window->findChild<QMessageBox*>();
    QVERIFY(info);
    QTRY_VERIFY(info->isVisible());
    // The name Qt itself gives the label that holds a message box's text.
    auto* message = info->findChild<QLabel*>("qt_msgbox_label");
    QVERIFY(message);
    QCOMPARE(message->text(), host);
    QVERIFY(message->alignment() & Qt::AlignHCenter);
    // The title bar's own font is not at hand, so the width is estimated with the dialog's font in
    // bold.
    QFont bold = info->font();
    bold.setBold(true);
    const int screen = ui.window->screen()->availableGeometry().width();
    const int title = QFontMetrics(bold).horizontalAdvance(name) + 100;
    // The smaller of the two widths is enough. On a screen 1920 pixels wide the cap is 1440: a
    // name of 600 pixels asks for 700, one of 4000 only for 1440.
    QVERIFY2(info->width() >= std::min(title, screen * 3 / 4),
             qPrintable(QString("%1 for a title of %2").arg(info->width()).arg(title)));
    QVERIFY(info->width() <= screen);
    info->reject();
  }
};

// Makes a full QApplication, which widgets need.
QTEST_MAIN(DetailsTest)
#include "details_test.moc"
