// What the list and the grid keep of their tab: the pane, the adapter over its visible items, the
// shared pointer handling, the active flag and the links to the pane that move with it when the
// side shows another tab. Both views are this over their Qt view class.
#pragma once

#include <QAbstractItemView>
#include <QPainter>
#include <memory>

#include "panes/detail/icon_stamps.hpp"
#include "panes/detail/item_interaction.hpp"
#include "panes/detail/item_look.hpp"

namespace navrillo {

template <class Base>
class PaneItemView : public Base {
 public:
  ~PaneItemView() override {
    for (const auto& c : paneLinks_) QObject::disconnect(c);
  }
  // Shows another tab; the rows, hover and drop state start anew.
  void setPane(PaneModel& pane) {
    if (&pane == pane_) return;
    pane_ = &pane;
    auto next = std::make_unique<PaneItemModel>(pane);
    this->setModel(next.get());
    model_ = std::move(next);
    interaction_->setPane(pane, *model_);
    bind();
    relayout();
  }
  PaneModel& pane() const { return *pane_; }
  // The active pane draws its selection in the accent colour.
  void setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    this->viewport()->update();
  }
  bool isActive() const { return active_; }
  PaneItemModel& itemModel() const { return *model_; }
  ItemInteraction& interaction() const { return *interaction_; }

 protected:
  PaneItemView(PaneModel& pane, bool isActive, ItemViewCallbacks callbacks, ItemViewEnvironment environment,
               QWidget* parent)
      : Base(parent),
        pane_(&pane),
        active_(isActive),
        env_(environment),
        model_(std::make_unique<PaneItemModel>(pane)) {
    // Before the rows: a new scroll mode lays the view out at once, and with the rows in place but
    // neither the view's delegate nor its uniform sizes yet, Qt's own delegate would measure every
    // item's name (seconds for 100,000 items). Everything after only schedules a layout.
    this->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    this->setModel(model_.get());
    this->setSelectionMode(QAbstractItemView::NoSelection);
    this->setEditTriggers(QAbstractItemView::NoEditTriggers);
    this->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Shown always: a grid that wraps keeps room for a bar that may appear, and its column count
    // would then not match the cells placed.
    this->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    this->setFrameShape(QFrame::NoFrame);
    // The pane takes the keys (its key table); the view only follows the pointer.
    this->setFocusPolicy(Qt::NoFocus);
    this->viewport()->setAutoFillBackground(false);
    // The list and the grid fill their whole viewport as they paint: a repaint of their items
    // draws nothing under them.
    this->viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    interaction_ = new ItemInteraction(*this, *model_, pane, std::move(callbacks), *env_.drag);
    followEnvironment(*this, env_, [this] { relayout(); });
  }
  // Saves the painter and readies it for the item (a dragged item at its drag opacity); the
  // caller restores it. Returns how the item looks now.
  ItemLook beginItem(QPainter& p, const FileItem& item) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (env_.drag->isDragged(item.url)) p.setOpacity(ItemLook::kDraggedOpacity);
    return {pane_->selection().contains(item.url), active_, interaction_->hovered() == item.url};
  }
  // Measures again after a change of width, scale or columns.
  virtual void relayout() = 0;
  // Links to the pane beyond the selection and the scroll requests.
  virtual void bindPane() {}
  void bind() {
    for (const auto& c : paneLinks_) QObject::disconnect(c);
    paneLinks_ = followPane(*this, *pane_, *model_);
    bindPane();
  }

  PaneModel* pane_;
  bool active_;
  ItemViewEnvironment env_;
  std::unique_ptr<PaneItemModel> model_;
  ItemInteraction* interaction_;
  QList<QMetaObject::Connection> paneLinks_;
  // The rows' and cells' icons as resampled once (painting is const).
  mutable IconStamps iconStamps_;
};

}  // namespace navrillo
