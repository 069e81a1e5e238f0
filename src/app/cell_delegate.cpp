#include "cell_delegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QStringList>
#include <QToolTip>

#include <algorithm>

namespace vexal::app {

namespace {

// Characters up to which a tooltip line is shown unwrapped.
constexpr qsizetype kShortLine = 80;

}  // namespace

bool cellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                             const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (!event || !view || event->type() != QEvent::ToolTip || !index.isValid()) {
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  }
  QStringList lines;
  if (isCut(*view, option, index)) lines << index.data(Qt::DisplayRole).toString();
  if (const auto details = index.data(Qt::ToolTipRole).toString(); !details.isEmpty()) {
    lines << details;
  }
  if (lines.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
    return false;
  }
  // Names and errors come from servers: escaped, they can only ever be shown as text. As rich
  // text, a long error wraps instead of running off the screen; short lines are kept whole,
  // which the tooltip's own wrapping would not do.
  const bool allShort = std::all_of(lines.begin(), lines.end(),
                                    [](const QString& line) { return line.size() <= kShortLine; });
  for (auto& line : lines) line = line.toHtmlEscaped();
  const auto paragraph =
      allShort ? QStringLiteral("<p style=\"white-space:nowrap\">") : QStringLiteral("<p>");
  QToolTip::showText(event->globalPos(), paragraph + lines.join("<br>") + "</p>", view->viewport(),
                     view->visualRect(index));
  return true;
}

bool cellDelegate::isCut(const QAbstractItemView& view, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  const auto* style = view.style();
  const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &item, &view);
  // The margin the style keeps on each side of an item's text.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
  return item.fontMetrics.horizontalAdvance(item.text) > room.width() - 2 * margin;
}

}  // namespace vexal::app
