/*
 * Drives the node list loading of a monitorUI against a loopback HTTP server: a load that
 * succeeds, a 503 followed by a reload, and a window closed while the request is pending. Each
 * test registers its handler, starts the server, builds the client and then the UI, and calls
 * setup() before loadNodes(). Outcomes reach the widgets through the event loop, so the loading
 * text is compared right after the call while later texts are polled with QTRY_COMPARE.
 */
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <condition_variable>
#include <mutex>

#include "local_http_server.h"
#include "language.h"
#include "monitor_ui.h"

using vexal::app::monitorUI;
using vexal::testing::LocalHttpServer;

namespace {

vexal::monitorClient clientFor(const LocalHttpServer& server) {
  auto client = vexal::newMonitorClient(server.origin());
  Q_ASSERT(client);
  return std::move(*client);
}

}  // namespace

class LoadingTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(vexal::httpGlobalInit());
    // The tests compare English texts, so the language must not follow the machine's locale.
    vexal::app::useLanguage(QLocale(QLocale::English));
  }

  void loadsTheNodesIntoTheTable() {
    LocalHttpServer server;
    server.server().Get("/api/nodes", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"([{"name":"Alpha","ip":"127.0.0.2"}])", "application/json");
    });
    server.start();
    auto client = clientFor(server);
    monitorUI ui(client);
    ui.setup();
    ui.loadNodes();
    // No events have run since loadNodes(), so the loading state must already be set when it
    // returns.
    QCOMPARE(ui.status->text(), QString::fromUtf8("Loading nodes\u2026"));
    QVERIFY(!ui.start->isEnabled());
    QCOMPARE(ui.start->text(), QString("Load nodes"));

    QTRY_COMPARE(ui.status->text(), QString("1 nodes ready."));
    QCOMPARE(ui.start->text(), QString("Run checks"));
    QVERIFY(ui.start->isEnabled());
    QCOMPARE(ui.table->model()->rowCount(), 1);
    QCOMPARE(ui.table->model()->index(0, 0).data().toString(),
             QString::fromUtf8("Alpha \u00b7 127.0.0.2"));
    QCOMPARE(ui.table->model()->index(0, 3).data().toString(), QString("Queued"));
    ui.workers.wait();
  }

  void aFailedLoadOffersAReload() {
    LocalHttpServer server;
    // Atomic because the handler runs on a server thread. Request 1 gets the 503; the click on
    // Reload sends request 2, which gets two nodes.
    std::atomic<int> requests = 0;
    server.server().Get("/api/nodes", [&](const httplib::Request&, httplib::Response& response) {
      if (++requests == 1) {
        response.status = 503;
      } else {
        response.set_content(R"([{"name":"Alpha","ip":"127.0.0.2"},{"name":"Bravo","ip":"::1"}])",
                             "application/json");
      }
    });
    server.start();
    auto client = clientFor(server);
    monitorUI ui(client);
    ui.setup();
    ui.loadNodes();
    QTRY_COMPARE(ui.status->text(), QString("Could not load nodes. node list returned HTTP 503"));
    QCOMPARE(ui.start->text(), QString("Reload nodes"));
    QVERIFY(ui.start->isEnabled());
    QCOMPARE(ui.table->model()->rowCount(), 0);

    ui.start->click();
    QTRY_COMPARE(ui.status->text(), QString("2 nodes ready."));
    QCOMPARE(ui.table->model()->rowCount(), 2);
    ui.workers.wait();
  }

  void closingDuringALoadPostsNothing() {
    LocalHttpServer server;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false, arrived = false;
    server.server().Get("/api/nodes", [&](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex);
      arrived = true;
      released.wait(lock, [&] { return release; });
      response.set_content(R"([{"name":"Alpha","ip":"127.0.0.2"}])", "application/json");
    });
    server.start();
    auto client = clientFor(server);
    monitorUI ui(client);
    ui.setup();
    ui.window->show();
    ui.loadNodes();
    // The macro evaluates the lambda anew at each poll, and the lock covers just the read, so the
    // handler can set arrived in between.
    QTRY_VERIFY([&] {
      std::lock_guard lock(mutex);
      return arrived;
    }());

    ui.window->close();
    // The fetch is abandoned at once, long before the server answers.
    ui.workers.wait();
    // Gives anything a worker may have queued the chance to arrive; the comparisons below would
    // then see a changed status, button or table.
    QCoreApplication::processEvents();
    QCOMPARE(ui.status->text(), QString::fromUtf8("Loading nodes\u2026"));
    QVERIFY(!ui.start->isEnabled());
    QCOMPARE(ui.table->model()->rowCount(), 0);
    {
      // Nothing else ends the handler's wait, so it has to be released before the test leaves.
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_all();
  }
};

QTEST_MAIN(LoadingTest)
#include "loading_test.moc"
