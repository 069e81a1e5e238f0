/*
 * Drives the monitor window through Qt's test library and checks what a user would see: texts,
 * layout, focus, colours, tooltips and the enabled state of the buttons. A window test builds a
 * client and a monitorUI, calls setup(), and then writes nodes, rows or pending directly, so no
 * node list has to be fetched. After a change of nodes, resetRows() brings the table in line with
 * them, and ready() or busy() brings the buttons in line with the state. Colours are judged partly
 * from the palette and partly from grabbed pixels, using the small helpers at the top. The theme
 * and the language are set once for the whole run, and the expected colours and English texts rest
 * on them.
 */
#include <QClipboard>
#include <QHash>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QToolTip>
#include <QtTest>

#include <chrono>
#include <cmath>

#include "language.h"
#include "monitor_ui.h"
#include "route/route.h"
#include "theme.h"
#include "time_left.h"

using vexal::app::monitorUI;
using namespace std::chrono_literals;

namespace {

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor& colour) {
  // Undoes the sRGB curve for one channel from 0 to 1: near black it is a straight line, above
  // that a power. Both ends stay put, 0 giving 0 and 1 giving 1.
  const auto linear = [](double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  };
  // The three weights add up to 1, so black has luminance 0 and white has 1.
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
         0.0722 * linear(colour.blueF());
}

// The lighter colour goes on top whichever argument it is, so the order of arguments does not
// matter. Equal colours give 1, and black with white gives 1.05 / 0.05 = 21, the largest value.
double contrast(const QColor& first, const QColor& second) {
  const double one = luminance(first), other = luminance(second);
  return (std::max(one, other) + 0.05) / (std::min(one, other) + 0.05);
}

// Sums the differences of the red, green and blue channels, from 0 for equal colours to 3 * 255 =
// 765 for black and white. Alpha is left out. The thresholds in the tests are on this scale: 40 in
// each channel makes 120, which does not pass a check for more than 120.
int distance(const QColor& first, const QColor& second) {
  return std::abs(first.red() - second.red()) + std::abs(first.green() - second.green()) +
         std::abs(first.blue() - second.blue());
}

// A button's face: the colour most of its pixels have, whatever its text and its ring.
QColor face(QWidget& button) {
  // grab() paints the widget into a pixmap, so this sees what the style really draws rather than
  // what the palette promises.
  const auto image = button.grab().toImage();
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  }
  // A QHash iterator dereferences to the value, so max_element compares the pixel counts, and
  // key() then gives the colour. The button needs a size above zero: without pixels there would be
  // no element to read.
  const auto most = std::max_element(counts.begin(), counts.end());
  return QColor::fromRgb(most.key());
}

// Samples the second pixel from the left at half height, where a ring around the button crosses
// but its centred text does not reach.
QColor edge(QWidget& button) {
  const auto image = button.grab().toImage();
  return image.pixelColor(1, image.height() / 2);
}

// The tests keep the result in a local declared before the monitorUI. Locals are destroyed in
// reverse order, so the client outlives the window object built on it.
vexal::monitorClient offlineClient(std::string token = "") {
  return {{"https", "monitor.example", ""}, vexal::HttpClient(), std::move(token)};
}

