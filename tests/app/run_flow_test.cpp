/*
 * Drives the window through whole runs: load the list, press start, refetch the nodes, check them
 * one after another, upload, and show the report link. MonitorServer supplies the node lists and
 * upload answers, fakeCheckers the results, and Gates stop a run at a chosen point. Tests compare
 * widget texts right after a click for what happens at once, and poll with QTRY macros for what
 * arrives through the event loop. Most end by waiting for the workers, because the gates and the
 * server they use are locals of the test.
 */
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <string>
#include <vector>

#include "language.h"
#include "monitor_server.h"
#include "monitor_ui.h"

using vexal::app::monitorUI;
using namespace vexal::testing;

namespace {

const QString kEllipsis = QString::fromUtf8("\u2026");
// Alpha's address is a literal that the fake resolver accepts. Bravo's is not, so its resolution
// fails with "no such host".
const std::string kAlphaBravo =
    R"([{"name":"Alpha","ip":"127.0.0.2"},{"name":"Bravo","ip":"bravo.invalid"}])";
const std::string kAlpha = R"([{"name":"Alpha","ip":"127.0.0.2"}])";

// Column 0 holds the name and address; columns 1 to 3 hold the route, TCP and Minecraft results.
QString cell(const monitorUI& ui, int row, int column) {
  return ui.table->model()->index(row, column).data().toString();
}

// Shows the window and loads the first node list the way the entry does.
void loadFirstList(monitorUI& ui, int count) {
  ui.setup();
  ui.window->show();
  ui.loadNodes();
  // A failure here returns from this helper and not from the test, which goes on to its next line.
  QTRY_COMPARE(ui.status->text(), QString("%1 nodes ready.").arg(count));
}

// A widget given to deleteLater() lives until its delete event is handled. This delivers those
// events now, for all objects, so that findChild() no longer meets a closed dialog.
void flushDeletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

class RunFlowTest : public QObject {
  Q_OBJECT

 public slots:
  // Called by name through QDesktopServices, so it must remain a slot taking a QUrl. It records
  // the link instead of opening a browser, and cleanupTestCase() requires that none was recorded.
  void openUrl(const QUrl& url) { opened_ << url; }

 private slots:
  void initTestCase() {
    QVERIFY(vexal::httpGlobalInit());
    vexal::app::useLanguage(QLocale(QLocale::English));
    QDesktopServices::setUrlHandler("http", this, "openUrl");
    QDesktopServices::setUrlHandler("https", this, "openUrl");
  }

  void cleanupTestCase() {
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
    QVERIFY(opened_.isEmpty());
  }

