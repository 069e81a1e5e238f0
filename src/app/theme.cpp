#include "theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

namespace vexal::app {

namespace {

const QColor kAccent(0x1a, 0x4f, 0xc0);

}  // namespace

void applyDarkTheme(QApplication& application) {
  application.setStyle(QStyleFactory::create("Fusion"));
  QPalette palette;
  const QColor window(0x1e, 0x1f, 0x22), base(0x16, 0x17, 0x19), text(0xe8, 0xe8, 0xea);
  const QColor button(0x2b, 0x2d, 0x31), dimmed(0x8a, 0x8d, 0x93);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::ToolTipBase, button);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, dimmed);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, button);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, Qt::white);
  palette.setColor(QPalette::Light, QColor(0x3a, 0x3c, 0x41));
  palette.setColor(QPalette::Midlight, QColor(0x32, 0x34, 0x38));
  palette.setColor(QPalette::Mid, QColor(0x26, 0x27, 0x2a));
  palette.setColor(QPalette::Dark, QColor(0x12, 0x12, 0x14));
  palette.setColor(QPalette::Shadow, Qt::black);
  palette.setColor(QPalette::Highlight, kAccent);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, QColor(0x6e, 0xa8, 0xff));
  palette.setColor(QPalette::LinkVisited, QColor(0xa0, 0x8c, 0xff));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, dimmed);
  }
  palette.setColor(QPalette::Disabled, QPalette::Button, window);
  application.setPalette(palette);
}

void markPrimary(QWidget& widget) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Button, kAccent);
  palette.setColor(QPalette::ButtonText, Qt::white);
  widget.setPalette(palette);
  QFont font = widget.font();
  font.setBold(true);
  widget.setFont(font);
}

void markLowImportance(QWidget& widget) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::WindowText));
  widget.setPalette(palette);
}

}  // namespace vexal::app
