#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "client.h"
#include "context.h"
#include "node_table_model.h"
#include "records.h"
#include "wait_group.h"

class QLabel;
class QPushButton;
class QTableView;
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
  // Rebuilds `rows` for `nodes`, every check "Queued".
  void resetRows();

  void onStart();

  // Runs `function` later on the main thread, after everything posted before it; callable
  // from any thread, never waits.
  template <typename Function>
  void post(Function&& function) {
    QMetaObject::invokeMethod(this, std::forward<Function>(function), Qt::QueuedConnection);
  }

  ScopedContext context;
  const monitorClient& client;
  std::unique_ptr<QWidget> window;
  QTableView* table = nullptr;
  QLabel* status = nullptr;
  QLabel* report = nullptr;
  QPushButton* copyURL = nullptr;
  QPushButton* start = nullptr;
  QPushButton* discard = nullptr;
  std::vector<node> nodes;
  std::vector<checkRow> rows;
  std::shared_ptr<const upload> pending;
  waitGroup workers;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  nodeTableModel* model_ = nullptr;
};

}  // namespace vexal::app