  void aRunChecksEveryNodeAndUploads() {
    // The single node list repeats, so the first load and the refetch before each run get the same
    // nodes.
    MonitorServer server({nodeList(kAlphaBravo)}, {kUploaded});
    auto client = server.client();
    monitorUI ui(client);
    // Holds the run in Bravo's resolution, when Alpha is finished and Bravo has no result yet.
    Gate bravo;
    ui.checkers = fakeCheckers(&bravo, "bravo.invalid");
    loadFirstList(ui, 2);

    ui.start->click();
    QCOMPARE(ui.status->text(), "Refreshing nodes" + kEllipsis);
    QVERIFY(!ui.start->isEnabled());
    QTRY_COMPARE(ui.status->text(), "Checking Bravo (2 of 2)" + kEllipsis);
    QCOMPARE(cell(ui, 0, 3), QString("2.5 ms"));
    QCOMPARE(cell(ui, 1, 1), "Running" + kEllipsis);
    // Resolution happens while the first stage shows as running, so the later stages still read
    // Queued.
    QCOMPARE(cell(ui, 1, 2), QString("Queued"));
    bravo.open();

    QTRY_COMPARE(ui.status->text(), QString("Results uploaded."));
    // Starts at column 1, hence the index column - 1 below: column 1 takes alpha[0], the route
    // text.
    const QStringList alpha{QString::fromUtf8("12.5 ms \u00b7 0% loss"), "1.5 ms", "2.5 ms"};
    for (int column = 1; column < 4; ++column) {
      QCOMPARE(cell(ui, 0, column), alpha[column - 1]);
      QCOMPARE(cell(ui, 1, column), QString("DNS failed"));
    }

    const auto uploads = server.uploads();
    QCOMPARE(uploads.size(), 1u);
    QCOMPARE(server.authorizations(), std::vector<std::string>{"Bearer upload-token"});
    // The run id is new for each run, so it is read from the upload and put into the expected
    // value.
    const auto runID = vexal::readUploadResponse(uploads[0])->ID;
    // Filled field by field: g++ 12 at -O2 takes a nested braced minecraftCheck for one whose
    // error may be uninitialized.
    vexal::nodeChecks unresolved{.Node = "Bravo"};
    // A failed resolution leaves no address to check, so all three results carry the same error
    // and the node's address stays empty.
    const std::string error = "Resolve node: no such host";
    unresolved.MTR.Error = unresolved.TCP.Error = unresolved.MC.Error = error;
    const std::vector<vexal::nodeChecks> expected{
        {"Alpha", "127.0.0.2", kRoute, kTCP, kMinecraft},
        unresolved,
    };
    QCOMPARE(uploads[0], *vexal::toJSON(vexal::upload{runID, expected}));
    QCOMPARE(runID.size(), 36u);

    const auto link = QString::fromStdString(server.reportLink());
    QVERIFY(ui.report->isVisible() && ui.copyURL->isVisible());
    QCOMPARE(ui.report->text(), "<a href=\"" + link + "\">" + link + "</a>");
    QCOMPARE(ui.start->text(), QString("Run checks"));
    QVERIFY(ui.start->isEnabled());
    QVERIFY(!ui.discard->isVisible());
    QVERIFY(!ui.pending);

    // Puts another text in the clipboard first, so that the link found there can only come from
    // the click.
    QGuiApplication::clipboard()->setText("something else");
    ui.copyURL->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), link);
    QCOMPARE(ui.status->text(), QString("Report link copied."));
    QVERIFY(ui.report->isVisible());

