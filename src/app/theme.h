#pragma once

class QApplication;
class QWidget;

namespace vexal::app {

// Fusion with a dark palette, whatever the system prefers.
void applyDarkTheme(QApplication& application);

// Drawn in the accent colour with bold text: the one action that matters most.
void markPrimary(QWidget& widget);
// Drawn in the dimmed text colour, like a disabled widget.
void markLowImportance(QWidget& widget);

// The padding around and between the window's parts.
inline constexpr int kPadding = 8;

}  // namespace vexal::app
