// The preview of one item of the file browser: a header with the item's icon and name (the zoom
// controls while it is an image, and the close button), the content (a folder's summary, the image
// preview or the module's own Quick Look), and a footer with the image's pixel size, the file's
// size and its kind. The host says which item to show and gives the pane its frame; the pane keeps
// only its zoom factor and the measured pixel size, both reset when another item comes. Header and
// footer are drawn from `layout()`; the content is a child view.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/file_system.hpp"
#include "foundation/localization.hpp"
#include "inspectors/image_preview.hpp"
#include "inspectors/system_preview.hpp"

namespace navrillo {

class PreviewPane : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kMinZoom = 0.25, kMaxZoom = 6.0, kZoomStep = 0.25;
  enum class Content { none, folder, image, system };
  enum class Control { zoomOut, zoomIn, fit, close };

  PreviewPane(LocalizationManager& localization, std::function<void()> onClose, QWidget* parent = nullptr);
  ~PreviewPane() override;

  // The item to show, or none. Another URL starts fitted and without a measured size; the same
  // URL again (its facts refreshed) keeps the zoom.
  void setItem(const std::optional<FileItem>& item);
  const std::optional<FileItem>& item() const { return item_; }

  // An item whose content type is an image type (a type of the "image/" family or one deriving
  // from it); an item without a content type never is.
  static bool isImage(const FileItem& item);
  bool isImage() const { return item_ && isImage(*item_); }
  Content content() const;

  double zoom() const { return zoom_; }
  void zoomIn();
  void zoomOut();
  void fit();
  // The integer part of the zoom factor times 100, then "%".
  QString percentText() const;
  const std::optional<QSize>& imageSize() const { return imageSize_; }
  // The footer's texts: "1920 × 1080" while a size is measured, the file size (not for folders),
  // the kind.
  QString dimensionsText() const;
  QString sizeText() const;
  QString kindText() const;

  ImagePreview* imagePreview() const { return image_; }
  SystemPreview* systemPreview() const { return system_; }
  // How image previews decode (a test slows one down); the next image preview made uses it.
  void setImageDecoder(ImagePreview::Decoder decoder) { decoder_ = std::move(decoder); }

  struct Layout {
    QRectF header, icon, title;
    std::optional<QRectF> zoomOut, percent, zoomIn, fit;
    QRectF close;
    QRectF body;  // between the header's divider and the footer's (or the bottom)
    // The folder summary's parts.
    QRectF folderIcon, folderName, folderKind;
    std::optional<QRectF> footer;
    QRectF dimensions, size, kind;
  };
  Layout placement() const;
  // The control at a point of the pane, if any.
  std::optional<Control> controlAt(QPointF point) const;

 protected:
  bool event(QEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void setZoom(double zoom);
  void rebuildContent();
  void place();
  void run(Control control);

  LocalizationManager& localization_;
  std::function<void()> onClose_;
  std::optional<FileItem> item_;
  double zoom_ = 1.0;
  std::optional<QSize> imageSize_;
  ImagePreview::Decoder decoder_;
  QPointer<ImagePreview> image_;
  QPointer<SystemPreview> system_;
  std::optional<Control> pressed_;
};

}  // namespace navrillo
