#include "monitor_ui.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QWidget>

#include <thread>

#include "theme.h"

namespace vexal::app {

namespace {

constexpr int kWindowWidth = 740;
constexpr int kWindowHeight = 470;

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
  workers.add();
  std::thread([this, task = std::move(task)] {
    struct lowerCount {
      waitGroup& group;
      ~lowerCount() { group.done(); }
    } lower{workers};
    task();
  }).detach();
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

void monitorUI::onStart() {
  if (client.token.empty()) {
    status->setText(QStringLiteral("Uploads are unavailable in this build."));
    return;
  }
}

}  // namespace vexal::app
