// The top of files mode's view tree: the content layout over the module's shared objects. It starts
// the background machinery the first time it is shown (the tabs' reload, the metrics engine, the
// scheduler and the paths queued for opening), links the activity centre to the application state
// and keeps the text store outside the views in step with the interface language. Every view below
// it reaches the shared objects only through the graph it hands down; the content layout presents the
// sheets, the first-run folder-access welcome among them.
#pragma once

#include <QPointer>
#include <QWidget>

#include "foundation/graph.hpp"

namespace navrillo {

class ContentView;

class RootView : public QWidget {
  Q_OBJECT
 public:
  explicit RootView(const Graph& graph, QWidget* parent = nullptr);
  ~RootView() override;

  ContentView* content() const { return content_; }
  // Whether the first appearance has started the background machinery.
  bool started() const { return started_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  const Graph graph_;
  ContentView* content_;
  bool started_ = false;
};

}  // namespace navrillo
