// The common surface of cards, tiles and chips, and two small controls built on its look: a labelled
// switch on a glass chip and a square icon button with a count badge. All draw with the environment
// palette (environment.hpp) and follow its glass, radius and stroke settings.
#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/kit/paint.hpp"

namespace navrillo {

// The framework's plain button style on this platform: no bezel; the content dims while pressed and
// more while disabled. Returned as the opacity the content is drawn at.
double plainButtonOpacity(const QAbstractButton& button);

class GlassSurface : public QWidget {
  Q_OBJECT
 public:
  explicit GlassSurface(GlassMaterial material = GlassMaterial::sidebar,
                        std::optional<double> cornerRadius = {}, std::optional<QColor> tint = {},
                        QWidget* parent = nullptr);
  GlassMaterial material() const { return material_; }
  std::optional<double> cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(std::optional<double> radius);
  std::optional<QColor> tint() const { return tint_; }
  void setTint(std::optional<QColor> tint);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  GlassMaterial material_;
  std::optional<double> cornerRadius_;
  std::optional<QColor> tint_;
};

// A switch with a label. `isOn` is the button's checked state: the caller owns the value (connect
// `toggled`), a click flips it with a short spring, and a value set from outside shows at once.
class GlassToggle : public Hoverable<QAbstractButton> {
  Q_OBJECT
 public:
  explicit GlassToggle(const QString& label, const QString& symbol = {}, QWidget* parent = nullptr);
  bool isOn() const { return isChecked(); }
  void setOn(bool on) { setChecked(on); }
  QString label() const { return text(); }
  QString symbol() const { return symbol_; }
  bool isAnimating() const { return animation_.state() == QAbstractAnimation::Running; }

  struct Geometry {
    QRectF symbol, label, track, knob;
  };
  // Where the parts sit for the current state (the knob where the animation has it).
  Geometry placement() const;
  // The chip's opacity: full while hovered or on, else 0.75.
  double chipOpacity() const { return hovering_ || isChecked() ? 1.0 : 0.75; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void nextCheckState() override;
  void checkStateSet() override;

 private:
  void follow(bool animated);
  QString symbol_;
  double knob_ = 0;  // 0 = off position, 1 = on position
  QVariantAnimation animation_;
};

// A 28 by 22 icon button. When a badge shows it stands up to 3 units above and 4 beside the icon's
// trailing corner; the widget keeps room for that, and only the icon's own frame takes clicks.
class ToolButton : public Hoverable<QAbstractButton> {
  Q_OBJECT
 public:
  ToolButton(const QString& symbol, const QString& help, bool isActive = false, int badge = 0,
             std::function<void()> action = {}, QWidget* parent = nullptr);
  QString symbol() const { return symbol_; }
  bool isActive() const { return active_; }
  void setActive(bool active);
  int badge() const { return badge_; }
  void setBadge(int badge);
  // "99+" from 100 on, none below 1.
  static std::optional<QString> badgeText(int badge);

  QRectF iconFrame() const;
  // The badge capsule, when a badge shows.
  std::optional<QRectF> badgeRect() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  QString symbol_;
  bool active_;
  int badge_;
};

}  // namespace navrillo
