// Peek panels: small floating panels inside a pane that show a folder's contents (or a file's
// summary) without leaving the current folder. `QuickLookController` stands in for the platform's
// Quick Look: it holds the files to preview and loads a `FilePreview` off the main thread (images
// decoded in the background, text and code as plain text, the first page of a PDF through QtPdf).
// Images are only ever decoded through `decodeImage`, which bounds what a file can make it allocate.
// `PendingOpen` queues paths that the browser opens when it is first shown.
#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <optional>

#include "foundation/file_system.hpp"
#include "tools/preview_decode.hpp"

namespace navrillo {

class PeekController : public QObject {
  Q_OBJECT
 public:
  struct Panel {
    QUuid id;
    QString url;
    bool isDirectory = false;
    QPointF origin;
    QSizeF size{320, 360};
    bool isPinned = false;
    QList<FileItem> items;
    bool isLoading = false;
    bool loadFailed = false;
    std::optional<QUuid> parentID;
  };

  explicit PeekController(QObject* parent = nullptr);

  const QList<Panel>& panels() const { return panels_; }
  const std::optional<QUuid>& frontID() const { return frontID_; }
  bool isEmpty() const { return panels_.isEmpty(); }
  const Panel* panel(const QUuid& id) const;

  void open(const FileItem& item, QPointF point, const std::optional<QUuid>& parentID, QSizeF container);
  void bringToFront(const QUuid& id);
  void close(const QUuid& id);
  void closeAll();
  void togglePin(const QUuid& id);
  void place(const QUuid& id, QPointF point, QSizeF container);
  void setSize(const QUuid& id, QSizeF size);
  void refresh(const QUuid& id);

 Q_SIGNALS:
  void changed();

 private:
  void load(const QUuid& id);
  void finish(const QUuid& id, QList<FileItem> items, bool failed);
  Panel* find(const QUuid& id);
  QList<Panel> panels_;
  std::optional<QUuid> frontID_;
};

// Decodes the first image of the file at `path` to at most `bound` (aspect kept; an invalid bound
// means full size). Nothing of the file is run: pictures go through the image readers, and SVG is
// rendered by QtSvg, which runs no script. Blocking, for a background thread; none when the file is
// no decodable image or is too large.
std::optional<DecodedImage> decodeImage(const QString& path, QSize bound);

struct FilePreview {
  enum class Kind { image, text, pdf, facts };
  Kind kind = Kind::facts;
  QString path;
  FileItem item;  // the facts shown beside the icon, and for every kind
  QImage image;   // image and pdf: the picture, scaled to fit the bound
  QString text;   // text: the start of the file
  bool textTruncated = false;
  int pageCount = 0;  // pdf
  // Whether this build previews PDF pages (QtPdf present at build time).
  static bool pdfSupported();
  // Reads a preview; blocking, for a background thread. `bound` limits the picture's size.
  static FilePreview load(const QString& path, QSize bound = QSize(1024, 1024));
  static constexpr qsizetype kTextLimit = 256 * 1024;
};

class QuickLookController : public QObject {
  Q_OBJECT
 public:
  static QuickLookController& shared();
  explicit QuickLookController(QObject* parent = nullptr);

  const QList<QString>& urls() const { return urls_; }
  bool isVisible() const { return visible_; }
  int currentIndex() const { return index_; }
  const std::optional<FilePreview>& preview() const { return preview_; }
  qsizetype count() const { return urls_.size(); }
  std::optional<QString> url(qsizetype index) const;

  // Shows the previews of these files; while the panel is up, only its data is reloaded.
  void present(const QList<QString>& urls);
  void show(int index);
  void hide();

 Q_SIGNALS:
  void reloaded();
  void presented();
  void previewChanged();

 private:
  QList<QString> urls_;
  bool visible_ = false;
  int index_ = 0;
  quint64 loadToken_ = 0;
  std::optional<FilePreview> preview_;
};

class AppState;

struct PendingOpen {
  static void enqueue(const QString& path);
  static QList<QString> queued();
  // Opens the first queued path that exists (a folder in the active pane, a file revealed);
  // nothing when no application state exists.
  static void drain(AppState* state);
};

}  // namespace navrillo
