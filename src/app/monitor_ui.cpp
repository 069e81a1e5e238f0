#include "monitor_ui.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>

#include "cell_delegate.h"
#include "checks/check_sequence.h"
#include "client/run_id.h"
#include "route/route.h"
#include "theme.h"
#include "time_left.h"

namespace vexal::app {

namespace {

constexpr int kWindowWidth = 740;
constexpr int kWindowHeight = 470;
constexpr int kDetailsWidth = 620;
constexpr int kDetailsHeight = 390;
// Room that a window manager's title bar takes beside the title: icon and buttons.
constexpr int kTitleBarControls = 160;
constexpr auto kCountdownStep = std::chrono::seconds(1);

// The report hyperlink. A label takes the focus first and its link only at the next Tab,
// so one Tab would land on nothing visible; this one puts the focus on its link at once.
class linkLabel final : public QLabel {
 protected:
  void focusInEvent(QFocusEvent* event) override {
    QLabel::focusInEvent(event);
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
      QLabel::focusNextPrevChild(true);
    }
  }
  // One link: Tab and Shift+Tab leave it at once instead of stepping through its text.
  bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

bool isActivationKey(const QKeyEvent& key) {
  const auto modifiers = key.modifiers() & ~Qt::KeypadModifier;
  if (modifiers != Qt::NoModifier) return false;
  return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Space;
}

bool hasResult(const checkUpdate& cell) {
  return !std::holds_alternative<std::monostate>(cell.result);
}

QFrame* separator() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  return line;
}

QLabel* leadingLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  label->setTextFormat(Qt::PlainText);
  return label;
}

liveText* leadingLiveText(QAccessible::Role role, const QString& name) {
  auto* label = new liveText(role);
  label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  label->setAccessibleName(name);
  return label;
}

// A finished record as indented JSON, in a fixed-width label that scrolls both ways.
QDialog* recordDialog(QWidget* parent, const QString& title, const QString& json) {
  auto* dialog = new QDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(title);

  auto* text = new liveText(QAccessible::StaticText);
  text->setText(json);
  text->setAccessibleName(monitorUI::tr("Record"));
  text->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  text->setWordWrap(false);
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* scroll = new QScrollArea;
  scroll->setWidget(text);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  auto* buttons = new QDialogButtonBox;
  buttons->addButton(monitorUI::tr("Close"), QDialogButtonBox::RejectRole);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(scroll, 1);
  layout->addWidget(buttons);
  dialog->resize(kDetailsWidth, kDetailsHeight);
  return dialog;
}

}  // namespace

monitorUI::monitorUI(const monitorClient& monitor)
    : context(withCancel(Context::background())), client(monitor), window(new QWidget) {
  window->setWindowTitle(QStringLiteral("vexal//monitor"));
  window->resize(kWindowWidth, kWindowHeight);
  window->installEventFilter(this);
  installAccessibility();
}

monitorUI::~monitorUI() {
  // The table reads `nodes` and `rows`, so it goes before them.
  window.reset();
}

void monitorUI::post(std::move_only_function<void()> function) {
  bool wake = false;
  {
    std::lock_guard lock(postedMutex_);
    wake = posted_.empty();
    posted_.push_back(std::move(function));
  }
  // One queued call drains everything posted until it runs. It is invoked by name so that
  // Qt builds the queued call inside its own library: a functor would be written here and
  // read on the main thread, ordered only by Qt's event queue.
  if (wake) QMetaObject::invokeMethod(this, "runPosted", Qt::QueuedConnection);
}

void monitorUI::runPosted() {
  for (;;) {
    std::move_only_function<void()> next;
    {
      std::lock_guard lock(postedMutex_);
      if (posted_.empty()) return;
      next = std::move(posted_.front());
      posted_.pop_front();
    }
    next();
  }
}

