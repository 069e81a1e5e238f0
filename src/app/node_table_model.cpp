#include "node_table_model.h"

#include <QBrush>
#include <QFont>
#include <QStringList>

#include <type_traits>
#include <variant>

#include "base/text.h"
#include "theme.h"

namespace vexal::app {

namespace {

const char* const kHeaders[nodeTableModel::kColumns] = {"Node", "MTR", "TCP :25565",
                                                        "Minecraft :25565"};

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

// The figures as the cells write them (fixedPoint): QString::number rounds halves away from
// zero, and a loss of 12.5 would read "12% loss" in the cell and "Loss 13%" here.
QString fixed(double value, int decimals) {
  return QString::fromStdString(fixedPoint(value, decimals));
}

QString milliseconds(double value) {
  return fixed(value, 1) + QStringLiteral(" ms");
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
  if (check.AverageMS) figures << QStringLiteral("Average ") + milliseconds(*check.AverageMS);
  if (check.LossPercent) {
    figures << QStringLiteral("Loss %1%").arg(fixed(*check.LossPercent, 0));
  }
  if (check.Hops) figures << QStringLiteral("Hops %1").arg(*check.Hops);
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
      return QStringLiteral("Connected in ") + milliseconds(check.LatencyMS.value_or(0));
    }
    QString operator()(const minecraftCheck& check) const {
      if (!check.OK) return QString::fromStdString(check.Error);
      return QStringLiteral("Version %1 \u00b7 round trip %2")
          .arg(QString::fromStdString(check.Version), milliseconds(check.LatencyMS.value_or(0)));
    }
  };
  return std::visit(describe{}, result);
}

}  // namespace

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
  if (index.column() == 0) {
    if (role != Qt::DisplayRole) return {};
    const auto& entry = nodes_[row];
    return oneLine(QString::fromStdString(entry.Name + " \u00b7 " + entry.Host));
  }
  const auto& cell = rows_[row][static_cast<std::size_t>(index.column() - 1)];
  switch (role) {
    case Qt::DisplayRole:
      return oneLine(QString::fromStdString(cell.summary));
    case Qt::ForegroundRole:
      return failed(cell.result) ? QVariant(QBrush(errorTextColour())) : QVariant();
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
      return QString::fromUtf8(kHeaders[section]);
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
  emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::ForegroundRole, Qt::ToolTipRole});
}

}  // namespace vexal::app
