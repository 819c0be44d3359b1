/*
 * Serves row icons from memory and fills that memory in the background. `icon` answers at once
 * with a loaded image or a drawn symbol and, on a miss, queues a request; `startRequested` hands
 * the queue to the pool, where the static `find` works without touching the object, and `arrive`
 * stores the result back on the main thread. The hashes and flags therefore need no lock. An entry
 * counts only while its modified time equals the item's, so a changed file is asked for again.
 */
#include "foundation/pane_icons.hpp"

#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPointer>

#include "foundation/file_system.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/native_path.hpp"

namespace navrillo {

PaneIcons::PaneIcons(QObject* parent) : QObject(parent) {
  // Two workers: enough to keep up with scrolling, and the listing's own workers keep theirs.
  pool_.setMaxThreadCount(2);
  // Without a desktop that names its icon theme (a bare X server, the offscreen tests) the icons
  // come from the theme every Debian desktop installs.
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
    QStringList paths = QIcon::themeSearchPaths();
    const QString dataDirs =
        qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    for (const QString& d : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
      if (!paths.contains(d + QStringLiteral("/icons"))) paths.append(d + QStringLiteral("/icons"));
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(QStringLiteral("Adwaita"));
  }
}

PaneIcons::~PaneIcons() {
  // Results the workers have already posted run after this and find `self` null.
  pool_.waitForDone();
}

PaneIcons::Found PaneIcons::find(const QString& path, bool isDirectory, int pixels) {
  if (isDirectory) return {QStringLiteral("folder"), {}};
  thread_local QMimeDatabase types;
  // `MatchExtension` looks at the name alone, so the display text will do here; opening the file
  // below needs the true bytes.
  const QMimeType type = types.mimeTypeForFile(NativePath::display(path), QMimeDatabase::MatchExtension);
  Found out{type.isValid() ? type.iconName() : QStringLiteral("text-x-generic"), {}};
  if (!type.name().startsWith(QLatin1String("image/"))) return out;
  QFile file;
  // A pipe or device named like a picture is refused here, so it cannot hold up a worker.
  if (!NativePath::openRegular(file, path) || file.size() > kThumbnailByteLimit) return out;
  QImageReader reader(&file);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return out;
  // A 4000×3000 picture at 64 pixels is read as 64×48. One of 10000×10 would come to 64×0, which
  // `expandedTo` raises to 64×1.
  reader.setScaledSize(size.scaled(QSize(pixels, pixels), Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  out.thumbnail = reader.read();
  return out;
}

QImage PaneIcons::themed(const QString& iconName, int pixels) {
  const QString key = iconName + QLatin1Char('\n') + QString::number(pixels);
  if (auto it = byIconName_.constFind(key); it != byIconName_.constEnd()) return *it;
  QIcon icon = QIcon::fromTheme(iconName);
  if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
  QImage image = icon.isNull() ? QImage() : IconCache::withVisibleEdge(icon.pixmap(pixels, pixels).toImage());
  // A null image is kept too, so a name the theme lacks is looked up once per size.
  byIconName_.insert(key, image);
  return image;
}

void PaneIcons::arrive(const Request& request, const Found& found) {
  // The mark goes only if it is for this version: when the file changed after this request, the
  // newer request stays pending.
  if (auto it = pending_.constFind(request.key); it != pending_.constEnd() && *it == request.modified)
    pending_.erase(it);
  const QImage image =
      found.thumbnail.isNull() ? themed(found.iconName, request.key.pixels) : found.thumbnail;
  loaded_.insert(request.key, {request.modified, image});
  if (std::exchange(announced_, true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        announced_ = false;
        Q_EMIT iconsArrived();
      },
      Qt::QueuedConnection);
}

bool PaneIcons::isLoaded(const FileItem& item, int pixels) const {
  const auto it = loaded_.constFind(Key{item.url, pixels});
  // True also when the loaded image is null, which keeps `icon` from asking again at every paint.
  return it != loaded_.constEnd() && it->modified == item.modified;
}

void PaneIcons::waitForWorkers() {
  // Called directly rather than through the event loop; the queued call, if there is one, later
  // finds nothing to start.
  startRequested();
  pool_.waitForDone();
}

void PaneIcons::startRequested() {
  startScheduled_ = false;
  // The newest request first: rows scrolled past wait behind the ones on screen.
  for (Request& r : requested_) {
    // The pointer is tested only in the posted call, on the main thread; the result goes to the
    // application object because this one may be gone by then.
    QPointer<PaneIcons> self(this);
    pool_.start(
        [self, r = std::move(r)] {
          Found found = find(r.key.url, r.isDirectory, r.key.pixels);
          QMetaObject::invokeMethod(
              QCoreApplication::instance(),
              [self, r, found = std::move(found)] {
                if (self) self->arrive(r, found);
              },
              Qt::QueuedConnection);
        },
        ++priority_);
  }
  requested_.clear();
}

QImage PaneIcons::icon(const FileItem& item, int pixels, const QColor& placeholderTint) {
  Key key{item.url, pixels};
  if (auto it = loaded_.constFind(key);
      it != loaded_.constEnd() && it->modified == item.modified && !it->image.isNull())
    return it->image;
  if (!isLoaded(item, pixels)) {
    auto pending = pending_.find(key);
    if (pending == pending_.end() || *pending != item.modified) {
      // Inserted before the request is built, since the next line moves `key` away.
      pending_.insert(key, item.modified);
      requested_.push_back({std::move(key), item.modified, item.isDirectory});
      if (!std::exchange(startScheduled_, true))
        QMetaObject::invokeMethod(this, &PaneIcons::startRequested, Qt::QueuedConnection);
    }
  }
  // The kit's symbol until the icon is there (or for good when the theme has none).
  const SymbolKey symbolKey{item.isDirectory, pixels, placeholderTint.rgba()};
  if (auto it = symbols_.constFind(symbolKey); it != symbols_.constEnd()) return *it;
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  paintSymbol(p, item.isDirectory ? QStringLiteral("folder") : QStringLiteral("doc"),
              QRectF(0, 0, pixels, pixels), pixels * 0.8, placeholderTint);
  p.end();
  symbols_.insert(symbolKey, image);
  return image;
}

}  // namespace navrillo
