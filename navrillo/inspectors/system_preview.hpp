// The preview of an item that is no image the image preview can show: the module's own Quick Look.
// It reads the file off the main thread (`FilePreview::load`) and shows what it found: a picture (an
// image, or a PDF's first page where QtPdf is present), the start of a text, code or markup file as
// plain text (nothing in it is run or rendered), or, for anything else, the item's icon, name, kind
// and size. Setting the URL it already shows changes nothing, so a repaint never restarts it.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "foundation/localization.hpp"
#include "foundation/theme.hpp"
#include "tools/peek.hpp"

namespace navrillo {

class BusyRing;

class SystemPreview : public QWidget {
  Q_OBJECT
 public:
  SystemPreview(QString url, LocalizationManager& localization, QWidget* parent = nullptr);
  ~SystemPreview() override;

  QString url() const { return url_; }
  // Reads the new file; the same URL again does nothing.
  void setUrl(const QString& url);
  bool isLoading() const { return !preview_; }
  const std::optional<FilePreview>& preview() const { return preview_; }
  QPlainTextEdit* textView() const { return text_; }
  // Where the picture or the facts are drawn, for what is shown now.
  struct Layout {
    QRectF picture;
    QRectF icon, name, facts;
    QRectF notice;  // under a text cut short
  };
  Layout placement() const;
  QString factsText() const;
  QString noticeText() const;
  // Stops showing: a read still running is forgotten (the view is closed, as Quick Look's is).
  void close();

 Q_SIGNALS:
  void loaded();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  void load();
  void apply(FilePreview preview);
  void applyLook();
  void place();

  QString url_;
  LocalizationManager& localization_;
  std::optional<FilePreview> preview_;
  quint64 generation_ = 0;
  QPlainTextEdit* text_;
  BusyRing* ring_;
  std::optional<Palette> applied_;
};

}  // namespace navrillo
