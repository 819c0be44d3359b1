// Texts by dotted key in four languages. The table is a data file compiled into the resources
// (strings.json: five source tables merged in order, a later table's text winning).
#pragma once

#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <map>

#include "foundation/defaults.hpp"
#include "foundation/enums.hpp"

namespace navrillo {

// The first preferred language ("de-AT" -> de) that is one of ours, else en; no case folding.
AppLanguage systemDefaultLanguage(const QStringList& preferredLanguages);
AppLanguage systemDefaultLanguage();  // from QLocale::uiLanguages()
// rightToLeft resolves to right-to-left; every other choice to left-to-right (no language of ours is
// written right to left).
Qt::LayoutDirection resolve(LayoutDirectionPreference preference, AppLanguage language);

struct Strings {
  using Map = QHash<QString, QString>;
  // Built once (thread-safe) from the resource; never changed afterwards.
  static const std::map<AppLanguage, Map>& table();
  // The source tables in merge order, for the table's own checks.
  struct Source {
    QString name;
    std::map<AppLanguage, Map> texts;
  };
  static const std::vector<Source>& sources();
  // Current language, then English, then the key itself.
  static QString lookup(AppLanguage language, const QString& key);
  // Whether a count takes the language's "one" form: 1 in English, German and Turkish; 0 and 1 in
  // French.
  static bool takesOne(AppLanguage language, qint64 count);
  // The text for a count: the key's ".one" form where the language's rule asks for it and the table
  // has one, else the key's own text (the form of every other count).
  static QString lookup(AppLanguage language, const QString& key, qint64 count);
};

// printf-style formatting of %@ (text) and %d (integer) with arguments in order; "%%" is a percent
// sign. Missing arguments leave nothing; extra ones are ignored.
QString formatText(const QString& templ, const QVariantList& args, const QLocale& locale);
// The placeholders of a text in order, for instance "%d%@".
QString placeholders(const QString& text);

// The lock-guarded lookup for code outside the views (error texts).
class LocalizedStrings {
 public:
  static LocalizedStrings& shared();
  explicit LocalizedStrings(AppLanguage language) : language_(language) {}
  void setLanguage(AppLanguage language);
  AppLanguage language() const;
  // Unformatted when `args` is empty.
  QString t(const QString& key, const QVariantList& args = {}) const;

 private:
  mutable QMutex mutex_;
  AppLanguage language_;
};

class LocalizationManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString language READ languageCode NOTIFY languageChanged)

 public:
  // Starts from the stored language and direction (when valid), else the system default and
  // automatic; creating stores nothing.
  explicit LocalizationManager(Defaults defaults, QObject* parent = nullptr);
  LocalizationManager(Defaults defaults, AppLanguage systemDefault, QObject* parent = nullptr);

  AppLanguage language() const { return language_; }
  QString languageCode() const { return rawValue(language_); }
  // Every assignment stores the raw value; observers hear only real changes.
  void setLanguage(AppLanguage language);
  LayoutDirectionPreference directionPreference() const { return direction_; }
  void setDirectionPreference(LayoutDirectionPreference preference);
  Qt::LayoutDirection layoutDirection() const { return resolve(direction_, language_); }
  QLocale locale() const { return navrillo::locale(language_); }

  QString t(const QString& key) const;
  // Formats always, also with an empty list.
  QString t(const QString& key, const QVariantList& args) const;
  // The text in the form the language gives `count`, formatted with `args`, or with the count alone
  // when `args` is empty.
  QString plural(const QString& key, qint64 count, const QVariantList& args = {}) const;

 Q_SIGNALS:
  void languageChanged(navrillo::AppLanguage language);
  void directionPreferenceChanged(navrillo::LayoutDirectionPreference preference);

 private:
  Defaults defaults_;
  AppLanguage language_;
  LayoutDirectionPreference direction_;
};

}  // namespace navrillo
