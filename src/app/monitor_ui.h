#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/context.h"
#include "checks/check_sequence.h"
#include "client/client.h"
#include "client/records.h"
#include "live_text.h"
#include "node_table_model.h"
#include "wait_group.h"

class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;
class QWidget;

namespace vexal::app {

// The window controller. Everything here, but `workers`, `client` and `context`, is read
// and written on the main thread only; workers hand their results back with post().
class monitorUI : public QObject {
  Q_OBJECT

 public:
  // Creates the main window and the context that closing it cancels.
  explicit monitorUI(const monitorClient& client);
  ~monitorUI() override;

  // Creates the widgets, wires their handlers and lays out the window.
  void setup();

  // Puts the buttons into their idle state.
  void ready();
  // Disables the buttons and shows `text`.
  void busy(const QString& text);
  // Runs `task` on a new worker thread counted in `workers`.
  void startWorker(std::function<void()> task);
  // Loads the node list on a worker.
  void loadNodes();
  // Rebuilds `rows` for `nodes`, every check "Queued".
  void resetRows();

  // The start button: loads the nodes, refuses without a token, retries the pending upload,
  // or starts a fresh run.
  void onStart();
  // Uploads one run on the calling worker and shows the outcome.
  void send(std::string runID, std::vector<nodeChecks> results);
  // Puts the report link on the clipboard.
  void onCopyLink();
  // Asks before dropping the pending upload.
  void onDiscard();
  // Opens what lies behind a table cell, and clears the selection at once.
  void showDetails(int row, int column);

  // Runs `function` later on the main thread, after everything posted before it; callable
  // from any thread, never waits.
  void post(std::move_only_function<void()> function);

  ScopedContext context;
  const monitorClient& client;
  std::unique_ptr<QWidget> window;
  QTableView* table = nullptr;
  liveText* status = nullptr;
  QLabel* report = nullptr;
  QPushButton* copyURL = nullptr;
  QPushButton* start = nullptr;
  QPushButton* discard = nullptr;
  // Beside the status line while a run checks: the checks done of all, and the time left.
  QProgressBar* progress = nullptr;
  liveText* timeLeft = nullptr;
  std::vector<node> nodes;
  std::vector<checkRow> rows;
  std::shared_ptr<const upload> pending;
  waitGroup workers;
  // The checks a run performs; tests put in their own.
  nodeCheckers checkers = nodeCheckers::real();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Runs what post() has queued, on the main thread.
  Q_INVOKABLE void runPosted();
  void runChecks(const nodeCheckers& stages);
  void startProgress();
  void showProgress(std::size_t index, const checkUpdate& update, const QString& name,
                    std::size_t count);
  void countProgress();
  void showTimeLeft();
  bool rowInView(int row) const;
  void fitNodeColumn();
  bool onTableKey(const QKeyEvent& key);
  void showNodeHost(const node& entry);

  nodeTableModel* model_ = nullptr;
  // Compared with, never called: while the window is destroyed, the table may already be
  // half gone when its viewport's last events arrive.
  QWidget* tableViewport_ = nullptr;
  QString reportLink_;
  // The button that had the keyboard focus when busy() disabled it, and where the focus
  // went then; ready() gives it back unless the user has moved it on meanwhile.
  QPointer<QWidget> focusBeforeBusy_;
  QPointer<QWidget> focusWhileBusy_;
  // The pace of the current run.
  QElapsedTimer runClock_;
  QTimer* countdown_ = nullptr;
  std::size_t nodesDone_ = 0;
  qint64 lastNodeDoneMS_ = 0;
  int runningRow_ = 0;
  // Work handed from the workers to the main thread. The hand-over goes through this
  // mutex rather than inside a queued functor, so that every value crossing threads is
  // ordered by a lock that ThreadSanitizer sees; Qt's own event queue it cannot see.
  std::mutex postedMutex_;
  std::deque<std::move_only_function<void()>> posted_;
};

}  // namespace vexal::app
