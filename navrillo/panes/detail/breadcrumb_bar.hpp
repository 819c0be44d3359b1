// The address bar's path strip: one button per folder from the root down to the pane's folder,
// separated by small chevrons, the folder itself in semibold. A click navigates the pane (recording
// history); the strip scrolls sideways and, after the pane moves to another folder, shows its end.
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <optional>

#include "foundation/pane_model.hpp"
#include "panes/detail/scroll_strip.hpp"

namespace navrillo {

class BreadcrumbBar : public ScrollStrip {
  Q_OBJECT
 public:
  explicit BreadcrumbBar(PaneModel& pane, QWidget* parent = nullptr);

  struct Crumb {
    QString name;
    QString url;
    bool isLast = false;
    std::optional<QRectF> separator;  // in the content, x from the leading edge
    QRectF button;
  };
  struct Layout {
    QList<Crumb> crumbs;
    double contentWidth = 0;
  };
  Layout placement() const;
  QAbstractButton* button(qsizetype index) const;
  qsizetype count() const { return buttons_.size(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  class Button;
  void rebuild();
  void arrange();

  QPointer<PaneModel> pane_;
  QList<Button*> buttons_;
};

}  // namespace navrillo
