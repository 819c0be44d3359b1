// The application's icon at a given size, with a soft shadow below it (lighter with the glass
// effect). Where the process has no icon (a test run) the kit's pane symbol on an accent tile
// stands in for it.
#pragma once

#include <QWidget>

namespace navrillo {

class AppLogoView : public QWidget {
  Q_OBJECT
 public:
  explicit AppLogoView(double size, QWidget* parent = nullptr);
  double logoSize() const { return size_; }
  // The shadow's opacity, blur radius and downward offset for the palette in force.
  struct Shadow {
    double opacity, blur, offsetY;
  };
  Shadow shadow() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void applyShadow();
  double size_;
};

}  // namespace navrillo
