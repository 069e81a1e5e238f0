#include "node_table_model.h"

#include <QFont>

namespace vexal::app {

namespace {

const char* const kHeaders[nodeTableModel::kColumns] = {"Node", "MTR", "TCP :25565",
                                                        "Minecraft :25565"};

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
  if (role != Qt::DisplayRole) return {};
  const auto row = static_cast<std::size_t>(index.row());
  if (index.column() == 0) {
    const auto& entry = nodes_[row];
    return QString::fromStdString(entry.Name + " \u00b7 " + entry.Host);
  }
  return QString::fromStdString(rows_[row][static_cast<std::size_t>(index.column() - 1)].summary);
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
  emit dataChanged(cell, cell, {Qt::DisplayRole});
}

}  // namespace vexal::app
