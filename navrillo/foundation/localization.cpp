/*
 * Interface texts are read from a JSON resource at first use, merged into one table per language,
 * and looked up by key with fallbacks before their placeholders are filled. LocalizedStrings and
 * LocalizationManager both sit on these lookups, but each holds its own current language, and
 * changing one does not change the other. The first guards its language with a mutex; the second
 * stores the choice through Defaults and signals changes.
 */
#include "foundation/localization.hpp"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>

namespace navrillo {

AppLanguage systemDefaultLanguage(const QStringList& preferredLanguages) {
  // For ja-JP, fr-CA, en-US the result is fr: an entry that matches no language is passed over,
  // and the order of preference decides among the rest.
  for (const QString& entry : preferredLanguages) {
    const QString first = entry.section(QLatin1Char('-'), 0, 0);
    if (auto lang = makeEnum<AppLanguage>(first)) return *lang;
  }
  return AppLanguage::en;
}

AppLanguage systemDefaultLanguage() { return systemDefaultLanguage(QLocale::system().uiLanguages()); }

Qt::LayoutDirection resolve(LayoutDirectionPreference preference, AppLanguage) {
  return preference == LayoutDirectionPreference::rightToLeft ? Qt::RightToLeft : Qt::LeftToRight;
}

namespace {

struct Loaded {
  std::vector<Strings::Source> sources;
  std::map<AppLanguage, Strings::Map> table;
};

const Loaded& loaded() {
  static const Loaded value = [] {
    Loaded out;
    QFile file(QStringLiteral(":/navrillo/foundation/strings.json"));
    // The empty result is kept for the life of the process, so without the resource each lookup
    // returns its key. Malformed JSON ends the same way, through an empty array.
    if (!file.open(QIODevice::ReadOnly)) return out;
    const QJsonArray tables = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("tables")).toArray();
    for (const QJsonValue& t : tables) {
      const QJsonObject obj = t.toObject();
      Strings::Source source;
      source.name = obj.value(QLatin1String("name")).toString();
      for (AppLanguage lang : kAppLanguages) {
        const QJsonObject texts = obj.value(rawValue(lang)).toObject();
        Strings::Map map;
        map.reserve(texts.size());
        for (auto it = texts.begin(); it != texts.end(); ++it) map.insert(it.key(), it.value().toString());
        // A language absent from a source table still gets an entry, with an empty map.
        source.texts.emplace(lang, std::move(map));
      }
      out.sources.push_back(std::move(source));
    }
    for (const Strings::Source& source : out.sources)
      for (const auto& [lang, map] : source.texts) {
        Strings::Map& into = out.table[lang];
        // Inserting replaces the value already there, so the order in which sources were pushed
        // decides which text wins.
        for (auto it = map.begin(); it != map.end(); ++it) into.insert(it.key(), it.value());
      }
    return out;
  }();
  return value;
}

}  // namespace

const std::map<AppLanguage, Strings::Map>& Strings::table() { return loaded().table; }
const std::vector<Strings::Source>& Strings::sources() { return loaded().sources; }

QString Strings::lookup(AppLanguage language, const QString& key) {
  const auto& t = table();
  if (auto it = t.find(language); it != t.end())
    if (auto found = it->second.constFind(key); found != it->second.constEnd()) return *found;
  if (auto it = t.find(AppLanguage::en); it != t.end())
    if (auto found = it->second.constFind(key); found != it->second.constEnd()) return *found;
  return key;
}

bool Strings::takesOne(AppLanguage language, qint64 count) {
  // A language added to the enum needs its rule decided here; without a case of its own it would
  // take the "one" form for 1 alone.
  switch (language) {
    case AppLanguage::fr:
      return count == 0 || count == 1;
    case AppLanguage::en:
    case AppLanguage::de:
    case AppLanguage::tr:
      break;
  }
  return count == 1;
}

QString Strings::lookup(AppLanguage language, const QString& key, qint64 count) {
  if (takesOne(language, count)) {
    const QString one = key + QStringLiteral(".one");
    // The ".one" form is sought in the current language only. If French lacks it, the plain French
    // text is used rather than an English singular.
    if (auto it = table().find(language); it != table().end())
      if (auto found = it->second.constFind(one); found != it->second.constEnd()) return *found;
  }
  return lookup(language, key);
}

