#include "monitor_ui.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QWidget>

#include "run_id.h"
#include "theme.h"

namespace vexal::app {

namespace {

constexpr int kWindowWidth = 740;
constexpr int kWindowHeight = 470;
constexpr int kDetailsWidth = 620;
constexpr int kDetailsHeight = 390;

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

// A finished record as indented JSON, in a fixed-width label that scrolls both ways.
QDialog* recordDialog(QWidget* parent, const QString& title, const QString& json) {
  auto* dialog = new QDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(title);

  auto* text = new QLabel(json);
  text->setTextFormat(Qt::PlainText);
  text->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  text->setWordWrap(false);
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* scroll = new QScrollArea;
  scroll->setWidget(text);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  auto* buttons = new QDialogButtonBox;
  buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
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
}

monitorUI::~monitorUI() {
  // The table reads `nodes` and `rows`, so it goes before them.
  window.reset();
}

bool monitorUI::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window.get() && event->type() == QEvent::Close) context.cancel();
  return QObject::eventFilter(watched, event);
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
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setSelectionBehavior(QAbstractItemView::SelectItems);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);

  status = leadingLabel({});
  status->setWordWrap(true);

  report = new QLabel;
  report->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  report->setTextFormat(Qt::RichText);
  report->setOpenExternalLinks(true);
  report->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  report->hide();

  copyURL = new QPushButton(QStringLiteral("Copy link"));
  copyURL->hide();

  start = new QPushButton(QStringLiteral("Load nodes"));
  markPrimary(*start);

  discard = new QPushButton(QStringLiteral("Discard upload"));
  discard->hide();

  auto* title = leadingLabel(QStringLiteral("Network checks"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);

  auto* server = new QLabel(QString::fromStdString(client.server.host));
  server->setTextFormat(Qt::PlainText);
  markLowImportance(*server);

  auto* privacy = leadingLabel(QStringLiteral(
      "Uploads include your source IP. Public reports show a masked address, city, and provider."));
  privacy->setWordWrap(true);

  auto* credit = leadingLabel(QString::fromUtf8("WinMTR \u00a9 its contributors \u00b7 GPLv2"));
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
  auto* messages = new QVBoxLayout;
  messages->setSpacing(kPadding);
  messages->addWidget(status);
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

  connect(start, &QPushButton::clicked, this, &monitorUI::onStart);
  connect(copyURL, &QPushButton::clicked, this, &monitorUI::onCopyLink);
  connect(discard, &QPushButton::clicked, this, &monitorUI::onDiscard);
  connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected) {
            // Clearing the selection in showDetails comes back here with nothing selected.
            if (selected.isEmpty()) return;
            const auto cell = selected.indexes().first();
            showDetails(cell.row(), cell.column());
          });
}

void monitorUI::ready() {
  start->setEnabled(true);
  discard->hide();
  if (nodes.empty()) {
    start->setText(QStringLiteral("Reload nodes"));
  } else if (pending) {
    start->setText(QStringLiteral("Retry upload"));
    discard->show();
    discard->setEnabled(true);
  } else {
    start->setText(QStringLiteral("Run checks"));
  }
}

void monitorUI::busy(const QString& text) {
  start->setEnabled(false);
  discard->setEnabled(false);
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
        row[stage] = checkUpdate{stage, "Queued", {}};
      }
    }
  });
}

