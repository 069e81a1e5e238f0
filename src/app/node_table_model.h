#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <vector>

#include "client/records.h"

namespace vexal::app {

// The three check cells of one node: route, TCP, Minecraft.
using checkRow = std::array<checkUpdate, 3>;

// A check cell's text in the window's language, on one line.
QString cellText(const checkUpdate& cell);

// The node table: one row per node, the node's name and host, then one column per check.
// It owns nothing; it reads the controller's nodes and rows, which change on the main
// thread only. A failed check is drawn in the error colour, and every finished check tells
// its error or its figures as a tooltip.
class nodeTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kColumns = 4;
  static constexpr std::array<int, kColumns> kColumnWidths{285, 145, 100, 145};

  nodeTableModel(const std::vector<node>& nodes, const std::vector<checkRow>& rows,
                 QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Wraps a change of the number of rows, so that views read everything again.
  template <typename Change>
  void reset(Change&& change) {
    beginResetModel();
    change();
    endResetModel();
  }
  // One cell's text changed.
  void cellChanged(int row, int column);

 private:
  const std::vector<node>& nodes_;
  const std::vector<checkRow>& rows_;
};

}  // namespace vexal::app
