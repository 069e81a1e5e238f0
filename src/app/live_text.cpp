#include "live_text.h"

#include <QAccessibleWidget>
#include <QFrame>

#include <mutex>

namespace vexal::app {

namespace {

// A read-only text: no caret, no selection, every character where the label draws it.
class liveTextAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit liveTextAccessible(liveText* label)
      : QAccessibleWidget(label, label->accessibleRole()) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text kind) const override {
    // Without a name of its own, the label is called by what it says, as any label is.
    if (kind == QAccessible::Name && label()->accessibleName().isEmpty()) return label()->text();
    if (kind == QAccessible::Value) return label()->text();
    return QAccessibleWidget::text(kind);
  }

  QString text(int startOffset, int endOffset) const override {
    return label()->text().mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return static_cast<int>(label()->text().size()); }

  void selection(int, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
  }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* startOffset, int* endOffset) const override {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
  }

 private:
  liveText* label() const { return static_cast<liveText*>(widget()); }
};

QAccessibleInterface* accessibleFor(const QString&, QObject* object) {
  if (auto* label = qobject_cast<liveText*>(object)) return new liveTextAccessible(label);
  // A rule is decoration: a screen reader should pass it as one, not as an unnamed frame.
  auto* frame = qobject_cast<QFrame*>(object);
  if (frame && !qobject_cast<QLabel*>(frame) && frame->frameShape() == QFrame::HLine) {
    return new QAccessibleWidget(frame, QAccessible::Separator);
  }
  return nullptr;
}

}  // namespace

liveText::liveText(QAccessible::Role role, QWidget* parent) : QLabel(parent), role_(role) {
  setTextFormat(Qt::PlainText);
}

void liveText::setText(const QString& text) {
  const auto before = QLabel::text();
  QLabel::setText(text);
  // The same message again is news as well ("Report link copied." twice): announced too.
  QAccessibleTextUpdateEvent update(this, 0, before, text);
  QAccessible::updateAccessibility(&update);
}

void installAccessibility() {
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(accessibleFor); });
}

}  // namespace vexal::app
