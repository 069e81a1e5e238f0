#include "node_table_model.h"

#include <QBrush>
#include <QCoreApplication>
#include <QFont>
#include <QLocale>
#include <QStringList>

#include <string_view>
#include <type_traits>
#include <variant>

#include "checks/check_sequence.h"
#include "language.h"
#include "theme.h"

namespace vexal::app {

namespace {

// The headers, and the names of the columns as a screen reader says them with a cell.
const char* const kHeaders[nodeTableModel::kColumns] = {
    QT_TRANSLATE_NOOP("vexal::app::nodeTableModel", "Node"),
    QT_TRANSLATE_NOOP("vexal::app::nodeTableModel", "MTR"),
    QT_TRANSLATE_NOOP("vexal::app::nodeTableModel", "TCP :25565"),
    QT_TRANSLATE_NOOP("vexal::app::nodeTableModel", "Minecraft :25565")};
const char* const kSpokenHeaders[nodeTableModel::kColumns] = {
    QT_TRANSLATE_NOOP("vexal::app::nodeTableModel", "Node"),
    QT_TRANSLATE_NOOP("vexal::app::nodeTableModel", "Route"),
    QT_TRANSLATE_NOOP("vexal::app::nodeTableModel", "TCP"),
    QT_TRANSLATE_NOOP("vexal::app::nodeTableModel", "Minecraft")};

// A cell has one line: a break or a tab in a server's text must not make the row taller.
QString oneLine(QString text) {
  for (auto& character : text) {
    switch (character.unicode()) {
      case u'\t':
      case u'\n':
      case u'\v':
      case u'\f':
      case u'\r':
      case 0x85:
      case 0x2028:
      case 0x2029:
        character = u' ';
        break;
      default:
        break;
    }
  }
  return text;
}

QString milliseconds(double value) {
  return nodeTableModel::tr("%1 ms").arg(localNumber(value, 1));
}

bool failed(const checkResult& result) {
  return std::visit(
      [](const auto& record) {
        if constexpr (std::is_same_v<std::decay_t<decltype(record)>, std::monostate>) {
          return false;
        } else {
          return !record.OK;
        }
      },
      result);
}

// The figures of a successful route check.
QString routeFigures(const mtrCheck& check) {
  QStringList figures;
  if (check.AverageMS) {
    figures << nodeTableModel::tr("Average %1").arg(milliseconds(*check.AverageMS));
  }
  if (check.LossPercent) {
    figures << nodeTableModel::tr("Loss %1%").arg(localNumber(*check.LossPercent, 0));
  }
  if (check.Hops) figures << nodeTableModel::tr("Hops %1").arg(QLocale().toString(*check.Hops));
  return figures.join(QString::fromUtf8(" \u00b7 "));
}

// What lies behind a finished cell in a few words: why it failed, or what it measured.
QString details(const checkResult& result) {
  struct describe {
    QString operator()(const std::monostate&) const { return {}; }
    QString operator()(const mtrCheck& check) const {
      if (!check.Error.empty()) return QString::fromStdString(check.Error);
      return routeFigures(check);
    }
    QString operator()(const connectionCheck& check) const {
      if (!check.OK) return QString::fromStdString(check.Error);
      return nodeTableModel::tr("Connected in %1").arg(milliseconds(check.LatencyMS.value_or(0)));
    }
    QString operator()(const minecraftCheck& check) const {
      if (!check.OK) return QString::fromStdString(check.Error);
      //: %1 is the version that the server names, %2 the time its answer took.
      return nodeTableModel::tr("Version %1 \u00b7 round trip %2")
          .arg(QString::fromStdString(check.Version), milliseconds(check.LatencyMS.value_or(0)));
    }
  };
  return std::visit(describe{}, result);
}

}  // namespace

QString cellText(const checkUpdate& cell) {
  // The states and verdicts have words of their own; figures are written again from the
  // record, the local way. Anything else is shown as it came.
  static constexpr const char* kWords[] = {
      QT_TRANSLATE_NOOP("vexal::app::nodeTableModel", "Queued"),
      QT_TRANSLATE_NOOP("vexal::app::nodeTableModel", "Running\u2026"),
      QT_TRANSLATE_NOOP("vexal::app::nodeTableModel", "Failed"),
      QT_TRANSLATE_NOOP("vexal::app::nodeTableModel", "No reply"),
      QT_TRANSLATE_NOOP("vexal::app::nodeTableModel", "DNS failed")};
  static_assert(std::string_view(kWords[0]) == kQueued && std::string_view(kWords[1]) == kRunning &&
                std::string_view(kWords[2]) == kFailed && std::string_view(kWords[3]) == kNoReply &&
                std::string_view(kWords[4]) == kDNSFailed);
  for (const char* word : kWords) {
    if (cell.summary == word) return nodeTableModel::tr(word);
  }
  if (const auto* route = std::get_if<mtrCheck>(&cell.result); route && route->OK) {
    if (cell.summary != routeSummary(*route)) return oneLine(QString::fromStdString(cell.summary));
    //: A route's average time to the node, and the share of probes it lost, as "12% loss".
    return nodeTableModel::tr("%1 \u00b7 %2% loss")
        .arg(milliseconds(route->AverageMS.value_or(0)),
             localNumber(route->LossPercent.value_or(0), 0));
  }
  const connectionCheck* connection = std::get_if<connectionCheck>(&cell.result);
  if (const auto* status = std::get_if<minecraftCheck>(&cell.result)) connection = status;
  if (connection && connection->OK && cell.summary == connectionSummary(*connection)) {
    return milliseconds(connection->LatencyMS.value_or(0));
  }
  return oneLine(QString::fromStdString(cell.summary));
}

nodeTableModel::nodeTableModel(const std::vector<node>& nodes, const std::vector<checkRow>& rows,
                               QObject* parent)
    : QAbstractTableModel(parent), nodes_(nodes), rows_(rows) {}

int nodeTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(nodes_.size());
}

int nodeTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant nodeTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignLeading | Qt::AlignVCenter);
  const auto row = static_cast<std::size_t>(index.row());
  const auto& entry = nodes_[row];
  const auto name = oneLine(QString::fromStdString(entry.Name));
  if (index.column() == 0) {
    const auto host = oneLine(QString::fromStdString(entry.Host));
    switch (role) {
      case Qt::DisplayRole:
        return name + QString::fromUtf8(" \u00b7 ") + host;
      case Qt::AccessibleTextRole:
        //: A screen reader's words for a node's first cell: its name and its host.
        return nodeTableModel::tr("%1, host %2").arg(name, host);
      default:
        return {};
    }
  }
  const auto& cell = rows_[row][static_cast<std::size_t>(index.column() - 1)];
  switch (role) {
    case Qt::DisplayRole:
      return cellText(cell);
    case Qt::AccessibleTextRole:
      // Heard alone, a cell needs its row and column: "Alpha, TCP, 4.3 ms".
      return QStringLiteral("%1, %2, %3")
          .arg(name, nodeTableModel::tr(kSpokenHeaders[index.column()]), cellText(cell));
    case Qt::ForegroundRole:
      return failed(cell.result) ? QVariant(QBrush(errorTextColour())) : QVariant();
    // What a tooltip shows, a screen reader reads after the cell.
    case Qt::AccessibleDescriptionRole:
    case Qt::ToolTipRole: {
      const auto text = details(cell.result);
      return text.isEmpty() ? QVariant() : QVariant(text);
    }
    default:
      return {};
  }
}

QVariant nodeTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumns) return {};
  switch (role) {
    case Qt::DisplayRole:
      return nodeTableModel::tr(kHeaders[section]);
    case Qt::TextAlignmentRole:
      return QVariant(Qt::AlignLeading | Qt::AlignVCenter);
    case Qt::FontRole: {
      QFont font;
      font.setBold(true);
      return font;
    }
    default:
      return {};
  }
}

void nodeTableModel::cellChanged(int row, int column) {
  const auto cell = index(row, column);
  emit dataChanged(cell, cell,
                   {Qt::DisplayRole, Qt::ForegroundRole, Qt::ToolTipRole, Qt::AccessibleTextRole,
                    Qt::AccessibleDescriptionRole});
}

}  // namespace vexal::app