bool monitorUI::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window.get()) {
    if (event->type() == QEvent::Close) context.cancel();
  } else if (watched == tableViewport_) {
    if (event->type() == QEvent::Resize) fitNodeColumn();
  } else if (event->type() == QEvent::KeyPress) {
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (watched == table) return onTableKey(key);
    // Outside a dialog a push button takes only Space; Enter should work on it too.
    auto* button = qobject_cast<QPushButton*>(watched);
    if (button && (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter)) {
      if (!key.isAutoRepeat()) button->click();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

bool monitorUI::onTableKey(const QKeyEvent& key) {
  if (isActivationKey(key)) {
    const auto cell = table->currentIndex();
    if (cell.isValid() && !key.isAutoRepeat()) showDetails(cell.row(), cell.column());
    return true;
  }
  // Moving through the cells is keyboard use too: the current cell shows its focus ring.
  window->setAttribute(Qt::WA_KeyboardFocusChange);
  return false;
}

void monitorUI::fitNodeColumn() {
  // The viewport, not the window: frames, margins and a vertical scroll bar differ between
  // styles and platforms, and any of them guessed wrong would leave a band after the last
  // column or push it out of sight.
  int others = 0;
  for (int column = 1; column < nodeTableModel::kColumns; ++column) {
    others += nodeTableModel::kColumnWidths[column];
  }
  const int room = table->viewport()->width() - others;
  table->setColumnWidth(0, std::max(nodeTableModel::kColumnWidths[0], room));
}

void monitorUI::setup() {
  table = new QTableView;
  model_ = new nodeTableModel(nodes, rows, table);
  table->setModel(model_);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  table->horizontalHeader()->setStretchLastSection(false);
  for (int column = 0; column < nodeTableModel::kColumns; ++column) {
    table->setColumnWidth(column, nodeTableModel::kColumnWidths[column]);
  }
  table->setWordWrap(false);
  table->setTextElideMode(Qt::ElideRight);
  table->setItemDelegate(new cellDelegate(table));
  // A cell opens its details when clicked or activated from the keyboard (Enter, Space);
  // nothing stays selected, and moving through the table opens nothing.
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the table for the buttons; the arrow keys move between cells.
  table->setTabKeyNavigation(false);
  table->installEventFilter(this);
  tableViewport_ = table->viewport();
  tableViewport_->installEventFilter(this);
  table->setAccessibleName(tr("Nodes"));
  table->setAccessibleDescription(
      tr("One row per node: the route, TCP and Minecraft checks. Enter opens a cell's details."));

  status = leadingLiveText(QAccessible::StatusBar, tr("Status"));
  status->setWordWrap(true);

  progress = new QProgressBar;
  progress->setTextVisible(true);
  progress->setAccessibleName(tr("Checks done"));
  progress->hide();
  timeLeft = leadingLiveText(QAccessible::StaticText, tr("Time left"));
  timeLeft->hide();
  countdown_ = new QTimer(this);
  countdown_->setInterval(kCountdownStep);
  connect(countdown_, &QTimer::timeout, this, &monitorUI::showTimeLeft);

  report = new linkLabel;
  report->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  report->setTextFormat(Qt::RichText);
  report->setOpenExternalLinks(true);
  report->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  report->setAccessibleName(tr("Report link"));
  report->hide();

  copyURL = new QPushButton(tr("Copy link"));
  copyURL->setAccessibleDescription(tr("Puts the report link on the clipboard."));
  copyURL->hide();

  start = new QPushButton(tr("Load nodes"));
  markPrimary(*start);

  discard = new QPushButton(tr("Discard upload"));
  discard->setAccessibleDescription(tr("Drops the results that could not be uploaded."));
  discard->hide();

  auto* title = leadingLabel(tr("Network checks"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);

  auto* server = new QLabel(QString::fromStdString(client.server.host));
  server->setTextFormat(Qt::PlainText);
  server->setAccessibleDescription(tr("Monitor server"));
  markLowImportance(*server);

  auto* privacy = leadingLabel(
      tr("Uploads include your source IP. Public reports show a masked address, city, and "
         "provider."));
  privacy->setWordWrap(true);

  //: %1 is the route tool's name, WinMTR or mtr.
  auto* credit =
      leadingLabel(tr("%1 \u00a9 its contributors \u00b7 GPLv2")
                       .arg(QString::fromUtf8(routeToolName().data(), routeToolName().size())));
  markLowImportance(*credit);

  auto* titleRow = new QHBoxLayout;
  titleRow->addWidget(title);
  titleRow->addStretch(1);
  titleRow->addWidget(server);
  auto* header = new QVBoxLayout;
  header->setSpacing(kPadding);
  header->addLayout(titleRow);
  header->addWidget(separator());

  auto* linkRow = new QHBoxLayout;
  linkRow->setSpacing(kPadding);
  linkRow->addWidget(report);
  linkRow->addWidget(copyURL);
  linkRow->addStretch(1);
  auto* progressRow = new QHBoxLayout;
  progressRow->setSpacing(kPadding);
  progressRow->addWidget(progress, 1);
  progressRow->addWidget(timeLeft);
  auto* messages = new QVBoxLayout;
  messages->setSpacing(kPadding);
  messages->addWidget(status);
  messages->addLayout(progressRow);
  messages->addWidget(privacy);
  messages->addLayout(linkRow);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(kPadding);
  buttons->addWidget(discard);
  buttons->addWidget(start);
  auto* footerRow = new QHBoxLayout;
  footerRow->setSpacing(kPadding);
  footerRow->addLayout(messages, 1);
  footerRow->addLayout(buttons);
  footerRow->setAlignment(buttons, Qt::AlignVCenter);

  auto* footer = new QVBoxLayout;
  footer->setSpacing(kPadding);
  footer->addWidget(separator());
  footer->addLayout(footerRow);
  footer->addWidget(credit);

  auto* content = new QVBoxLayout(window.get());
  content->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  content->setSpacing(kPadding);
  content->addLayout(header);
  content->addWidget(table, 1);
  content->addLayout(footer);

  // Tab goes through the window in reading order: the table, the link row, then the buttons
  // from left to right.
  QWidget::setTabOrder(table, report);
  QWidget::setTabOrder(report, copyURL);
  QWidget::setTabOrder(copyURL, discard);
  QWidget::setTabOrder(discard, start);
  start->setFocus();

  for (auto* button : {start, copyURL, discard}) button->installEventFilter(this);
  connect(start, &QPushButton::clicked, this, &monitorUI::onStart);
  connect(copyURL, &QPushButton::clicked, this, &monitorUI::onCopyLink);
  connect(discard, &QPushButton::clicked, this, &monitorUI::onDiscard);
  connect(table, &QAbstractItemView::clicked, this, [this](const QModelIndex& cell) {
    showDetails(cell.row(), cell.column());
    // A click leaves no current cell behind to be drawn; the keyboard keeps its place.
    table->selectionModel()->clearCurrentIndex();
  });
}

void monitorUI::ready() {
  countdown_->stop();
  progress->hide();
  timeLeft->hide();
  start->setEnabled(true);
  discard->hide();
  if (nodes.empty()) {
    start->setText(tr("Reload nodes"));
  } else if (pending) {
    start->setText(tr("Retry upload"));
    discard->show();
    discard->setEnabled(true);
  } else {
    start->setText(tr("Run checks"));
  }
  if (focusBeforeBusy_ && window->focusWidget() == focusWhileBusy_) {
    auto* owner = focusBeforeBusy_->isVisible() ? focusBeforeBusy_.data() : start;
    owner->setFocus(Qt::OtherFocusReason);
  }
  focusBeforeBusy_ = nullptr;
}

void monitorUI::busy(const QString& text) {
  // Disabling a focused button sends the focus elsewhere; remember whose it was.
  auto* owner = window->focusWidget();
  const bool buttonHadFocus = owner == start || owner == discard;
  start->setEnabled(false);
  discard->setEnabled(false);
  if (buttonHadFocus) {
    focusBeforeBusy_ = owner;
    focusWhileBusy_ = window->focusWidget();
  }
  status->setText(text);
}

void monitorUI::startWorker(std::function<void()> task) {
  workers.go(std::move(task));
}

void monitorUI::resetRows() {
  model_->reset([this] {
    rows.assign(nodes.size(), checkRow{});
    for (auto& row : rows) {
      for (int stage = 0; stage < 3; ++stage) {
        row[stage] = checkUpdate{stage, kQueued, {}};
      }
    }
  });
}

void monitorUI::loadNodes() {
  busy(tr("Loading nodes\u2026"));
  startWorker([this] {
    auto loaded = client.nodes(context);
    // The window is closing: nothing is shown any more.
    if (context.context().done()) return;
    post([this, loaded = std::move(loaded)]() mutable {
      if (!loaded) {
        //: %1 is the system's or the server's own reason, in English.
        status->setText(
            tr("Could not load nodes. %1").arg(QString::fromStdString(loaded.error().text())));
      } else {
        nodes = std::move(*loaded);
        resetRows();
        // English has no singular here ("1 nodes ready."); other languages have their own.
        const int count = static_cast<int>(nodes.size());
        status->setText(tr("%Ln nodes ready.", nullptr, count));
      }
      ready();
    });
  });
}

void monitorUI::onStart() {
  if (nodes.empty()) {
    loadNodes();
    return;
  }
  if (client.token.empty()) {
    status->setText(tr("Uploads are unavailable in this build."));
    return;
  }
  if (pending) {
    busy(tr("Uploading results\u2026"));
    startWorker([this, runID = pending->ID, results = pending->Checks]() mutable {
      send(std::move(runID), std::move(results));
    });
    return;
  }
  report->hide();
  copyURL->hide();
  busy(tr("Refreshing nodes\u2026"));
  startWorker([this, stages = checkers] { runChecks(stages); });
}

void monitorUI::runChecks(const nodeCheckers& stages) {
  auto refreshed = client.nodes(context);
  if (context.context().done()) return;
  if (!refreshed) {
    post([this, text = QString::fromStdString(refreshed.error().text())] {
      status->setText(tr("Could not refresh nodes. %1").arg(text));
      ready();
    });
    return;
  }
  // The run walks its own list; the table gets a copy of it.
  const auto runNodes = std::move(*refreshed);
  post([this, list = runNodes] {
    nodes = list;
    resetRows();
    startProgress();
  });

  auto results = checkNodes(
      context, runNodes,
      [&](std::size_t index, const checkUpdate& update) {
        if (context.context().done()) return;
        post([this, index, update, name = QString::fromStdString(runNodes[index].Name),
              count = runNodes.size()] { showProgress(index, update, name, count); });
      },
      stages);
  if (context.context().done()) return;

  auto runID = newRunID();
  post([this] { status->setText(tr("Uploading results\u2026")); });
  send(std::move(runID), std::move(results));
}

void monitorUI::startProgress() {
  const auto checks = static_cast<int>(nodes.size() * std::tuple_size_v<checkRow>);
  progress->setRange(0, checks);
  // The bar puts in the checks done for %v; the count of all is known now, and sets the plural.
  progress->setFormat(tr("%v of %Ln checks", nullptr, checks));
  progress->setValue(0);
  progress->show();
  timeLeft->setText({});
  timeLeft->hide();
  nodesDone_ = 0;
  lastNodeDoneMS_ = 0;
  runningRow_ = 0;
  table->scrollToTop();
  runClock_.start();
  countdown_->start();
}

void monitorUI::showProgress(std::size_t index, const checkUpdate& update, const QString& name,
                             std::size_t count) {
  // The table follows the running node unless the user has scrolled away from it.
  const bool follow = rowInView(runningRow_);
  rows[index][static_cast<std::size_t>(update.stage)] = update;
  model_->cellChanged(static_cast<int>(index), update.stage + 1);
  // One pass of substitution, so that a "%2" in a node's name stays as it is.
  const QLocale locale;
  const auto checking = tr("Checking %1 (%2 of %3)\u2026")
                            .arg(name, locale.toString(static_cast<qulonglong>(index + 1)),
                                 locale.toString(static_cast<qulonglong>(count)));
  // Each stage of a node reports twice; a screen reader should hear of the node once.
  if (status->text() != checking) status->setText(checking);
  runningRow_ = static_cast<int>(index);
  if (follow) table->scrollTo(model_->index(runningRow_, 0));
  countProgress();
}

void monitorUI::countProgress() {
  int stagesDone = 0;
  std::size_t nodesDone = 0;
  for (const auto& row : rows) {
    const auto done = static_cast<std::size_t>(std::count_if(row.begin(), row.end(), hasResult));
    stagesDone += static_cast<int>(done);
    if (done == row.size()) ++nodesDone;
  }
  progress->setValue(stagesDone);
  if (nodesDone != nodesDone_) {
    nodesDone_ = nodesDone;
    lastNodeDoneMS_ = runClock_.elapsed();
  }
  showTimeLeft();
}

void monitorUI::showTimeLeft() {
  using std::chrono::milliseconds;
  if (nodesDone_ == 0 || nodesDone_ >= nodes.size()) {
    timeLeft->hide();
    return;
  }
  const auto left = estimateTimeLeft(milliseconds(lastNodeDoneMS_), nodesDone_, nodes.size(),
                                     milliseconds(runClock_.elapsed() - lastNodeDoneMS_));
  timeLeft->setText(timeLeftText(left));
  timeLeft->show();
}

bool monitorUI::rowInView(int row) const {
  const auto cell = table->visualRect(model_->index(row, 0));
  return cell.isValid() && table->viewport()->rect().intersects(cell);
}

void monitorUI::send(std::string runID, std::vector<nodeChecks> results) {
  auto run = std::make_shared<const upload>(upload{std::move(runID), std::move(results)});
  auto link = client.upload(context, run->ID, run->Checks);
  if (context.context().done()) return;
  post([this, run = std::move(run), link = std::move(link)] {
    if (!link) {
      pending = run;
      status->setText(tr("Upload failed. %1").arg(QString::fromStdString(link.error().text())));
    } else {
      pending.reset();
      status->setText(tr("Results uploaded."));
      reportLink_ = QString::fromStdString(*link);
      const auto escaped = reportLink_.toHtmlEscaped();
      report->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(escaped));
      report->setAccessibleDescription(reportLink_);
      report->show();
      copyURL->show();
    }
    ready();
  });
}

void monitorUI::onCopyLink() {
  QGuiApplication::clipboard()->setText(reportLink_);
  status->setText(tr("Report link copied."));
}

void monitorUI::onDiscard() {
  auto* question = new QMessageBox(QMessageBox::Question, tr("Discard upload?"),
                                   tr("You can review the results until you start the next run."),
                                   QMessageBox::No | QMessageBox::Yes, window.get());
  // The buttons' words are the window's own, so that they speak its language.
  question->button(QMessageBox::Yes)->setText(tr("&Yes"));
  question->button(QMessageBox::No)->setText(tr("&No"));
  question->setAttribute(Qt::WA_DeleteOnClose);
  // Enter and Esc both keep the run: dropping it takes a deliberate Yes.
  question->setDefaultButton(QMessageBox::No);
  question->setEscapeButton(QMessageBox::No);
  connect(question, &QMessageBox::finished, this, [this, question] {
    if (question->clickedButton() != question->button(QMessageBox::Yes)) return;
    pending.reset();
    status->setText(tr("Upload discarded."));
    ready();
  });
  question->open();
  // A focused button becomes the default one, so the focus must start on No as well.
  question->button(QMessageBox::No)->setFocus();
}

void monitorUI::showDetails(int row, int column) {
  table->selectionModel()->clearSelection();
  const auto& entry = nodes[static_cast<std::size_t>(row)];
  if (column == 0) {
    showNodeHost(entry);
    return;
  }
  const auto& cell = rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column - 1)];
  if (std::holds_alternative<std::monostate>(cell.result)) return;
  const auto json = toIndentedJSON(cell.result);
  if (!json) return;
  const auto title =
      QString::fromStdString(entry.Name) + QString::fromUtf8(" \u00b7 ") + cellText(cell);
  recordDialog(window.get(), title, QString::fromStdString(*json))->open();
}

void monitorUI::showNodeHost(const node& entry) {
  const auto title = QString::fromStdString(entry.Name);
  auto* info = new QMessageBox(QMessageBox::Information, title, QString::fromStdString(entry.Host),
                               QMessageBox::Ok, window.get());
  info->button(QMessageBox::Ok)->setText(tr("OK"));
  info->setAttribute(Qt::WA_DeleteOnClose);
  info->setTextFormat(Qt::PlainText);
  // The message box sizes itself to its message and chooses word wrapping by that size; a
  // message at least as wide as the title keeps a long node name whole in the title bar.
  if (auto* message = info->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    message->setAlignment(Qt::AlignCenter);
    QFont titleFont = info->font();
    titleFont.setBold(true);
    const int screenWidth = window->screen()->availableGeometry().width();
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(title) + kTitleBarControls;
    message->setMinimumWidth(std::min(titleWidth, screenWidth * 3 / 4));
  }
  info->open();
}

}  // namespace vexal::app