    // The next run hides the old link before the list is fetched, and gets a run id of its own.
    ui.start->click();
    QVERIFY(!ui.report->isVisible() && !ui.copyURL->isVisible());
    // The status last read "Report link copied.", so a match here belongs to the second run.
    QTRY_COMPARE(ui.status->text(), QString("Results uploaded."));
    // One request for the first load and one for the refetch of each of the two runs.
    QCOMPARE(server.nodeRequests(), 3);
    QVERIFY(vexal::readUploadResponse(server.uploads().at(1))->ID != runID);
    // bravo is declared after ui and so is destroyed before it; no worker may still be using it by
    // then.
    ui.workers.wait();
  }

  // The refetched list shares no node with the first, so a leftover row would show. The name "Echo
  // %2" looks like a placeholder of QString::arg() and must come through unchanged in both the
  // table and the status line.
  void theRefetchedListReplacesTheRowsBeforeAnyProgress() {
    MonitorServer server(
        {nodeList(kAlpha),
         nodeList(R"([{"name":"Charlie","ip":"127.0.0.3"},)"
                  R"({"name":"Delta","ip":"::1"},{"name":"Echo %2","ip":"x.invalid"}])")},
        {kUploaded});
    auto client = server.client();
    monitorUI ui(client);
    ui.checkers = fakeCheckers();
    loadFirstList(ui, 1);

    // What the table and the status line show at each change of the model.
    QStringList seen;
    // The slots run while the model is emitting, so they record the rows and the status exactly as
    // they stand at that change. Polling afterwards could not tell the order.
    connect(ui.table->model(), &QAbstractItemModel::modelReset, this, [&] {
      QStringList texts;
      for (int row = 0; row < ui.table->model()->rowCount(); ++row) {
        for (int column = 0; column < 4; ++column) texts << cell(ui, row, column);
      }
      seen << ui.status->text() + " | " + texts.join(", ");
    });
    connect(ui.table->model(), &QAbstractItemModel::dataChanged, this,
            [&] { seen << ui.status->text(); });
    ui.start->click();
    QTRY_COMPARE(ui.status->text(), QString("Results uploaded."));

    QCOMPARE(seen.first(),
             "Refreshing nodes" + kEllipsis + " | " +
                 QString::fromUtf8("Charlie \u00b7 127.0.0.3, Queued, Queued, Queued, "
                                   "Delta \u00b7 ::1, Queued, Queued, Queued, "
                                   "Echo %2 \u00b7 x.invalid, Queued, Queued, Queued"));
    // The first cell change comes while the status still shows the refetch, so the model is
    // updated ahead of the status line.
    QCOMPARE(seen.at(1), "Refreshing nodes" + kEllipsis);
    // Three nodes: one start and one end for each stage, or one start and three ends.
    QCOMPARE(seen.size(), 1 + 6 + 6 + 4);
    QCOMPARE(seen.last(), "Checking Echo %2 (3 of 3)" + kEllipsis);
    ui.workers.wait();
  }

  void aFailedRefetchKeepsTheTable() {
    // The first load gets Alpha and the refetch gets the 503. The run must stop there, with the
    // old rows kept and nothing uploaded.
    MonitorServer server({nodeList(kAlpha), {503, ""}}, {kUploaded});
    auto client = server.client();
    monitorUI ui(client);
    ui.checkers = fakeCheckers();
    loadFirstList(ui, 1);

    ui.start->click();
    QTRY_COMPARE(ui.status->text(),
                 QString("Could not refresh nodes. node list returned HTTP 503"));
    QCOMPARE(ui.table->model()->rowCount(), 1);
    QCOMPARE(cell(ui, 0, 0), QString::fromUtf8("Alpha \u00b7 127.0.0.2"));
    QCOMPARE(cell(ui, 0, 1), QString("Queued"));
    QCOMPARE(ui.start->text(), QString("Run checks"));
    QVERIFY(ui.start->isEnabled());
    QVERIFY(server.uploads().empty());
    ui.workers.wait();
  }

  void aFailedUploadCanBeRetriedOrDiscarded() {
    // The one upload answer repeats, so the first attempt, the retry and the later run all fail
    // alike.
    MonitorServer server({nodeList(kAlpha)}, {kStorageOffline});
    auto client = server.client();
    monitorUI ui(client);
    ui.checkers = fakeCheckers();
    loadFirstList(ui, 1);

    ui.start->click();
    QTRY_COMPARE(ui.status->text(), QString("Upload failed. storage offline"));
    QCOMPARE(ui.start->text(), QString("Retry upload"));
    QVERIFY(ui.start->isEnabled());
    QVERIFY(ui.discard->isVisible() && ui.discard->isEnabled());
    QVERIFY(!ui.report->isVisible());

    ui.start->click();
    // The failure text is the same before and after the retry, so this comparison is what shows
    // that a new attempt began.
    QCOMPARE(ui.status->text(), "Uploading results" + kEllipsis);
    QVERIFY(!ui.start->isEnabled());
    QVERIFY(ui.discard->isVisible() && !ui.discard->isEnabled());
    QTRY_VERIFY(ui.start->isEnabled());
    QCOMPARE(ui.status->text(), QString("Upload failed. storage offline"));
    QCOMPARE(ui.start->text(), QString("Retry upload"));
    QVERIFY(ui.discard->isVisible() && ui.discard->isEnabled());
    // A retry sends the same run again without refetching or checking anything.
    auto uploads = server.uploads();
    QCOMPARE(uploads.size(), 2u);
    // Equal bodies mean the same run id and results, so the server can recognise a repeat of the
    // run.
    QCOMPARE(uploads[1], uploads[0]);
    // The first load and the run's refetch; the retry adds none.
    QCOMPARE(server.nodeRequests(), 2);

    // Saying No, or closing the question, keeps the run.
    for (const bool byButton : {true, false}) {
      ui.discard->click();
      auto* question = ui.window->findChild<QMessageBox*>();
      QVERIFY(question && question->isVisible());
      QCOMPARE(question->windowTitle(), QString("Discard upload?"));
      QCOMPARE(question->text(),
               QString("You can review the results until you start the next run."));
      QCOMPARE(question->standardButtons(), QMessageBox::No | QMessageBox::Yes);
      if (byButton) {
        question->button(QMessageBox::No)->click();
      } else {
        question->close();
      }
      // Without this the closed dialog could still be a child of the window, and the next pass
      // might find it instead of the new one.
      flushDeletes();
      QVERIFY(!ui.window->findChild<QMessageBox*>());
      QVERIFY(ui.pending);
      QCOMPARE(ui.start->text(), QString("Retry upload"));
    }

    ui.discard->click();
    ui.window->findChild<QMessageBox*>()->button(QMessageBox::Yes)->click();
    flushDeletes();
    QVERIFY(!ui.pending);
    QCOMPARE(ui.status->text(), QString("Upload discarded."));
    QCOMPARE(ui.start->text(), QString("Run checks"));
    QVERIFY(!ui.discard->isVisible());
    // Discarding drops the pending upload but leaves the results in the table for review.
    QCOMPARE(cell(ui, 0, 2), QString("1.5 ms"));

    ui.start->click();
    QTRY_COMPARE(server.uploads().size(), 3u);
    // After a discard the start button begins a fresh run with its own id, where a retry would
    // have repeated the old one.
    QVERIFY(vexal::readUploadResponse(server.uploads()[2])->ID !=
            vexal::readUploadResponse(uploads[0])->ID);
    QTRY_VERIFY(ui.start->isEnabled());
    ui.workers.wait();
  }

  void withoutATokenNothingIsRequested() {
    MonitorServer server({nodeList(kAlpha)}, {kUploaded});
    auto client = server.client("");
    monitorUI ui(client);
    ui.checkers = fakeCheckers();
    loadFirstList(ui, 1);

    // Pressed twice to show that the refusal leaves the button usable. No worker is started, so
    // there is nothing to wait for.
    for (int press = 0; press < 2; ++press) {
      ui.start->click();
      QCOMPARE(ui.status->text(), QString("Uploads are unavailable in this build."));
      QVERIFY(ui.start->isEnabled());
      QCOMPARE(ui.workers.count(), 0);
    }
    QCoreApplication::processEvents();
    // The one request is the first load, which works without a token.
    QCOMPARE(server.nodeRequests(), 1);
    QVERIFY(server.uploads().empty());
  }

  // One row closes the window while a check is held, the other while the server holds the upload.
  // The last column is the number of uploads the server should have seen by then.
  void closingTheWindowDropsTheRun_data() {
    QTest::addColumn<bool>("duringUpload");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("uploads");
    QTest::newRow("checking") << false << "Checking Alpha (1 of 1)" + kEllipsis << 0;
    QTest::newRow("uploading") << true << "Uploading results" + kEllipsis << 1;
  }

  void closingTheWindowDropsTheRun() {
    QFETCH(bool, duringUpload);
    QFETCH(QString, status);
    QFETCH(int, uploads);
    MonitorServer server({nodeList(kAlpha)}, {kUploaded}, duringUpload);
    auto client = server.client();
    monitorUI ui(client);
    // While checking, the resolution of Alpha waits until the window closes.
    Gate never;
    // With duringUpload the checkers get no gate, so the checks finish and the run stops at the
    // server's gate instead. Otherwise never stays shut, and only the end of the run's context
    // lets the resolver go on.
    ui.checkers = fakeCheckers(duringUpload ? nullptr : &never, "127.0.0.2");
    loadFirstList(ui, 1);

    ui.start->click();
    QTRY_COMPARE(ui.status->text(), status);
    // The status changes before the request reaches the server, so closing at once could come
    // before there is any upload to count.
    if (duringUpload) QTRY_COMPARE(server.uploads().size(), 1u);
    ui.window->close();
    ui.workers.wait();
    // Lets through whatever the workers queued before they ended. The status must stay as it was
    // at the close, with no outcome shown.
    QCoreApplication::processEvents();

    QCOMPARE(ui.status->text(), status);
    // In the upload case the checks were complete before the close; in the other the run never got
    // past resolving Alpha.
    QCOMPARE(cell(ui, 0, 2), duringUpload ? QString("1.5 ms") : QString("Queued"));
    QVERIFY(!ui.pending);
    QVERIFY(!ui.report->isVisible());
    QVERIFY(!ui.start->isEnabled());
    QCOMPARE(server.uploads().size(), std::size_t(uploads));
  }

  // During a run the bar counts finished checks of all the run's checks, the time left
  // appears once a node is done, and both go when the run's outcome is shown.
  void progressCountsTheChecksOfTheRun() {
    MonitorServer server({nodeList(kAlphaBravo)}, {kUploaded});
    auto client = server.client();
    monitorUI ui(client);
    Gate bravo;
    ui.checkers = fakeCheckers(&bravo, "bravo.invalid");
    loadFirstList(ui, 2);
    QVERIFY(!ui.progress->isVisible() && !ui.timeLeft->isVisible());

    QList<int> values;
    // valueChanged fires only when the value differs, so the list holds each step once and would
    // also show a jump or a step back.
    connect(ui.progress, &QProgressBar::valueChanged, this, [&](int value) { values << value; });
    ui.start->click();
    QTRY_COMPARE(ui.status->text(), "Checking Bravo (2 of 2)" + kEllipsis);
    QVERIFY(ui.progress->isVisible());
    // Two nodes with three checks each make 6; with Alpha done and Bravo held, 3 are finished.
    QCOMPARE(ui.progress->maximum(), 6);
    QCOMPARE(ui.progress->value(), 3);
    QCOMPARE(ui.progress->text(), QString("3 of 6 checks"));
    QVERIFY(ui.timeLeft->isVisible());
    QVERIFY(ui.timeLeft->text().endsWith(" left."));
    bravo.open();

    QTRY_COMPARE(ui.status->text(), QString("Results uploaded."));
    // Alpha's three checks one by one, then Bravo's unresolved host ends all three.
    QCOMPARE(values, (QList<int>{0, 1, 2, 3, 4, 5, 6}));
    QVERIFY(!ui.progress->isVisible() && !ui.timeLeft->isVisible());
    ui.workers.wait();
  }

  // The table scrolls along with the running node, until the user scrolls elsewhere.
  void theTableFollowsTheRunningNode() {
    std::string list = "[";
    for (int number = 1; number <= 30; ++number) {
      // Nodes 15 and 30 have the gated address, so the run pauses halfway. Once opened, the gate
      // stays open and node 30 passes without a stop.
      const std::string address = number == 15 || number == 30 ? "127.0.0.3" : "127.0.0.2";
      list += std::string(number > 1 ? "," : "") + "{\"name\":\"Node " + std::to_string(number) +
              "\",\"ip\":\"" + address + "\"}";
    }
    list += "]";
    MonitorServer server({nodeList(list)}, {kUploaded});
    auto client = server.client();
    monitorUI ui(client);
    Gate paused;
    ui.checkers = fakeCheckers(&paused, "127.0.0.3");
    loadFirstList(ui, 30);
    const auto inView = [&](int row) {
      const auto cell = ui.table->visualRect(ui.table->model()->index(row, 0));
      // A row counts as in view only when its whole cell lies inside the viewport.
      return ui.table->viewport()->rect().contains(cell);
    };
    // The list must be longer than the window, or the later checks would hold without any
    // scrolling.
    QVERIFY(!inView(29));

    ui.start->click();
    QTRY_COMPARE(ui.status->text(), "Checking Node 15 (15 of 30)" + kEllipsis);
    // Rows count from 0, so node 15 is row 14. Row 0 being out of view shows that the table has
    // scrolled.
    QVERIFY(inView(14));
    QVERIFY(!inView(0));

    // Stands for the user scrolling away. The rest of the run must then leave the table at the
    // top, although node 30 is checked last.
    ui.table->scrollToTop();
    paused.open();
    QTRY_COMPARE(ui.status->text(), QString("Results uploaded."));
    QVERIFY(inView(0));
    QVERIFY(!inView(29));
    ui.workers.wait();
  }

 private:
  // Links passed to openUrl() during the whole suite; it is not cleared between tests.
  QList<QUrl> opened_;
};

QTEST_MAIN(RunFlowTest)
#include "run_flow_test.moc"
