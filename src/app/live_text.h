#pragma once

#include <QAccessible>
#include <QLabel>
#include <QString>

namespace vexal::app {

// A label whose text changes while the window is open: the status line, the time left, a
// record. Its accessible name says what it is ("Status"); its text is readable on its own
// through the text interface, and every change is sent to assistive technology as a text
// update, which screen readers announce for a status bar. The role is fixed at creation.
class liveText : public QLabel {
  Q_OBJECT

 public:
  explicit liveText(QAccessible::Role role, QWidget* parent = nullptr);

  // Hides QLabel's: the only way the text changes, so no change goes unannounced.
  void setText(const QString& text);

  QAccessible::Role accessibleRole() const { return role_; }

 private:
  QAccessible::Role role_;
};

// Gives Qt's accessibility the window's own interfaces: every liveText's, and a separator's
// role for the rules between the window's parts. Once per process, before the first of them
// is shown.
void installAccessibility();

}  // namespace vexal::app