// A window with three nodes whose checks are done: Alpha answered, Bravo's TCP check was
// refused, Charlie's name holds a line break and a tab.
void finishedRun(monitorUI& ui) {
  // The nodes come first because resetRows() makes the rows for them; only then can rows be
  // indexed. The first index of rows is the node and the second the check: 0 route, 1 TCP, 2
  // Minecraft. The table puts the node's name in column 0, so check 1 is shown in column 2.
  ui.nodes = {{"Alpha", "127.0.0.2"}, {"Bravo", "127.0.0.3"}, {"Char\nlie\tX", "127.0.0.4"}};
  ui.resetRows();
  ui.rows[0] = {
      vexal::checkUpdate{
          0, "12.5 ms \u00b7 0% loss",
          vexal::mtrCheck{
              .OK = true, .Hops = 3, .LossPercent = 0.0, .AverageMS = 12.5, .Report = "{}"}},
      vexal::checkUpdate{1, "1.5 ms", vexal::connectionCheck{.OK = true, .LatencyMS = 1.5}},
      vexal::checkUpdate{2, "2.5 ms", vexal::minecraftCheck{{true, 2.5, ""}, "1.20.4"}}};
  // Bravo's route, rows[1][0], is left as resetRows() made it, which gives the tests a cell that
  // still reads "Queued" beside finished ones.
  ui.rows[1][1] = {1, "Failed", vexal::connectionCheck{.Error = "Connection <b>refused</b>"}};
  ui.rows[1][2] = {2, "Failed", vexal::minecraftCheck{{false, {}, "connect: timed out"}, ""}};
  // The line break in the summary is deliberate: the table is expected to show it as a space, "No
  // reply".
  ui.rows[2][0] = {0, "No\nreply",
                   vexal::mtrCheck{.Hops = 4, .Error = "Destination did not reply."}};
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table of
// rows for the test of the same name, which then runs once per row. The order of addColumn() calls
// must match the order of the values streamed into a row, and the names must match those in
// QFETCH.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this once before the other slots. Fixing the language here keeps the literal
  // texts below independent of the locale of the machine.
  void initTestCase() {
    vexal::app::applyDarkTheme(*qApp);
    vexal::app::useLanguage(QLocale(QLocale::English));
  }

  void initialState() {
    vexal::monitorClient client{{"http", "LocalHost:8787", ""}, vexal::HttpClient(), "token"};
    monitorUI ui(client);
    ui.setup();
    ui.window->show();
    // Sizes and column widths are read only after the window is exposed, when the layout has been
    // applied.
    QVERIFY(QTest::qWaitForWindowExposed(ui.window.get()));

    QCOMPARE(ui.window->windowTitle(), QString("vexal//monitor"));
    QCOMPARE(ui.window->size(), QSize(740, 470));

    QCOMPARE(ui.table->model()->rowCount(), 0);
    QCOMPARE(ui.table->model()->columnCount(), 4);
    const QStringList headers{"Node", "MTR", "TCP :25565", "Minecraft :25565"};
    // The widths add up to 675, less than the window's 740. Column 0 is left out of the exact
    // comparison in the loop because it also takes what remains.
    const QList<int> widths{285, 145, 100, 145};
    for (int column = 0; column < 4; ++column) {
      QCOMPARE(ui.table->model()->headerData(column, Qt::Horizontal).toString(), headers[column]);
      if (column > 0) QCOMPARE(ui.table->columnWidth(column), widths[column]);
    }
    // At the window's size the table has more room than the widths: the Node column takes
    // all of it, and no empty band is left after the last column.
    QVERIFY(ui.table->columnWidth(0) > widths[0]);
    // length() is the sum of all column widths, so equality rules out both a gap at the right and
    // columns that run past the viewport.
    QCOMPARE(ui.table->horizontalHeader()->length(), ui.table->viewport()->width());
    QVERIFY(ui.table->horizontalHeader()->isVisible());
    QVERIFY(!ui.table->verticalHeader()->isVisible());
    QVERIFY(!ui.table->wordWrap());

    QCOMPARE(ui.start->text(), QString("Load nodes"));
    QVERIFY(ui.start->isEnabled());
    QVERIFY(ui.start->font().bold());
    QVERIFY(ui.start->isVisible());
    // isVisible() is also false for a child of a hidden window, so these checks tell something
    // only because the window has been shown.
    QVERIFY(!ui.discard->isVisible());
    QCOMPARE(ui.discard->text(), QString("Discard upload"));
    QVERIFY(!ui.copyURL->isVisible());
    QCOMPARE(ui.copyURL->text(), QString("Copy link"));
    QVERIFY(!ui.report->isVisible());
    QVERIFY(ui.status->isVisible());
    QCOMPARE(ui.status->text(), QString());
    QVERIFY(ui.status->wordWrap());

    // Labels without a field of their own, found by their texts.
    QStringList texts;
    // Hidden labels are skipped, so a text found below is one the user can see, not merely one
    // that exists.
    for (auto* label : ui.window->findChildren<QLabel*>()) {
      if (label->isVisible()) texts << label->text();
    }
    QVERIFY(texts.contains("Network checks"));
    QVERIFY(texts.contains("LocalHost:8787"));
    QVERIFY(
        texts.contains("Uploads include your source IP. Public reports show a masked address, "
                       "city, and provider."));
    // This build's route check runs the system mtr; a Windows build credits its WinMTR.
    // The build's own route tool: mtr here, WinMTR on Windows.
    const auto tool = vexal::routeToolName();
    // The name is passed with its length, so the conversion does not depend on a terminating null.
    QVERIFY(texts.contains(QString::fromUtf8(tool.data(), static_cast<qsizetype>(tool.size())) +
                           QString::fromUtf8(" \u00a9 its contributors \u00b7 GPLv2")));
    QVERIFY(!ui.progress->isVisible());
    QVERIFY(!ui.timeLeft->isVisible());

    // The start button is the right-most widget of the footer, the discard button left of it.
    ui.discard->show();
    // right() and bottom() of a QRect name the last pixel inside it: a button at 100 with width 50
    // ends at 149. A strict comparison therefore accepts neighbours that touch and rejects any
    // overlap.
    QVERIFY(ui.discard->geometry().right() < ui.start->geometry().left());
    QVERIFY(ui.start->geometry().bottom() < ui.window->height());
    QVERIFY(ui.table->geometry().bottom() < ui.status->geometry().top());
  }

  // Takes one window through its states in order: no nodes, nodes loaded, an upload pending, and
  // the upload dropped again. Each step builds on the one before, so moving a block changes what
  // the later ones expect.
  void readyAndBusyFollowTheState() {
    vexal::monitorClient client{{"https", "monitor.example", ""}, vexal::HttpClient(), ""};
    monitorUI ui(client);
    ui.setup();
    ui.window->show();

    ui.busy(QString::fromUtf8("Loading nodes\u2026"));
    QVERIFY(!ui.start->isEnabled());
    QCOMPARE(ui.status->text(), QString::fromUtf8("Loading nodes\u2026"));
    // The node list is still empty here, yet the text is no longer the "Load nodes" of a fresh
    // window: the button now offers to try again.
    ui.ready();
    QCOMPARE(ui.start->text(), QString("Reload nodes"));
    QVERIFY(ui.start->isEnabled());
    QVERIFY(!ui.discard->isVisible());

    ui.nodes = {{"Alpha", "127.0.0.2"}, {"Bravo", "mc.example.net"}};
    ui.resetRows();
    QCOMPARE(ui.table->model()->rowCount(), 2);
    QCOMPARE(ui.table->model()->index(1, 0).data().toString(),
             QString::fromUtf8("Bravo \u00b7 mc.example.net"));
    // Column 0 names the node, so the three checks are columns 1 to 3.
    for (int column = 1; column < 4; ++column) {
      QCOMPARE(ui.table->model()->index(0, column).data().toString(), QString("Queued"));
    }
    ui.ready();
    QCOMPARE(ui.start->text(), QString("Run checks"));

    // An empty upload will do, because the buttons depend on whether pending is set. It takes
    // precedence over the loaded nodes: the text becomes "Retry upload" instead of "Run checks".
    ui.pending = std::make_shared<vexal::upload>();
    ui.ready();
    QCOMPARE(ui.start->text(), QString("Retry upload"));
    QVERIFY(ui.discard->isVisible() && ui.discard->isEnabled());
    ui.busy(QString::fromUtf8("Uploading results\u2026"));
    // While busy the discard button stays in place but cannot be pressed, so the pending upload
    // cannot be dropped in the middle of an attempt to send it.
    QVERIFY(ui.discard->isVisible() && !ui.discard->isEnabled());
    ui.ready();
    QVERIFY(ui.discard->isVisible() && ui.discard->isEnabled());

    // Without a token a run is refused in the status line and nothing else changes.
    ui.pending.reset();
    // The nodes are still loaded, so the click below asks for a run rather than for the node list.
    ui.ready();
    ui.start->click();
    QCOMPARE(ui.status->text(), QString("Uploads are unavailable in this build."));
    QVERIFY(ui.start->isEnabled());
    // The refusal has to come before any worker is started, not from inside one.
    QCOMPARE(ui.workers.count(), 0);
  }

  void longNodeTextIsElidedNotWrapped() {
    vexal::monitorClient client{{"https", "monitor.example", ""}, vexal::HttpClient(), ""};
    monitorUI ui(client);
    ui.setup();
    ui.nodes = {{std::string(80, 'N'), "a-very-long-host-name.example.net"}};
    ui.resetRows();
    ui.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(ui.window.get()));
    QCOMPARE(ui.table->textElideMode(), Qt::ElideRight);
    // A row of the default height holds a single line; wrapped text would have made it taller.
    QCOMPARE(ui.table->rowHeight(0), ui.table->verticalHeader()->defaultSectionSize());
  }

  // From the table, Tab visits the link and every button in reading order, and Shift+Tab goes
  // back the same way.
  void tabReachesEveryButton() {
    auto client = offlineClient();
    monitorUI ui(client);
    ui.setup();
    ui.nodes = {{"Alpha", "127.0.0.2"}};
    ui.resetRows();
    // Hidden widgets are skipped by Tab. The pending upload makes ready() show the discard button,
    // and the link and the copy button are shown by hand below.
    ui.pending = std::make_shared<vexal::upload>();
    ui.ready();
    ui.report->setText("<a href=\"http://127.0.0.1/report/x\">http://127.0.0.1/report/x</a>");
    ui.report->show();
    ui.copyURL->show();
    ui.window->show();
    // QApplication::focusWidget() is null unless a window of the program is active, and the key
    // presses below are sent to what it returns.
    QVERIFY(QTest::qWaitForWindowActive(ui.window.get()));

    ui.table->setFocus();
    // The table stands last because the walk starts from it: five presses must come full circle.
    const QList<QWidget*> order{ui.report, ui.copyURL, ui.discard, ui.start, ui.table};
    QList<QWidget*> forward;
    for (int press = 0; press < order.size(); ++press) {
      // Each press goes to whichever widget has the focus by then, so one wrong stop shifts the
      // rest. A table that kept Tab for moving between its cells would already fail at the first
      // press.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      forward << QApplication::focusWidget();
    }
    QCOMPARE(forward, order);
    QList<QWidget*> backward;
    for (int press = 0; press < order.size(); ++press) {
      // Qt reports Shift+Tab as the key Backtab with the Shift modifier, not as Tab with Shift.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
      backward << QApplication::focusWidget();
    }
    // The extra parentheses keep the macro from splitting the list at its commas.
    QCOMPARE(backward, (QList<QWidget*>{ui.start, ui.discard, ui.copyURL, ui.report, ui.table}));
  }

  void focusedButtonsActivateFromTheKeyboard_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    // Three buttons with three keys each make nine rows. The keys are stored as int and turned
    // back into Qt::Key in the test.
    for (const char* button : {"start", "copy", "discard"}) {
      QTest::addRow("%s, Return", button) << button << int(Qt::Key_Return);
      QTest::addRow("%s, keypad Enter", button) << button << int(Qt::Key_Enter);
      QTest::addRow("%s, Space", button) << button << int(Qt::Key_Space);
    }
  }

  void focusedButtonsActivateFromTheKeyboard() {
    QFETCH(QString, button);
    QFETCH(int, key);
    // Without a token, the start button only refuses in the status line.
    auto client = offlineClient();
    monitorUI ui(client);
    ui.setup();
    ui.nodes = {{"Alpha", "127.0.0.2"}};
    ui.resetRows();
    ui.ready();
    // Both buttons are shown by hand after ready(), since there is neither a report nor a pending
    // upload here, and a hidden button cannot take the focus.
    ui.copyURL->show();
    ui.discard->show();
    ui.window->show();
    QVERIFY(QTest::qWaitForWindowActive(ui.window.get()));

    QPushButton* target = button == "start" ? ui.start : button == "copy" ? ui.copyURL : ui.discard;
    target->setFocus(Qt::TabFocusReason);
    QVERIFY(target->hasFocus());
    // The spy has to exist before the key press, as it records only signals emitted after its
    // creation.
    QSignalSpy clicks(target, &QPushButton::clicked);
    // A real keypad Enter arrives with the keypad modifier, so the simulated one carries it too.
    const auto modifier = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    QTest::keyClick(target, Qt::Key(key), modifier);
    // Exactly one click: the key must neither be ignored nor act twice, for instance through both
    // the button and a shortcut of the window.
    QCOMPARE(clicks.count(), 1);
    if (button == "start") {
      QCOMPARE(ui.status->text(), QString("Uploads are unavailable in this build."));
    } else if (button == "copy") {
      QCOMPARE(ui.status->text(), QString("Report link copied."));
    } else {
      // This line is reached only because the question is opened without blocking: with a nested
      // event loop the key press would not return until somebody had answered. The same holds for
      // the discard test below.
      auto* question = ui.window->findChild<QMessageBox*>();
      QVERIFY(question && question->isVisible());
      // Dismisses the question so that it is not still open when the window is destroyed.
      question->reject();
    }
  }

  // Enter would discard a run by accident: No is the default, and Esc answers No.
  void discardQuestionDefaultsToNo_data() {
    QTest::addColumn<int>("key");
    // The keys reach No by different ways: Return through the default button, Space through the
    // button with the focus, and Escape through the escape button. That is why the test checks all
    // three roles before it presses a key.
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
  }

  void discardQuestionDefaultsToNo() {
    QFETCH(int, key);
    auto client = offlineClient("token");
    monitorUI ui(client);
    ui.setup();
    ui.nodes = {{"Alpha", "127.0.0.2"}};
    ui.resetRows();
    ui.pending = std::make_shared<vexal::upload>();
    ui.ready();
    ui.window->show();
    QVERIFY(QTest::qWaitForWindowActive(ui.window.get()));

    ui.discard->click();
    auto* question = ui.window->findChild<QMessageBox*>();
    QVERIFY(question);
    QVERIFY(QTest::qWaitForWindowActive(question));
    QCOMPARE(question->defaultButton(), question->button(QMessageBox::No));
    QCOMPARE(question->escapeButton(), question->button(QMessageBox::No));
    // Activation by the window system can lag behind, so this polls; the focus widget on the next
    // line is the question's only once the question is active.
    QTRY_COMPARE(QApplication::activeWindow(), question);
    QCOMPARE(QApplication::focusWidget(), question->button(QMessageBox::No));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QTRY_VERIFY(!question->isVisible());
    // Answering No must leave everything as it was: the upload is still held and can still be
    // retried or discarded.
    QVERIFY(ui.pending);
    QCOMPARE(ui.start->text(), QString("Retry upload"));
    QVERIFY(ui.discard->isVisible());
  }

  // The primary button is the accent with white text at 4.5:1 or more while it can be
  // pressed, and plainly something else while it cannot.
  void busyLooksDifferentFromReady() {
    auto client = offlineClient();
    monitorUI ui(client);
    ui.setup();
    ui.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(ui.window.get()));

    const auto text = ui.start->palette().color(QPalette::Active, QPalette::ButtonText);
    // The background is measured from the painted pixels and the text colour taken from the
    // palette, because antialiased letters have no single pixel colour to rely on.
    const auto ready = face(*ui.start);
    QVERIFY2(contrast(text, ready) >= 4.5,
             qPrintable(QString("contrast %1").arg(contrast(text, ready))));
    // Ties the painted face to the palette, so that a check against the palette's button colour
    // also speaks for what is on the screen.
    QCOMPARE(ready, ui.start->palette().color(QPalette::Active, QPalette::Button));

    ui.busy(QString::fromUtf8("Loading nodes\u2026"));
    const auto busy = face(*ui.start);
    QVERIFY2(distance(ready, busy) > 120, qPrintable(busy.name() + " vs " + ready.name()));
    const auto busyText = ui.start->palette().color(QPalette::Disabled, QPalette::ButtonText);
    QVERIFY(distance(busyText, text) > 120);
    // Disabled text has one colour across the window, on the button as in the status line.
    QCOMPARE(busyText, ui.status->palette().color(QPalette::Disabled, QPalette::WindowText));
    QVERIFY(ui.start->font().bold());
  }

  // After a key has moved the focus, the focused button wears a light ring that stands out
  // from the window and from the accent alike.
  void keyboardFocusIsVisible_data() {
    QTest::addColumn<bool>("primary");
    QTest::newRow("start") << true;
    QTest::newRow("copy link") << false;
  }

  void keyboardFocusIsVisible() {
    QFETCH(bool, primary);
    auto client = offlineClient();
    monitorUI ui(client);
    ui.setup();
    ui.copyURL->show();
    ui.window->show();
    QVERIFY(QTest::qWaitForWindowActive(ui.window.get()));
    QPushButton* button = primary ? ui.start : ui.copyURL;
    // Sampled before the focus is set, as the colour the ring must differ from.
    const auto unfocused = edge(*button);

    button->setFocus(Qt::TabFocusReason);
    // Qt sets this attribute on a window when Tab moves the focus, and styles may draw the focus
    // ring only then. setFocus() from code does not set it, even with the Tab reason, so the test
    // does.
    ui.window->setAttribute(Qt::WA_KeyboardFocusChange);
    const auto ring = edge(*button);
    // A little blending is allowed: 13 in each channel gives 39 and still passes.
    QVERIFY2(distance(ring, vexal::app::focusColour()) < 40, qPrintable(ring.name()));
    QVERIFY(distance(ring, unfocused) > 120);
    // The ring is not text, so a ratio of 3 is asked instead of the 4.5 used for letters.
    QVERIFY(contrast(ring, ui.window->palette().color(QPalette::Window)) >= 3);
    QVERIFY(contrast(ring, button->palette().color(QPalette::Button)) >= 3);
  }

  // The rows describe what finishedRun() leaves in the table. The cell's text comes from the
  // summary string of an update and the tooltip from its typed result, so a failed cell reads
  // "Failed" while its tooltip gives the error.
  void cellsTellWhatTheyHold_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("toolTip");

    const QString dot = QString::fromUtf8(" \u00b7 ");
    QTest::newRow("route figures") << 0 << 1 << "12.5 ms" + dot + "0% loss" << false
                                   << "Average 12.5 ms" + dot + "Loss 0%" + dot + "Hops 3";
    QTest::newRow("TCP figures") << 0 << 2 << "1.5 ms" << false << "Connected in 1.5 ms";
    QTest::newRow("Minecraft figures")
        << 0 << 3 << "2.5 ms" << false << "Version 1.20.4" + dot + "round trip 2.5 ms";
    QTest::newRow("TCP refused") << 1 << 2 << "Failed" << true << "Connection <b>refused</b>";
    QTest::newRow("Minecraft timed out") << 1 << 3 << "Failed" << true << "connect: timed out";
    // A check without a result has an empty tooltip and is not counted as failed.
    QTest::newRow("queued") << 1 << 1 << "Queued" << false << "";
    QTest::newRow("route without reply, line break")
        << 2 << 1 << "No reply" << true << "Destination did not reply.";
    // Each line break or tab in a name becomes one space, so the row stays on a single line.
    QTest::newRow("name with line break and tab")
        << 2 << 0 << "Char lie X" + dot + "127.0.0.4" << false << "";
  }

  void cellsTellWhatTheyHold() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(bool, failed);
    QFETCH(QString, toolTip);
    auto client = offlineClient();
    monitorUI ui(client);
    ui.setup();
    finishedRun(ui);
    const auto cell = ui.table->model()->index(row, column);

    QCOMPARE(cell.data().toString(), text);
    QCOMPARE(cell.data(Qt::ToolTipRole).toString(), toolTip);
    const auto foreground = cell.data(Qt::ForegroundRole);
    // A cell that has not failed returns no colour at all, which leaves it to the table's own text
    // colour.
    QCOMPARE(foreground.isValid(), failed);
    if (failed) {
      const auto colour = foreground.value<QBrush>().color();
      QCOMPARE(colour, vexal::app::errorTextColour());
      // Base is the background the table paints its cells on. The error colour must be readable
      // there and, by the next check, also be told apart from ordinary text.
      QVERIFY(contrast(colour, ui.table->palette().color(QPalette::Base)) >= 4.5);
      QVERIFY(distance(colour, ui.table->palette().color(QPalette::Text)) > 120);
    }
  }

  // A cell and its tooltip write a figure alike, halves included: the cell's text comes from
  // the core's summaries, the tooltip from the table model.
  void figuresReadAlikeInCellAndToolTip_data() {
    QTest::addColumn<double>("average");
    QTest::addColumn<double>("loss");
    QTest::addColumn<double>("latency");
    QTest::addColumn<QString>("averageText");
    QTest::addColumn<QString>("lossText");
    QTest::addColumn<QString>("latencyText");

    // Values such as 0.25 and 12.5 are exact in binary, so they are true ties and show the
    // rounding rule: to the even digit. With one decimal 0.25 becomes 0.2 and 0.75 becomes 0.8;
    // without decimals 12.5 becomes 12 and 13.5 becomes 14.
    QTest::newRow("halves down to even") << 0.25 << 12.5 << 1.25 << "0.2"
                                         << "12"
                                         << "1.2";
    QTest::newRow("halves up to even") << 0.75 << 13.5 << 2.75 << "0.8"
                                       << "14"
                                       << "2.8";
    QTest::newRow("no half") << 12.34 << 7.6 << 0.04 << "12.3"
                             << "8"
                             << "0.0";
  }

  void figuresReadAlikeInCellAndToolTip() {
    QFETCH(double, average);
    QFETCH(double, loss);
    QFETCH(double, latency);
    QFETCH(QString, averageText);
    QFETCH(QString, lossText);
    QFETCH(QString, latencyText);
    auto client = offlineClient();
    monitorUI ui(client);
    ui.setup();
    ui.nodes = {{"Alpha", "127.0.0.2"}};
    ui.resetRows();
    const vexal::mtrCheck route{.OK = true, .Hops = 3, .LossPercent = loss, .AverageMS = average};
    const vexal::connectionCheck tcp{.OK = true, .LatencyMS = latency};
    const vexal::minecraftCheck minecraft{{true, latency, ""}, "1.20.4"};
    // Unlike in finishedRun(), the summaries are made by the functions the program uses, from the
    // same structs the tooltips read. A difference in rounding between the two would show here.
    ui.rows[0] = {vexal::checkUpdate{0, vexal::routeSummary(route), route},
                  vexal::checkUpdate{1, vexal::connectionSummary(tcp), tcp},
                  vexal::checkUpdate{2, vexal::connectionSummary(minecraft), minecraft}};
    const auto* model = ui.table->model();
    const auto cell = [&](int column, int role) {
      return model->index(0, column).data(role).toString();
    };

    const QString dot = QString::fromUtf8(" \u00b7 ");
    QCOMPARE(cell(1, Qt::DisplayRole), averageText + " ms" + dot + lossText + "% loss");
    QCOMPARE(cell(1, Qt::ToolTipRole),
             "Average " + averageText + " ms" + dot + "Loss " + lossText + "%" + dot + "Hops 3");
    QCOMPARE(cell(2, Qt::DisplayRole), latencyText + " ms");
    QCOMPARE(cell(2, Qt::ToolTipRole), "Connected in " + latencyText + " ms");
    QCOMPARE(cell(3, Qt::DisplayRole), latencyText + " ms");
    QCOMPARE(cell(3, Qt::ToolTipRole),
             "Version 1.20.4" + dot + "round trip " + latencyText + " ms");
  }

  // Hovering shows the model's tooltip, escaped, and for a cut cell its whole text first.
  void hoverExplainsACell_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("refused") << 1 << 2 << QStringList{"Connection &lt;b&gt;refused&lt;/b&gt;"};
    // Row 3 is the extra node the test appends after the three of finishedRun(). Its name starts
    // with markup and is too long for the column, so both the escaping and the full text are
    // tested.
    QTest::newRow("cut name") << 3 << 0
                              << QStringList{QString::fromUtf8("&lt;i&gt;") + QString(60, 'N') +
                                             QString::fromUtf8(
                                                 " \u00b7 a-very-long-host-name.example.net")};
  }

  void hoverExplainsACell() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QStringList, shown);
    auto client = offlineClient();
    monitorUI ui(client);
    ui.setup();
    finishedRun(ui);
    ui.nodes.push_back({"<i>" + std::string(60, 'N'), "a-very-long-host-name.example.net"});
    // The rows are made anew for four nodes, so Bravo's refusal is written again afterwards.
    ui.resetRows();
    ui.rows[1][1] = {1, "Failed", vexal::connectionCheck{.Error = "Connection <b>refused</b>"}};
    ui.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(ui.window.get()));

    // visualRect() is in viewport coordinates, which is why the event goes to the viewport and not
    // to the table. Sending it directly avoids waiting for the hover delay.
    const auto rect = ui.table->visualRect(ui.table->model()->index(row, column));
    QHelpEvent hover(QEvent::ToolTip, rect.center(),
                     ui.table->viewport()->mapToGlobal(rect.center()));
    QApplication::sendEvent(ui.table->viewport(), &hover);
    QTRY_VERIFY(QToolTip::isVisible());
    for (const auto& part : shown)
      QVERIFY2(QToolTip::text().contains(part), qPrintable(QToolTip::text()));
    // The escaped form must be the only one: a raw tag would be taken as formatting.
    QVERIFY(!QToolTip::text().contains("<b>"));
    // Put away here so that the check below judges the second hover and not what is left of the
    // first.
    QToolTip::hideText();

    // A cell whose text fits and that holds nothing finished has no tooltip.
    const auto plain = ui.table->visualRect(ui.table->model()->index(1, 1));
    QHelpEvent quiet(QEvent::ToolTip, plain.center(),
                     ui.table->viewport()->mapToGlobal(plain.center()));
    QApplication::sendEvent(ui.table->viewport(), &quiet);
    QTRY_VERIFY(!QToolTip::isVisible());
  }

  // The node column takes every pixel of the table that the others leave, down to its own
  // width; below that the table scrolls. A vertical scroll bar takes its room from the node
  // column too, so the header never ends before the viewport does.
  void nodeColumnTakesTheRoomLeft_data() {
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<int>("nodeCount");
    // The other columns need 390 and the node column at least 285, together 675. A window of 600
    // is thus too narrow and the table scrolls sideways, while 740 and 1000 leave room to spare.
    // Forty rows do not fit the height of 470, which brings up the vertical scroll bar.
    QTest::newRow("narrower") << 600 << 0;
    QTest::newRow("as created") << 740 << 0;
    QTest::newRow("as created, scrolling") << 740 << 40;
    QTest::newRow("wider") << 1000 << 0;
    QTest::newRow("wider, scrolling") << 1000 << 40;
  }

  void nodeColumnTakesTheRoomLeft() {
    QFETCH(int, windowWidth);
    QFETCH(int, nodeCount);
    auto client = offlineClient();
    monitorUI ui(client);
    ui.setup();
    for (int index = 0; index < nodeCount; ++index) {
      ui.nodes.push_back({"Node " + std::to_string(index), "127.0.0.2"});
    }
    ui.resetRows();
    ui.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(ui.window.get()));
    ui.window->resize(windowWidth, 470);
    // Waits for the scroll bar before the viewport's width is read below, because the bar takes
    // its width from the viewport.
    QTRY_COMPARE(ui.table->verticalScrollBar()->isVisible(), nodeCount > 0);
    const int others = 145 + 100 + 145;
    const int room = ui.table->viewport()->width();
    // With room for 700 pixels the column gets 310; with 580 only 190 would remain, so it stays at
    // 285.
    QTRY_COMPARE(ui.table->columnWidth(0), std::max(285, room - others));
    for (int column = 1; column < 4; ++column) {
      QCOMPARE(ui.table->columnWidth(column), (QList<int>{285, 145, 100, 145}[column]));
    }
    // Only when all the columns fit can the header end exactly at the viewport's edge without a
    // horizontal scroll bar.
    if (room >= 285 + others) {
      QCOMPARE(ui.table->horizontalHeader()->length(), room);
      QVERIFY(!ui.table->horizontalScrollBar()->isVisible());
    }
  }

  void timeLeftFollowsThePace_data() {
    QTest::addColumn<int>("untilLastDoneMS");
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("sinceLastDoneMS");
    QTest::addColumn<int>("leftMS");
    QTest::addColumn<QString>("text");
    // Without a finished node there is no pace to go by, so the estimate is 0 however long the
    // first one has taken.
    QTest::newRow("nothing done yet") << 0 << 0 << 50 << 5000 << 0 << "A few seconds left.";
    // The pace is the time until the last finished node divided by the nodes done: 9000 / 1, times
    // the 49 left, is 441000 ms. That is 7.35 minutes, shown as 7.
    QTest::newRow("one of fifty, just done")
        << 9000 << 1 << 50 << 0 << 441000 << "About 7 minutes left.";
    // Time already spent on the current node is taken off: 40 * 9000 - 4500 = 355500.
    QTest::newRow("halfway into a node")
        << 90000 << 10 << 50 << 4500 << 355500 << "About 6 minutes left.";
    // No more than one node's pace is taken off: 20000 is capped at 9000, so 360000 - 9000 =
    // 351000. A slow node holds the estimate still instead of eating into the time of those after
    // it.
    QTest::newRow("slower node than usual")
        << 90000 << 10 << 50 << 20000 << 351000 << "About 6 minutes left.";
    QTest::newRow("last node under way")
        << 18000 << 2 << 3 << 3000 << 6000 << "A few seconds left.";
    // The text is coarser than the estimate: 3 * 9000 - 1000 = 26000 ms reads as 30 seconds.
    QTest::newRow("seconds") << 18000 << 2 << 5 << 1000 << 26000 << "About 30 seconds left.";
    QTest::newRow("a minute") << 40000 << 2 << 5 << 0 << 60000 << "About 1 minute left.";
    QTest::newRow("all done") << 30000 << 3 << 3 << 0 << 0 << "A few seconds left.";
  }

  void timeLeftFollowsThePace() {
    QFETCH(int, untilLastDoneMS);
    QFETCH(int, done);
    QFETCH(int, count);
    QFETCH(int, sinceLastDoneMS);
    QFETCH(int, leftMS);
    QFETCH(QString, text);
    // The estimate is compared to the millisecond and then passed on to timeLeftText(), so each
    // row covers the arithmetic and the wording together.
    const auto left = vexal::app::estimateTimeLeft(std::chrono::milliseconds(untilLastDoneMS),
                                                   std::size_t(done), std::size_t(count),
                                                   std::chrono::milliseconds(sinceLastDoneMS));
    QCOMPARE(left.count(), leftMS);
    QCOMPARE(vexal::app::timeLeftText(left), text);
  }

  void startWorkerCountsUntilTheTaskEnds() {
    vexal::monitorClient client{{"https", "monitor.example", ""}, vexal::HttpClient(), ""};
    monitorUI ui(client);
    std::atomic<bool> release = false;
    // The task spins until released, so the count of 1 cannot be missed by a task that ends too
    // early. It captures release by reference, so the flag must live until wait() has returned.
    ui.startWorker([&] {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    QCOMPARE(ui.workers.count(), 1);
    // Has to come before wait(), which would otherwise block for good on the spinning task.
    release = true;
    ui.workers.wait();
    QCOMPARE(ui.workers.count(), 0);
  }

  void closingTheWindowCancelsTheContext() {
    vexal::monitorClient client{{"https", "monitor.example", ""}, vexal::HttpClient(), ""};
    monitorUI ui(client);
    ui.setup();
    ui.window->show();
    QVERIFY(!ui.context.context().done());
    ui.window->close();
    // Closing must have cancelled the context by the time close() returns, as nothing here waits
    // for it. It also has to be done before err() is dereferenced below.
    QVERIFY(ui.context.context().done());
    QCOMPARE(QString::fromStdString(ui.context.context().err()->text()),
             QString("context canceled"));
  }
};

// Provides a main() that creates the application object, which widgets need, and runs the slots.
// The generated moc code is included after it because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
