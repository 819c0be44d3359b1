// The advanced search: `SearchQuery` holds the criteria, `SearchEngine` runs one search at a time
// and publishes its hits, `SearchWalker` is the background walk that applies the criteria.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "tools/selection_stats.hpp"

namespace navrillo {

struct SearchQuery {
  enum class Scope { folder, subfolders, computer, cloud };
  enum class Kind { any, file, folder };
  enum class DateWindow { any, today, week, month, year };

  QString text;
  Scope scope = Scope::subfolders;
  Kind kind = Kind::any;
  QString extensions;
  std::optional<qint64> minBytes;
  std::optional<qint64> maxBytes;
  DateWindow date = DateWindow::any;

  QSet<QString> parsedExtensions() const;
  bool isEmpty() const;
  static std::optional<QDateTime> since(DateWindow window,
                                        const QDateTime& now = QDateTime::currentDateTime());
  bool operator==(const SearchQuery&) const = default;
};

QString rawValue(SearchQuery::Scope v);
QString rawValue(SearchQuery::Kind v);
QString rawValue(SearchQuery::DateWindow v);
QString labelKey(SearchQuery::Scope v);
QString labelKey(SearchQuery::Kind v);
QString labelKey(SearchQuery::DateWindow v);
QString symbol(SearchQuery::Scope v);

struct SearchHit {
  QString url;
  QString name;
  bool isDirectory = false;
  qint64 size = 0;
  std::optional<QDateTime> modified;
  QString location;
  bool operator==(const SearchHit& other) const { return url == other.url; }
};

// The search's cancellation flag, shared between the engine (writer) and its walk (reader).
using SearchCancellation = CancelFlag;

struct SearchWalker {
  struct Root {
    QString url;
    QString label;
  };
  struct Outcome {
    QList<SearchHit> hits;
    bool truncated = false;
    QStringList skipped;  // folders that could not be listed
  };
  static Outcome run(const SearchQuery& query, const QList<Root>& roots,
                     const SearchCancellation& cancellation);
};

class SearchEngine : public QObject {
  Q_OBJECT
 public:
  static constexpr int limit = 2000;
  // A detected cloud-provider folder as the cloud scope needs it (the mount's url, title, subtitle).
  struct CloudRoot {
    QString url;
    QString title;
    std::optional<QString> subtitle;
  };

  explicit SearchEngine(QObject* parent = nullptr);
  ~SearchEngine() override;

  const QList<SearchHit>& hits() const { return hits_; }
  bool isRunning() const { return isRunning_; }
  bool truncated() const { return truncated_; }
  const QStringList& skipped() const { return skipped_; }
  const SearchQuery& query() const { return query_; }
  void setQuery(const SearchQuery& query);
  bool isOpen() const { return isOpen_; }
  void setOpen(bool open);

  void run(const QString& root, const QList<CloudRoot>& cloudMounts);
  void stop();
  void clear();
  // Test seam: the folder the whole-computer scope walks (the user's home by default).
  void setHome(const QString& home) { home_ = home; }

 Q_SIGNALS:
  void changed();

 private:
  QList<SearchHit> hits_;
  bool isRunning_ = false;
  bool truncated_ = false;
  QStringList skipped_;
  SearchQuery query_;
  bool isOpen_ = false;
  std::shared_ptr<int> job_;
  std::shared_ptr<SearchCancellation> cancellation_ = std::make_shared<SearchCancellation>();
  std::optional<QString> home_;
};

}  // namespace navrillo
