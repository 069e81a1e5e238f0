#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QtTest>

#include "monitor_ui.h"

using vexal::app::monitorUI;

namespace {

const std::string kUnresolved = "Resolve node: no such host";

// Alpha answered TCP while its route check runs; Bravo did not resolve; Charlie's route
// check brought its report.
void fillTable(monitorUI& ui) {
  ui.nodes = {{"Alpha", "127.0.0.2"},
              {"Bravo", "bravo.invalid"},
              {"Charlie", "a-very-long-host-name-that-the-node-column-cuts.example.net"}};
  ui.resetRows();
  ui.rows[0][0] = {0, "Running\u2026", {}};
  ui.rows[0][1] = {1, "1.5 ms", vexal::connectionCheck{.OK = true, .LatencyMS = 1.5}};
  for (int stage = 0; stage < 3; ++stage) ui.rows[1][stage].summary = "DNS failed";
  ui.rows[1][0].result = vexal::mtrCheck{.Error = kUnresolved};
  ui.rows[1][2].result = vexal::minecraftCheck{{false, {}, kUnresolved}, ""};
  ui.rows[2][0] = {0, "12.5 ms \u00b7 0% loss",
                   vexal::mtrCheck{.OK = true,
                                   .Hops = 1,
                                   .LossPercent = 0.0,
                                   .AverageMS = 12.5,
                                   .Report = R"({"report":{"hubs":[{"count":1,"Avg":12.5}]}})"}};
}

void selectCell(monitorUI& ui, int row, int column) {
  const auto index = ui.table->model()->index(row, column);
  QTest::mouseClick(ui.table->viewport(), Qt::LeftButton, {}, ui.table->visualRect(index).center());
}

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
  void aSelectedCellOpensWhatLiesBehindIt_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");  // empty: nothing opens

    QTest::newRow("node") << 0 << 0 << "Alpha"
                          << "127.0.0.2";
    QTest::newRow("long node") << 2 << 0 << "Charlie"
                               << "a-very-long-host-name-that-the-node-column-cuts.example.net";
    QTest::newRow("TCP answered") << 0 << 2 << QString::fromUtf8("Alpha \u00b7 1.5 ms")
                                  << "{\n  \"ok\": true,\n  \"latencyMs\": 1.5\n}";
    QTest::newRow("route unresolved")
        << 1 << 1 << QString::fromUtf8("Bravo \u00b7 DNS failed")
        << "{\n  \"ok\": false,\n  \"error\": \"Resolve node: no such host\"\n}";
    QTest::newRow("route report")
        << 2 << 1 << QString::fromUtf8("Charlie \u00b7 12.5 ms \u00b7 0% loss")
        << "{\n  \"ok\": true,\n  \"hops\": 1,\n  \"lossPercent\": 0,\n  \"averageMs\": 12.5,\n"
           "  \"report\": {\n    \"report\": {\n      \"hubs\": [\n        {\n"
           "          \"count\": 1,\n          \"Avg\": 12.5\n        }\n      ]\n    }\n  }\n}";
    QTest::newRow("running") << 0 << 1 << ""
                             << "";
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
      QVERIFY(!ui.table->selectionModel()->hasSelection());
      const auto open = openDialogs(ui);
      if (text.isEmpty()) {
        QVERIFY(open.isEmpty());
        continue;
      }
      QCOMPARE(open.size(), 1);
      auto* dialog = open.first();
      QCOMPARE(dialog->windowTitle(), title);
      QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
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
        QVERIFY(!label->wordWrap());
        QCOMPARE(label->font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
        auto buttons = dialog->findChild<QDialogButtonBox*>()->buttons();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.first()->text(), QString("Close"));
        buttons.first()->click();
      }
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QVERIFY(ui.window->findChildren<QDialog*>().isEmpty());
    }
  }
};

QTEST_MAIN(DetailsTest)
#include "details_test.moc"
