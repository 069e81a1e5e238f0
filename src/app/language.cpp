#include "language.h"

#include <QCoreApplication>
#include <QTranslator>

#include <memory>

#include "base/text.h"

namespace vexal::app {

namespace {

constexpr char kTranslations[] = ":/translations";
constexpr char kFilePrefix[] = "vexal-monitor_";

std::unique_ptr<QTranslator>& installedTranslator() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

// The translation that speaks `language`, named as its file is: "pt_BR" is Brazilian only,
// "de" is German wherever it is spoken.
QString translationFor(const QLocale& language) {
  if (language.language() == QLocale::English) return QStringLiteral("en");
  const auto name = language.name();
  for (const auto& shipped : shippedLanguages()) {
    if (shipped.contains(u'_') ? name == shipped : name.startsWith(shipped + u'_')) return shipped;
  }
  return {};
}

}  // namespace

QStringList shippedLanguages() {
  return {QStringLiteral("de"), QStringLiteral("es"),    QStringLiteral("fr"),
          QStringLiteral("pl"), QStringLiteral("pt_BR"), QStringLiteral("ru")};
}

std::optional<QLocale> languageFromCode(const QString& code) {
  auto normalised = code;
  normalised.replace(u'-', u'_');
  if (normalised.isEmpty() || normalised.compare(u"C", Qt::CaseInsensitive) == 0) return {};
  const QLocale language(normalised);
  // QLocale falls back to "C" for a name it does not know.
  if (language.language() == QLocale::C || translationFor(language).isEmpty()) return {};
  if (language.language() == QLocale::English) return QLocale(QLocale::English);
  return language;
}

QLocale systemLanguage() {
  for (const auto& name : QLocale::system().uiLanguages()) {
    if (auto language = languageFromCode(name)) return *language;
  }
  return QLocale(QLocale::English);
}

void useLanguage(const QLocale& language) {
  auto& translator = installedTranslator();
  if (translator) QCoreApplication::removeTranslator(translator.get());
  translator = std::make_unique<QTranslator>();
  const auto file = QString::fromLatin1(kFilePrefix) + translationFor(language);
  if (translator->load(file, QString::fromLatin1(kTranslations))) {
    QCoreApplication::installTranslator(translator.get());
  }
  // Counts and figures are written as the English texts write them, without separators
  // between thousands; only the decimal mark and the words change.
  auto numbers = language;
  numbers.setNumberOptions(QLocale::OmitGroupSeparator);
  QLocale::setDefault(numbers);
}

QString localNumber(double value, int decimals) {
  auto text = QString::fromStdString(fixedPoint(value, decimals));
  const QLocale locale;
  text.replace(u'.', locale.decimalPoint());
  if (text.startsWith(u'-')) text.replace(0, 1, locale.negativeSign());
  return text;
}

}  // namespace vexal::app
