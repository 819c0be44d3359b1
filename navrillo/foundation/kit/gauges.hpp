// The system monitor's two drawing controls: a ring gauge (ticks, track, value arc, an optional
// symbol in the middle and the value text under it) and a sparkline of recent samples.
#pragma once

#include <QList>
#include <QWidget>

#include "foundation/kit/paint.hpp"

namespace navrillo {

class Sparkline : public QWidget {
  Q_OBJECT
 public:
  explicit Sparkline(QList<double> values = {}, QColor color = {}, bool filled = true,
                     QWidget* parent = nullptr);
  const QList<double>& values() const { return values_; }
  void setValues(QList<double> values);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  bool filled() const { return filled_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QList<double> values_;
  QColor color_;
  bool filled_;
};

class BrevaneGauge : public QWidget {
  Q_OBJECT
 public:
  static constexpr double startAngle = 135, sweep = 270;

  BrevaneGauge(double fraction, QColor color, QString text, double diameter, QString symbol = {},
               bool showsValue = true, QWidget* parent = nullptr);
  double fraction() const { return fraction_; }
  void setFraction(double fraction);
  QString text() const { return text_; }
  void setText(const QString& text);
  double diameter() const { return diameter_; }
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  bool showsValue() const { return showsValue_; }

  double lineWidth() const { return 0.073 * diameter_; }
  QRectF ringRect() const;
  // The value text's frame (1.3 diameters wide, under the ring), when the value shows.
  std::optional<QRectF> textRect() const;
  // The text's font size: 0.235 diameters, shrunk down to half that when the text would not fit.
  double textSize() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double textLineHeight() const;
  double fraction_;
  QColor color_;
  QString text_;
  double diameter_;
  QString symbol_;
  bool showsValue_;
};

}  // namespace navrillo
