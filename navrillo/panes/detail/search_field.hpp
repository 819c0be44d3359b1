// The pane's search field: a magnifying glass, a plain text field bound to the pane's search text, a
// clear button while there is text and, unless compact, the advanced-search button, on a rounded
// surface whose border turns to the accent while the field has the keyboard focus.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/localization.hpp"
#include "foundation/pane_model.hpp"
#include "foundation/theme.hpp"

namespace navrillo {

class SymbolButton;

class SearchField : public QWidget {
  Q_OBJECT
 public:
  SearchField(PaneModel& pane, LocalizationManager& texts, bool compact, std::function<void()> openAdvanced,
              QWidget* parent = nullptr);

  bool isCompact() const { return compact_; }
  void setCompact(bool compact);
  // The text field's bounds: at least 54 wide when compact, else 120; at most 120.
  static double minimumTextWidth(bool compact) { return compact ? 54 : 120; }
  static constexpr double kMaximumTextWidth = 120;
  // The whole field around a text field of `textWidth`.
  static double widthFor(double textWidth, bool compact, bool showsClear);
  static double height();
  bool showsClear() const;

  struct Geometry {
    QRectF glass, text;
    std::optional<QRectF> clear, advanced;
  };
  // Left to right; mirrored when placed in a right-to-left layout.
  Geometry placement() const;

  QLineEdit* editor() const { return editor_; }
  SymbolButton* clearButton() const { return clear_; }
  SymbolButton* advancedButton() const { return advanced_; }
  // The field has the keyboard focus (or was just asked to take it).
  bool isFocused() const { return focused_; }
  void focusEditor();
  QColor borderColor(const Palette& palette) const { return focused_ ? palette.accent : palette.border; }

  QSize sizeHint() const override;

 Q_SIGNALS:
  void showsClearChanged();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  void place();
  void setFocused(bool focused);

  QPointer<PaneModel> pane_;
  bool compact_;
  QLineEdit* editor_;
  SymbolButton* clear_;
  SymbolButton* advanced_;
  bool focused_ = false;
  bool showedClear_ = false;
};

}  // namespace navrillo
