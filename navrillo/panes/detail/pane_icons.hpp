// The icons of the pane's rows and cells, loaded when a row first paints and never on the main
// thread's time: a worker finds the item's type (and, for a picture, decodes a small thumbnail of
// it); the main thread then takes the type's icon from the desktop's theme, once per type and size.
// Until an icon arrives the row shows the kit's folder or document symbol.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QThreadPool>

#include "foundation/file_system.hpp"

namespace navrillo {

class PaneIcons : public QObject {
  Q_OBJECT
 public:
  static PaneIcons& shared();
  explicit PaneIcons(QObject* parent = nullptr);
  ~PaneIcons() override;

  // The icon of the item at `pixels` device pixels square (a placeholder until it has loaded).
  QImage icon(const FileItem& item, int pixels, const QColor& placeholderTint);
  bool isLoaded(const FileItem& item, int pixels) const;
  // Waits for the workers (tests, shutdown).
  void waitForWorkers() { pool_.waitForDone(); }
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
  static Found find(const QString& path, bool isDirectory, int pixels);
  QImage themed(const QString& iconName, int pixels);
  void arrive(const QString& key, const Found& found, int pixels);

  QThreadPool pool_;
  QHash<QString, QImage> loaded_;
  QHash<QString, QImage> byIconName_;
  QSet<QString> pending_;
  int priority_ = 0;
  bool announced_ = false;
};

}  // namespace navrillo
