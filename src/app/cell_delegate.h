#pragma once

#include <QStyledItemDelegate>

namespace vexal::app {

// Draws the table's cells as the style does, and explains them on hover: a cell cut with
// "…" shows its whole text, a finished check its error or its figures (the model's tooltip).
class cellDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // Whether the cell's text is wider than the room the style gives it.
  bool isCut(const QAbstractItemView& view, const QStyleOptionViewItem& option,
             const QModelIndex& index) const;
};

}  // namespace vexal::app
