#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

namespace vexal::app {

// The languages the window speaks besides English, as their translation files name them.
QStringList shippedLanguages();

// The language that `code` names ("de", "pt-BR", "pt_BR"), when the window speaks it;
// "en" is English.
std::optional<QLocale> languageFromCode(const QString& code);

// The language of the window when none is chosen: the first of the system's languages
// that it speaks, else English.
QLocale systemLanguage();

// Puts the window's texts and numbers into `language`, replacing any chosen before. Widgets
// made afterwards speak it. English needs a translation too: its plural forms.
void useLanguage(const QLocale& language);

// A figure with the local decimal mark, rounded as the recorded texts round it, so that a
// cell and the record behind it never disagree on the last digit.
QString localNumber(double value, int decimals);

}  // namespace vexal::app
