#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include "monitor_ui.h"
#include "theme.h"

using vexal::app::monitorUI;

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { vexal::app::applyDarkTheme(*qApp); }

  void initialState() {
    vexal::monitorClient client{{"http", "LocalHost:8787", ""}, "token"};
    monitorUI ui(client);
    ui.setup();
    ui.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(ui.window.get()));

    QCOMPARE(ui.window->windowTitle(), QString("vexal//monitor"));
    QCOMPARE(ui.window->size(), QSize(740, 470));

    QCOMPARE(ui.table->model()->rowCount(), 0);
    QCOMPARE(ui.table->model()->columnCount(), 4);
    const QStringList headers{"Node", "MTR", "TCP :25565", "Minecraft :25565"};
    const QList<int> widths{285, 145, 100, 145};
    for (int column = 0; column < 4; ++column) {
      QCOMPARE(ui.table->model()->headerData(column, Qt::Horizontal).toString(), headers[column]);
      QCOMPARE(ui.table->columnWidth(column), widths[column]);
    }
    QVERIFY(ui.table->horizontalHeader()->isVisible());
    QVERIFY(!ui.table->verticalHeader()->isVisible());
    QVERIFY(!ui.table->wordWrap());

    QCOMPARE(ui.start->text(), QString("Load nodes"));
    QVERIFY(ui.start->isEnabled());
    QVERIFY(ui.start->font().bold());
    QVERIFY(ui.start->isVisible());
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
    for (auto* label : ui.window->findChildren<QLabel*>()) {
      if (label->isVisible()) texts << label->text();
    }
    QVERIFY(texts.contains("Network checks"));
    QVERIFY(texts.contains("LocalHost:8787"));
    QVERIFY(
        texts.contains("Uploads include your source IP. Public reports show a masked address, "
                       "city, and provider."));
    QVERIFY(texts.contains(QString::fromUtf8("WinMTR \u00a9 its contributors \u00b7 GPLv2")));

    // The start button is the right-most widget of the footer, the discard button left of it.
    ui.discard->show();
    QVERIFY(ui.discard->geometry().right() < ui.start->geometry().left());
    QVERIFY(ui.start->geometry().bottom() < ui.window->height());
    QVERIFY(ui.table->geometry().bottom() < ui.status->geometry().top());
  }

  void readyAndBusyFollowTheState() {
    vexal::monitorClient client{{"https", "monitor.example", ""}, ""};
    monitorUI ui(client);
    ui.setup();
    ui.window->show();

    ui.busy(QString::fromUtf8("Loading nodes\u2026"));
    QVERIFY(!ui.start->isEnabled());
    QCOMPARE(ui.status->text(), QString::fromUtf8("Loading nodes\u2026"));
    ui.ready();
    QCOMPARE(ui.start->text(), QString("Reload nodes"));
    QVERIFY(ui.start->isEnabled());
    QVERIFY(!ui.discard->isVisible());

    ui.nodes = {{"Alpha", "127.0.0.2"}, {"Bravo", "mc.example.net"}};
    ui.resetRows();
    QCOMPARE(ui.table->model()->rowCount(), 2);
    QCOMPARE(ui.table->model()->index(1, 0).data().toString(),
             QString::fromUtf8("Bravo \u00b7 mc.example.net"));
    for (int column = 1; column < 4; ++column) {
      QCOMPARE(ui.table->model()->index(0, column).data().toString(), QString("Queued"));
    }
    ui.ready();
    QCOMPARE(ui.start->text(), QString("Run checks"));

    ui.pending = std::make_shared<vexal::upload>();
    ui.ready();
    QCOMPARE(ui.start->text(), QString("Retry upload"));
    QVERIFY(ui.discard->isVisible() && ui.discard->isEnabled());
    ui.busy(QString::fromUtf8("Uploading results\u2026"));
    QVERIFY(ui.discard->isVisible() && !ui.discard->isEnabled());
    ui.ready();
    QVERIFY(ui.discard->isVisible() && ui.discard->isEnabled());

    // Without a token a run is refused in the status line and nothing else changes.
    ui.pending.reset();
    ui.ready();
    ui.start->click();
    QCOMPARE(ui.status->text(), QString("Uploads are unavailable in this build."));
    QVERIFY(ui.start->isEnabled());
    QCOMPARE(ui.workers.count(), 0);
  }

  void longNodeTextIsElidedNotWrapped() {
    vexal::monitorClient client{{"https", "monitor.example", ""}, ""};
    monitorUI ui(client);
    ui.setup();
    ui.nodes = {{std::string(80, 'N'), "a-very-long-host-name.example.net"}};
    ui.resetRows();
    ui.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(ui.window.get()));
    QCOMPARE(ui.table->textElideMode(), Qt::ElideRight);
    QCOMPARE(ui.table->rowHeight(0), ui.table->verticalHeader()->defaultSectionSize());
  }

  void startWorkerCountsUntilTheTaskEnds() {
    vexal::monitorClient client{{"https", "monitor.example", ""}, ""};
    monitorUI ui(client);
    std::atomic<bool> release = false;
    ui.startWorker([&] {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    QCOMPARE(ui.workers.count(), 1);
    release = true;
    ui.workers.wait();
    QCOMPARE(ui.workers.count(), 0);
  }

  void closingTheWindowCancelsTheContext() {
    vexal::monitorClient client{{"https", "monitor.example", ""}, ""};
    monitorUI ui(client);
    ui.setup();
    ui.window->show();
    QVERIFY(!ui.context.context().done());
    ui.window->close();
    QVERIFY(ui.context.context().done());
    QCOMPARE(QString::fromStdString(ui.context.context().err()->text()),
             QString("context canceled"));
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
