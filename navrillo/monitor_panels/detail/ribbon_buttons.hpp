// The ribbon's two kinds of bar button. The system button shows the gauge symbol, the one-line CPU
// and memory summary and a chevron that points up while the group is open, on an accent wash then.
// A tool button shows its symbol (with a red dot when the tool has something to report) and its
// title, on a wash of its colour while the tool is active. Both are 32 points high.
#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QImage>
#include <optional>

#include "foundation/kit/panel_widgets.hpp"

namespace navrillo {

class SystemBarButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit SystemBarButton(QWidget* parent = nullptr);
  bool isOpen() const { return open_; }
  void setOpen(bool open);
  void setSummary(const QString& summary);
  QColor fillColor() const;
  struct Geometry {
    QRectF symbol, summary, chevron;
  };
  Geometry placement() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double summaryWidth() const;
  bool open_ = false;
  mutable QString measuredText_;
  mutable QFont measuredFont_;
  mutable double measuredWidth_ = -1;
  LaidOutLine summaryLine_;
  // The wash drawn last, and what it was drawn for.
  QImage wash_;
  QSize washSize_;
  double washScale_ = 0;
  QRgb washColor_ = 0;
};

class ToolBarButton : public QAbstractButton {
  Q_OBJECT
 public:
  ToolBarButton(QString id, QWidget* parent = nullptr);
  QString id() const { return id_; }
  // `tint` none draws in the accent colour.
  void setLook(const QString& symbol, const QString& title, std::optional<PaletteColor> tint, int badge,
               bool active);
  QString symbol() const { return symbol_; }
  int badge() const { return badge_; }
  bool isActive() const { return active_; }
  QColor iconColor() const;
  QColor fillColor() const;
  struct Geometry {
    QRectF icon, title;
    std::optional<QRectF> badge;
  };
  Geometry placement() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString id_;
  QString symbol_;
  std::optional<PaletteColor> tint_;
  int badge_ = 0;
  bool active_ = false;
};

}  // namespace navrillo
