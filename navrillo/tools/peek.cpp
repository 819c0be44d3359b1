/*
 * Keeps the list of floating panels, builds previews of single files, and holds paths waiting to
 * be opened. Folder listings and previews are produced through detached, whose second callback
 * brings the result back to the controller. By then the panel may be closed or another file
 * chosen, so a panel is looked up again by its id and a preview is matched by its token. The order
 * of the panel list is the stacking order, with the front panel last.
 */
#include "tools/peek.hpp"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QMimeDatabase>
#include <QPainter>
#include <QPointer>
#include <algorithm>

#include "foundation/app_state.hpp"
#include "foundation/background.hpp"
#include "foundation/native_path.hpp"
#include "foundation/pane_model.hpp"

#ifdef NAVRILLO_HAS_QTPDF
#include <QPdfDocument>
#endif

namespace navrillo {
namespace {

// Must agree with the default of Panel::size: open clamps a new panel's position with this value,
// while the panel itself takes its size from the struct.
constexpr QSizeF kPanelSize{320, 360};

// Built on first use, so enqueue works however early it is called.
QList<QString>& pendingQueue() {
  static QList<QString> queue;
  return queue;
}

}  // namespace

PeekController::PeekController(QObject* parent) : QObject(parent) {}

// The pointer leads into panels_ and goes stale as soon as the list grows, shrinks or is
// reordered.
PeekController::Panel* PeekController::find(const QUuid& id) {
  for (Panel& p : panels_)
    if (p.id == id) return &p;
  return nullptr;
}

const PeekController::Panel* PeekController::panel(const QUuid& id) const {
  for (const Panel& p : panels_)
    if (p.id == id) return &p;
  return nullptr;
}

// A file that already has a panel is brought to the front where it stands; point, parent and
// container then have no effect. A parentID that matches no panel is still stored, but the
// position follows the point.
void PeekController::open(const FileItem& item, QPointF point, const std::optional<QUuid>& parentID,
                          QSizeF container) {
  for (const Panel& p : panels_)
    if (p.url == item.url) return bringToFront(p.id);
  QPointF candidate = point;
  const Panel* parent = parentID ? panel(*parentID) : nullptr;
  if (parent) {
    candidate = parent->origin + QPointF(34, 26);
  } else {
    // Captures candidate by reference, so the loop below tests each new position. One step moves
    // 34 sideways while a panel blocks a span of 24, so a panel can block at most one step and the
    // loop ends. With a panel at (100, 100), a point at (105, 95) moves to (139, 121).
    const auto crowded = [&] {
      return std::any_of(panels_.begin(), panels_.end(), [&](const Panel& p) {
        return std::abs(p.origin.x() - candidate.x()) < 12 && std::abs(p.origin.y() - candidate.y()) < 12;
      });
    };
    while (crowded()) candidate += QPointF(34, 26);
  }
  // Leaves a margin of 8 on the sides. The inner max matters when the container is smaller than
  // the panel: a width of 300 gives 300 - 320 - 8 = -28, which becomes 8, so the left edge stays
  // visible.
  const QPointF origin(
      std::min(std::max(candidate.x(), 8.0), std::max(container.width() - kPanelSize.width() - 8, 8.0)),
      std::min(std::max(candidate.y(), 8.0), std::max(container.height() - kPanelSize.height() - 8, 8.0)));
  Panel p;
  p.id = QUuid::createUuid();
  p.url = item.url;
  p.isDirectory = item.isNavigable();
  p.origin = origin;
  p.isLoading = p.isDirectory;
  p.parentID = parentID;
  panels_.append(p);
  frontID_ = p.id;
  // Sent before loading starts, so a folder's panel appears at once in its loading state; finish
  // sends it again with the contents.
  Q_EMIT changed();
  if (p.isDirectory)
    load(p.id);
  else
    finish(p.id, {}, false);
}

void PeekController::load(const QUuid& id) {
  const Panel* p = panel(id);
  if (!p) return;
  QPointer<PeekController> self(this);
  // The work takes its own copy of the url, and the callback a copy of the id, because the panel
  // may be closed or moved in the list before the listing arrives.
  detached([url = p->url] { return FileSystemService::contents(url, false); },
           [self, id](FsResult<QList<FileItem>> listing) {
             if (!self) return;
             const bool failed = !listing.has_value();
             self->finish(id, failed ? QList<FileItem>() : std::move(*listing), failed);
           });
}

// Ends the loading state for files and folders alike; a file comes here with an empty list. A
// result for a panel closed meanwhile is dropped.
void PeekController::finish(const QUuid& id, QList<FileItem> items, bool failed) {
  Panel* p = find(id);
  if (!p) return;
  // Folders come first, then natural name order; names that compare equal keep the order of the
  // listing.
  std::stable_sort(items.begin(), items.end(), [](const FileItem& a, const FileItem& b) {
    if (a.isDirectory != b.isDirectory) return a.isDirectory;
    return naturalCompare(a.name, b.name) < 0;
  });
  p->items = std::move(items);
  p->isLoading = false;
  p->loadFailed = failed;
  Q_EMIT changed();
}

void PeekController::bringToFront(const QUuid& id) {
  // A copy: `id` may name a panel of the list that the move below shifts.
  const QUuid wanted = id;
  for (qsizetype i = 0; i < panels_.size(); ++i)
    if (panels_[i].id == wanted) {
      panels_.append(panels_.takeAt(i));
      frontID_ = wanted;
      Q_EMIT changed();
      return;
    }
}

void PeekController::close(const QUuid& id) {
  if (!panel(id)) return;
  // Unpinned panels opened from this one close with it, pinned ones stay. Only direct children are
  // matched, not their own children.
  panels_.removeIf([&](const Panel& p) { return p.id == id || (p.parentID == id && !p.isPinned); });
  if (frontID_ == id) frontID_ = panels_.isEmpty() ? std::nullopt : std::optional<QUuid>(panels_.last().id);
  Q_EMIT changed();
}

void PeekController::closeAll() {
  panels_.clear();
  frontID_.reset();
  Q_EMIT changed();
}

void PeekController::togglePin(const QUuid& id) {
  Panel* p = find(id);
  if (!p) return;
  p->isPinned = !p->isPinned;
  if (p->isPinned) {
    // Pinning a panel closes the unpinned ones, while unpinning closes nothing. The removal shifts
    // the list, so p must not be used after it.
    panels_.removeIf([](const Panel& q) { return !q.isPinned; });
    if (frontID_ && !panel(*frontID_))
      frontID_ = panels_.isEmpty() ? std::nullopt : std::optional<QUuid>(panels_.last().id);
  }
  Q_EMIT changed();
}

// Looser than the clamp in open: there is no margin, and the panel may hang over the bottom as
// long as its top 40 units can fit. In a container 600 high, y stops at 560.
void PeekController::place(const QUuid& id, QPointF point, QSizeF container) {
  Panel* p = find(id);
  if (!p) return;
  p->origin = QPointF(std::min(std::max(point.x(), 0.0), std::max(container.width() - p->size.width(), 0.0)),
                      std::min(std::max(point.y(), 0.0), std::max(container.height() - 40, 0.0)));
  Q_EMIT changed();
}

void PeekController::setSize(const QUuid& id, QSizeF size) {
  Panel* p = find(id);
  if (!p) return;
  // Raises each side separately to its minimum: 200 by 300 becomes 220 by 300. The origin is left
  // alone.
  p->size = QSizeF(std::max(size.width(), 220.0), std::max(size.height(), 160.0));
  Q_EMIT changed();
}

// The old items stay in the panel until the new listing replaces them.
void PeekController::refresh(const QUuid& id) {
  Panel* p = find(id);
  if (!p || !p->isDirectory) return;
  p->isLoading = true;
  Q_EMIT changed();
  load(id);
}

std::optional<DecodedImage> decodeImage(const QString& path, QSize bound) {
  QFile file;
  if (!NativePath::openRegular(file, path)) return std::nullopt;
  return decodeImageData(file, bound);
}

bool FilePreview::pdfSupported() {
#ifdef NAVRILLO_HAS_QTPDF
  return true;
#else
  return false;
#endif
}

// Tries picture, PDF page and text in turn. A failed attempt falls through to the next, so an
// undecodable image whose type derives from plain text is shown as text. When none succeeds, kind
// stays facts and item still describes the file.
FilePreview FilePreview::load(const QString& path, QSize bound) {
  FilePreview out;
  out.path = path;
  out.item = FileSystemService::makeItem(path);
  if (out.item.isDirectory) return out;
  static const QMimeDatabase db;
  const QMimeType type = db.mimeTypeForFile(path);
  if (type.name().startsWith(QLatin1String("image/")))
    if (std::optional<DecodedImage> decoded = decodeImage(path, bound)) {
      out.kind = Kind::image;
      out.image = std::move(decoded->image);
      return out;
    }
#ifdef NAVRILLO_HAS_QTPDF
  if (type.inherits(QStringLiteral("application/pdf"))) {
    QPdfDocument document;
    QFile file;
    // The document reads the descriptor checked here, through its name under /proc.
    if (NativePath::openRegular(file, path) &&
        document.load(QStringLiteral("/proc/self/fd/") + QString::number(file.handle())) ==
            QPdfDocument::Error::None &&
        document.pageCount() > 0) {
      const QSizeF page = document.pagePointSize(0);
      // Scales up as well as down: a page of 612 by 792 points in a bound of 1024 by 1024 is
      // rendered at 791 by 1024.
      const QSize size = page.toSize().scaled(bound, Qt::KeepAspectRatio);
      const QImage rendered = document.render(0, size);
      if (!rendered.isNull()) {
        // The renderer leaves the paper transparent; a page is drawn on white, whatever the theme.
        QImage image(rendered.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        // The temporary painter is destroyed at the end of this statement, so painting has
        // finished before the image is moved out.
        QPainter(&image).drawImage(0, 0, rendered);
        out.kind = Kind::pdf;
        out.image = std::move(image);
        out.pageCount = document.pageCount();
        return out;
      }
    }
  }
#endif
  if (type.inherits(QStringLiteral("text/plain"))) {
    QFile f;
    if (NativePath::openRegular(f, path)) {
      PreviewText read = previewText(f, kTextLimit);
      out.text = std::move(read.text);
      out.textTruncated = read.truncated;
      out.kind = Kind::text;
    }
  }
  return out;
}

QuickLookController& QuickLookController::shared() {
  static auto* controller = new QuickLookController(QCoreApplication::instance());
  return *controller;
}

QuickLookController::QuickLookController(QObject* parent) : QObject(parent) {}

std::optional<QString> QuickLookController::url(qsizetype index) const {
  if (index < 0 || index >= urls_.size()) return std::nullopt;
  return urls_[index];
}

// An empty list changes nothing. The old visibility is read before it is overwritten, since it
// decides which signal goes out; either way the first file is loaded.
void QuickLookController::present(const QList<QString>& urls) {
  if (urls.isEmpty()) return;
  const bool reloadOnly = visible_;
  urls_ = urls;
  visible_ = true;
  if (reloadOnly)
    Q_EMIT reloaded();
  else
    Q_EMIT presented();
  show(0);
}

void QuickLookController::show(int index) {
  const std::optional<QString> path = url(index);
  if (!path) return;
  index_ = index;
  // Cleared and announced first, so the previous file's preview is not shown under the new index
  // while loading runs.
  preview_.reset();
  // Numbers the request: if file 1 finishes after file 2 was asked for, its token 1 no longer
  // equals loadToken_ 2 and the result is dropped.
  const quint64 token = ++loadToken_;
  Q_EMIT previewChanged();
  QPointer<QuickLookController> self(this);
  detached([p = *path] { return FilePreview::load(p); },
           [self, token](FilePreview preview) {
             if (!self || token != self->loadToken_) return;  // a newer file was asked for meanwhile
             self->preview_ = std::move(preview);
             Q_EMIT self->previewChanged();
           });
}

void QuickLookController::hide() {
  visible_ = false;
  // Makes a load still under way arrive with an outdated token, so it cannot fill preview_ after
  // hiding.
  ++loadToken_;
}

void PendingOpen::enqueue(const QString& path) {
  pendingQueue().append(path);
}

QList<QString> PendingOpen::queued() {
  return pendingQueue();
}

void PendingOpen::drain(AppState* state) {
  if (!state) return;
  // Empties the queue before anything opens, so paths after the first existing one are discarded,
  // and a path enqueued during the opening waits for the next drain. Without a state the queue is
  // left as it was.
  const QList<QString> queue = std::exchange(pendingQueue(), {});
  for (const QString& path : queue) {
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is opened as a folder.
    if (::stat(NativePath::encode(path).constData(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (PaneModel* pane = state->activePane()) pane->navigate(path, true);
    } else {
      state->reveal(path);
    }
    return;
  }
}

}  // namespace navrillo
