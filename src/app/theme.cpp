#include "theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace vexal::app {

namespace {

const QColor kAccent(0x1a, 0x4f, 0xc0);
constexpr char kPrimaryProperty[] = "vexalPrimary";

bool isPrimary(const QWidget* widget) {
  return widget && widget->property(kPrimaryProperty).toBool();
}

bool hasKeyboardFocus(const QStyleOption* option) {
  return (option->state & QStyle::State_HasFocus) &&
         (option->state & QStyle::State_KeyboardFocusChange);
}

void drawFocusRing(QPainter* painter, const QRect& rect) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(QPen(focusColour(), 2));
  painter->setBrush(Qt::NoBrush);
  painter->drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 3, 3);
  painter->restore();
}

// Fusion with two changes: the primary button is filled with the accent colour itself
// (Fusion lightens and desaturates a button's colour, which leaves white text on it hard to
// read), and keyboard focus is a ring in a colour that stands out on the dark palette
// (Fusion's ring is a darker shade of the accent, and it tints a focused table cell as if
// it were selected).
class monitorStyle final : public QProxyStyle {
 public:
  monitorStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    switch (element) {
      case PE_PanelButtonCommand:
        if (isPrimary(widget) && (option->state & State_Enabled)) {
          drawPrimaryPanel(option, painter);
          return;
        }
        break;
      case PE_FrameFocusRect:
        // A button's ring goes around the whole button instead (drawControl).
        if (qobject_cast<const QAbstractButton*>(widget)) return;
        if (option->state & State_KeyboardFocusChange) drawFocusRing(painter, option->rect);
        return;
      default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element == CE_PushButton && hasKeyboardFocus(option)) {
      drawFocusRing(painter, option->rect);
    }
  }

 private:
  static void drawPrimaryPanel(const QStyleOption* option, QPainter* painter) {
    QColor fill = option->palette.color(QPalette::Active, QPalette::Button);
    if (option->state & (State_Sunken | State_On)) {
      fill = fill.darker(120);
    } else if (option->state & State_MouseOver) {
      fill = fill.lighter(115);
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    // The same outline as Fusion's other buttons, so that both kinds line up.
    painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    painter->restore();
  }
};

}  // namespace

void applyDarkTheme(QApplication& application) {
  application.setStyle(new monitorStyle);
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
  widget.setProperty(kPrimaryProperty, true);
  // Only the enabled groups: disabled, the button keeps the theme's disabled colours.
  QPalette palette = widget.palette();
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Button, kAccent);
    palette.setColor(group, QPalette::ButtonText, Qt::white);
  }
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

QColor errorTextColour() {
  return {0xff, 0x7b, 0x72};
}

QColor focusColour() {
  return {0x8a, 0xb4, 0xff};
}

}  // namespace vexal::app