QString formatText(const QString& templ, const QVariantList& args, const QLocale&) {
  QString out;
  out.reserve(templ.size() + 16);
  qsizetype next = 0;
  // The template is read once and the output is never scanned again, so a "%@" inside an argument
  // stays as text. "%d of %d: %@" with 3 and 10 gives "3 of 10: ".
  for (qsizetype i = 0; i < templ.size(); ++i) {
    const QChar c = templ[i];
    if (c != QLatin1Char('%') || i + 1 >= templ.size()) {
      out += c;
      continue;
    }
    const QChar conversion = templ[i + 1];
    if (conversion == QLatin1Char('%')) {
      out += QLatin1Char('%');
      ++i;
    } else if (conversion == QLatin1Char('@')) {
      if (next < args.size()) out += args[next].toString();
      ++next;
      ++i;
    } else if (conversion == QLatin1Char('d')) {
      // Digits without grouping, as printf's %d.
      if (next < args.size()) out += QString::number(args[next].toLongLong());
      ++next;
      ++i;
    } else {
      // Only the percent sign is copied; the next character is handled by the next round, so "5%
      // more" comes out unchanged.
      out += c;
    }
  }
  return out;
}

QString placeholders(const QString& text) {
  QString out;
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != QLatin1Char('%')) continue;
    const QChar conversion = text[i + 1];
    if (conversion == QLatin1Char('@') || conversion == QLatin1Char('d')) out += QLatin1Char('%') + conversion;
    if (conversion == QLatin1Char('%')) out += QStringLiteral("%%");
    // Skipping the second character keeps "%%d" from being read as a percent sign followed by a
    // "%d" placeholder.
    ++i;
  }
  return out;
}

LocalizedStrings& LocalizedStrings::shared() {
  // This starts from the system language, not a stored choice, and stays there until setLanguage
  // is called.
  static LocalizedStrings instance(systemDefaultLanguage());
  return instance;
}

void LocalizedStrings::setLanguage(AppLanguage language) {
  QMutexLocker lock(&mutex_);
  language_ = language;
}

AppLanguage LocalizedStrings::language() const {
  QMutexLocker lock(&mutex_);
  return language_;
}

QString LocalizedStrings::t(const QString& key, const QVariantList& args) const {
  // language() takes the lock and releases it before the lookup, which needs none because the
  // table never changes. Holding the lock around this call would deadlock, since the mutex is not
  // recursive.
  const AppLanguage lang = language();
  const QString text = Strings::lookup(lang, key);
  // A "%%" in the text therefore stays doubled when no arguments are given.
  if (args.isEmpty()) return text;
  return formatText(text, args, navrillo::locale(lang));
}

LocalizationManager::LocalizationManager(Defaults defaults, QObject* parent)
    : LocalizationManager(defaults, systemDefaultLanguage(), parent) {}

LocalizationManager::LocalizationManager(Defaults defaults, AppLanguage systemDefault, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      language_(defaults.language().value_or(systemDefault)),
      direction_(defaults.layoutDirection().value_or(LayoutDirectionPreference::automatic)) {}

void LocalizationManager::setLanguage(AppLanguage language) {
  const bool changed = language != language_;
  language_ = language;
  // The new language is already set when observers run, so texts they fetch here are in it; the
  // stored value is still the previous one.
  if (changed) Q_EMIT languageChanged(language);
  // Storing an unchanged language matters when it was only the system default: from then on it is
  // an explicit choice that outlasts a change of that default.
  defaults_.setLanguage(language);
}

void LocalizationManager::setDirectionPreference(LayoutDirectionPreference preference) {
  const bool changed = preference != direction_;
  direction_ = preference;
  if (changed) Q_EMIT directionPreferenceChanged(preference);
  defaults_.setLayoutDirection(preference);
}

QString LocalizationManager::t(const QString& key) const { return Strings::lookup(language_, key); }

QString LocalizationManager::t(const QString& key, const QVariantList& args) const {
  return formatText(Strings::lookup(language_, key), args, locale());
}

QString LocalizationManager::plural(const QString& key, qint64 count, const QVariantList& args) const {
  // Arguments replace the count rather than follow it, so a caller who passes some must include
  // the count wherever the text shows it.
  return formatText(Strings::lookup(language_, key, count), args.isEmpty() ? QVariantList{count} : args,
                    locale());
}

}  // namespace navrillo
