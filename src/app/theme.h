#pragma once

#include <QColor>

class QApplication;
class QWidget;

namespace vexal::app {

// Fusion with a dark palette, whatever the system prefers, and focus rings that can be seen
// on it.
void applyDarkTheme(QApplication& application);

// Drawn flat in the accent colour with bold white text while enabled, and like any other
// button while disabled: the one action that matters most, and whether it can be taken now.
void markPrimary(QWidget& widget);
// Drawn in the dimmed text colour, like a disabled widget.
void markLowImportance(QWidget& widget);

// Text of checks that failed; readable on the table's background.
QColor errorTextColour();
// The ring around whatever has the keyboard focus.
QColor focusColour();

// The padding around and between the window's parts.
inline constexpr int kPadding = 8;

}  // namespace vexal::app
