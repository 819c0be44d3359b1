// The icons of the pane's rows and cells, loaded when a row first paints and never on the main
// thread's time: a worker finds the item's type (and, for a picture, decodes a small thumbnail of
// it); the main thread then takes the type's icon from the desktop's theme, once per type and size.
// Until an icon arrives the row shows the kit's folder or document symbol. The icons a paint asks
// for go to the workers together once the paint is over: waking a worker thread for each newly
// shown row cost more than painting the row.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QThreadPool>
#include <optional>
#include <vector>

#include "foundation/file_system.hpp"

namespace navrillo {

class PaneIcons : public QObject {
  Q_OBJECT
 public:
  explicit PaneIcons(QObject* parent = nullptr);
  ~PaneIcons() override;

  // The icon of the item at `pixels` device pixels square (a placeholder until it has loaded).
  QImage icon(const FileItem& item, int pixels, const QColor& placeholderTint);
  bool isLoaded(const FileItem& item, int pixels) const;
  // Hands the icons asked for to the workers and waits for them (tests, shutdown).
  void waitForWorkers();
  // Pictures larger than this are shown by their type's icon, not decoded.
  static constexpr qint64 kThumbnailByteLimit = 32 * 1024 * 1024;

 Q_SIGNALS:
  // Some icons arrived (one signal per turn of the event loop, however many came).
  void iconsArrived();

 private:
  struct Found {
    QString iconName;
    QImage thumbnail;
  };
  // An item's icon at one size; the version of the file it shows is kept beside it, so looking an
  // icon up builds no text (a local time's conversion to an instant alone cost more than a row).
  struct Key {
    QString url;
    int pixels = 0;
    bool operator==(const Key&) const = default;
  };
  friend size_t qHash(const Key& k, size_t seed) { return qHashMulti(seed, k.url, k.pixels); }
  struct Loaded {
    std::optional<QDateTime> modified;
    QImage image;
  };
  struct Request {
    Key key;
    std::optional<QDateTime> modified;
    bool isDirectory = false;
  };
  struct SymbolKey {
    bool isDirectory = false;
    int pixels = 0;
    QRgb tint = 0;
    bool operator==(const SymbolKey&) const = default;
  };
  friend size_t qHash(const SymbolKey& k, size_t seed) {
    return qHashMulti(seed, k.isDirectory, k.pixels, k.tint);
  }
  static Found find(const QString& path, bool isDirectory, int pixels);
  QImage themed(const QString& iconName, int pixels);
  void arrive(const Request& request, const Found& found);
  void startRequested();

  QThreadPool pool_;
  QHash<Key, Loaded> loaded_;
  QHash<QString, QImage> byIconName_;
  QHash<SymbolKey, QImage> symbols_;
  // Asked for and not arrived yet, by the version asked for.
  QHash<Key, std::optional<QDateTime>> pending_;
  // Asked for since the workers were last handed work, oldest first.
  std::vector<Request> requested_;
  int priority_ = 0;
  bool announced_ = false;
  bool startScheduled_ = false;
};

}  // namespace navrillo
