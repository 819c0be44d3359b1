// Drag and drop of files inside the module: the shared drag state that remembers every URL of the
// drag in progress, the copy-or-move rule of a drop, the drag image and the drop-target highlight.
// On Linux a drag copies with Ctrl and moves with Shift, as the desktop's file managers do.
#pragma once

#include <QImage>
#include <QList>
#include <QMimeData>
#include <QObject>
#include <QPainter>
#include <QString>
#include <optional>

#include "foundation/file_system.hpp"
#include "foundation/theme.hpp"

namespace navrillo {

class DragState : public QObject {
  Q_OBJECT
 public:
  enum class Operation { copy, move };

  explicit DragState(QObject* parent = nullptr);

  const QList<QString>& payload() const { return payload_; }
  void begin(const QList<QString>& urls);
  void end();
  bool isDragged(const QString& url) const { return payload_.contains(url); }
  QList<QString> expand(const QList<QString>& urls) const;

  // Ctrl (the platform's copy modifier) wins over Shift (move); without either, a drop on the same
  // volume moves and one onto another volume copies.
  static Operation operation(Qt::KeyboardModifiers modifiers, const QList<QString>& sources,
                             const std::optional<QString>& target);
  static Operation operation(const QList<QString>& sources, const std::optional<QString>& target);
  // Paths that cannot be examined count as the same volume.
  static bool sameVolume(const QString& a, const QString& b);

 Q_SIGNALS:
  void payloadChanged();

 private:
  QList<QString> payload_;
};

// The URLs a drag or a clipboard carries, byte for byte; local files only.
QList<QString> droppedPaths(const QMimeData* data);
QMimeData* fileMimeData(const QList<QString>& paths);
// Runs a system drag of `data` (taken) from `source` with `image` as its picture, offering copy and
// move, and returns when it has ended.
void runFileDrag(QObject* source, QMimeData* data, const QImage& image);

// The drag image: the item's icon (when known), the name or the item count, and "⧉" for several.
struct DragPreview {
  QList<QString> urls;
  std::optional<FileItem> primary;

  QString title() const;
  bool isSemibold() const { return urls.size() != 1; }
  bool showsStack() const { return urls.size() >= 2; }
  QImage render(const Palette& palette, qreal devicePixelRatio = 1.0) const;
};

// The highlight of a drop target: a tinted fill and a 2-point accent border while a drag hovers.
struct DropHighlight {
  static void paint(QPainter& painter, const QRectF& rect, bool isActive, qreal cornerRadius,
                    const Palette& palette);
  static constexpr int kAnimationMs = 120;
};

}  // namespace navrillo
