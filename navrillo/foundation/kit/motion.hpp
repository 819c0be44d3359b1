// The views' animated state changes: in the shell ease-in-out, 0.2 s to move, fold or unfold the
// sidebar and 0.18 s to fold a section or unfold a tree; in the panes and peek panels the drop
// highlight's ease-out fade. One process-wide "reduce motion" switch makes every one of them land at
// once (the desktop's accessibility choice; tests turn it on).
#pragma once

#include <QByteArray>
#include <QEasingCurve>
#include <QObject>
#include <QVariant>
#include <functional>

namespace navrillo {

struct Motion {
  static constexpr int kMoveMs = 200;
  static constexpr int kUnfoldMs = 180;
  static bool reduced();
  static void setReduced(bool reduced);
  // Animates `property` of `target` from its present value to `to`, or sets it at once when motion
  // is reduced; `done` runs when it has landed. A running animation of the same property is replaced.
  static void animate(QObject* target, const QByteArray& property, const QVariant& to, int durationMs,
                      std::function<void()> done = {}, QEasingCurve::Type easing = QEasingCurve::InOutQuad);
};

}  // namespace navrillo