void monitorUI::loadNodes() {
  busy(QString::fromUtf8("Loading nodes\u2026"));
  startWorker([this] {
    auto loaded = client.nodes(context);
    // The window is closing: nothing is shown any more.
    if (context.context().done()) return;
    post([this, loaded = std::move(loaded)]() mutable {
      if (!loaded) {
        status->setText(QStringLiteral("Could not load nodes. ") +
                        QString::fromStdString(loaded.error().text()));
      } else {
        nodes = std::move(*loaded);
        resetRows();
        status->setText(QStringLiteral("%1 nodes ready.").arg(nodes.size()));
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
    status->setText(QStringLiteral("Uploads are unavailable in this build."));
    return;
  }
  if (pending) {
    busy(QString::fromUtf8("Uploading results\u2026"));
    startWorker([this, runID = pending->ID, results = pending->Checks]() mutable {
      send(std::move(runID), std::move(results));
    });
    return;
  }
  report->hide();
  copyURL->hide();
  busy(QString::fromUtf8("Refreshing nodes\u2026"));
  startWorker([this, stages = checkers] { runChecks(stages); });
}

void monitorUI::runChecks(const nodeCheckers& stages) {
  auto refreshed = client.nodes(context);
  if (context.context().done()) return;
  if (!refreshed) {
    post([this, text = QString::fromStdString(refreshed.error().text())] {
      status->setText(QStringLiteral("Could not refresh nodes. ") + text);
      ready();
    });
    return;
  }
  // The run walks its own list; the table gets a copy of it.
  const auto runNodes = std::move(*refreshed);
  post([this, list = runNodes] {
    nodes = list;
    resetRows();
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
  post([this] { status->setText(QString::fromUtf8("Uploading results\u2026")); });
  send(std::move(runID), std::move(results));
}

void monitorUI::showProgress(std::size_t index, const checkUpdate& update, const QString& name,
                             std::size_t count) {
  rows[index][static_cast<std::size_t>(update.stage)] = update;
  model_->cellChanged(static_cast<int>(index), update.stage + 1);
  // One pass of substitution, so that a "%2" in a node's name stays as it is.
  status->setText(QString::fromUtf8("Checking %1 (%2 of %3)\u2026")
                      .arg(name, QString::number(index + 1), QString::number(count)));
}

void monitorUI::send(std::string runID, std::vector<nodeChecks> results) {
  auto run = std::make_shared<const upload>(upload{std::move(runID), std::move(results)});
  auto link = client.upload(context, run->ID, run->Checks);
  if (context.context().done()) return;
  post([this, run = std::move(run), link = std::move(link)] {
    if (!link) {
      pending = run;
      status->setText(QStringLiteral("Upload failed. ") +
                      QString::fromStdString(link.error().text()));
    } else {
      pending.reset();
      status->setText(QStringLiteral("Results uploaded."));
      reportLink_ = QString::fromStdString(*link);
      const auto escaped = reportLink_.toHtmlEscaped();
      report->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(escaped));
      report->show();
      copyURL->show();
    }
    ready();
  });
}

void monitorUI::onCopyLink() {
  QGuiApplication::clipboard()->setText(reportLink_);
  status->setText(QStringLiteral("Report link copied."));
}

void monitorUI::onDiscard() {
  auto* question =
      new QMessageBox(QMessageBox::Question, QStringLiteral("Discard upload?"),
                      QStringLiteral("You can review the results until you start the next run."),
                      QMessageBox::No | QMessageBox::Yes, window.get());
  question->setAttribute(Qt::WA_DeleteOnClose);
  connect(question, &QMessageBox::finished, this, [this, question] {
    if (question->clickedButton() != question->button(QMessageBox::Yes)) return;
    pending.reset();
    status->setText(QStringLiteral("Upload discarded."));
    ready();
  });
  question->open();
}

void monitorUI::showDetails(int row, int column) {
  table->selectionModel()->clearSelection();
  const auto& entry = nodes[static_cast<std::size_t>(row)];
  if (column == 0) {
    auto* info = new QMessageBox(QMessageBox::Information, QString::fromStdString(entry.Name),
                                 QString::fromStdString(entry.Host), QMessageBox::Ok, window.get());
    info->setAttribute(Qt::WA_DeleteOnClose);
    info->setTextFormat(Qt::PlainText);
    info->open();
    return;
  }
  const auto& cell = rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column - 1)];
  if (std::holds_alternative<std::monostate>(cell.result)) return;
  const auto json = toIndentedJSON(cell.result);
  if (!json) return;
  const auto title = QString::fromStdString(entry.Name + " \u00b7 " + cell.summary);
  recordDialog(window.get(), title, QString::fromStdString(*json))->open();
}

}  // namespace vexal::app
