// The common frame of the detail panels, 620 points wide: a header with the metric's ring gauge,
// the title, a one- or two-line detail and the panel's action control; a trend strip with the
// recent history on a tinted card and an optional caption; a tab bar; the selected tab's content;
// and an optional footer line, with divider lines between the rows. The shell shows the texts it is
// given verbatim; the panel owns the figures and sets them again when they change, and the shell
// redraws the existing children (it never rebuilds them).
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "monitor/metrics.hpp"

class QHBoxLayout;
class QStackedWidget;
class QVBoxLayout;

namespace navrillo {

class BrevaneGauge;
class PanelDivider;
class PanelLabel;
class Sparkline;
class TintedCard;

// One tab of the shell's bar: its label, semibold in the accent colour on an accent wash while
// selected (the network panel's bar: 11 points, the primary text colour on a network wash).
class PanelTabButton : public QAbstractButton {
  Q_OBJECT
 public:
  struct Look {
    double fontSize = 11.5;
    QColor Palette::*selectedLabel = &Palette::accent;
    QColor Palette::*wash = &Palette::accent;
    double washOpacity = 0.15;
  };
  PanelTabButton(const QString& title, QWidget* parent = nullptr);
  PanelTabButton(const QString& title, Look look, QWidget* parent = nullptr);
  // The selected tab reads as checked to assistive technology; a click leaves the state to whoever
  // owns the selection (setSelected), so clicking the tab already shown keeps it checked.
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  QColor labelColor() const;
  QColor fillColor() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void nextCheckState() override {}

 private:
  QFont labelFont() const;
  Look look_;
  bool selected_ = false;
};

class DetailPanelShell : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 620;

  DetailPanelShell(MetricKind kind, const QString& title, QWidget* parent = nullptr);

  MetricKind kind() const { return kind_; }
  // Tabs in display order; each content view is shown while its tab is selected.
  int addTab(const QString& title, QWidget* content);
  int tabCount() const { return int(tabs_.size()); }
  PanelTabButton* tabButton(int index) const { return tabs_.value(index); }
  QWidget* tabContent(int index) const;
  // -1 selects no tab (no content shows).
  int selection() const { return selection_; }
  void setSelection(int index);
  // Every tab's content is this high, so switching tabs keeps the panel's height.
  void setContentHeight(int height);

  void setTitle(const QString& title);
  void setDetail(const QString& detail);
  void setFraction(double fraction);
  void setHeadline(const QString& headline);
  void setHistory(const QList<double>& history);
  void setFooter(const QString& footer);
  void setTrendCaption(const QString& caption);
  // The header's trailing control; the shell owns it. nullptr leaves the place empty.
  void setAction(QWidget* action);
  QWidget* action() const { return action_; }

  BrevaneGauge* gauge() const { return gauge_; }
  Sparkline* trend() const { return trend_; }
  TintedCard* trendCard() const { return trendCard_; }
  PanelLabel* titleLabel() const { return title_; }
  PanelLabel* detailLabel() const { return detail_; }
  PanelLabel* footerLabel() const { return footer_; }
  PanelLabel* captionLabel() const { return caption_; }
  QColor tint() const;

  // Where the rows are, for the tests: header, trend strip, tab bar, content, footer.
  struct Geometry {
    QRect header, trendStrip, trendCard, tabBar, content;
    std::optional<QRect> footer, caption;
    QList<QRect> tabs;
  };
  Geometry placement() const;

 Q_SIGNALS:
  void selectionChanged(int index);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void restyle();

  MetricKind kind_;
  QWidget* header_;
  QHBoxLayout* headerRow_;
  BrevaneGauge* gauge_;
  PanelLabel* title_;
  PanelLabel* detail_;
  QPointer<QWidget> action_;
  QWidget* trendStrip_;
  TintedCard* trendCard_;
  Sparkline* trend_;
  PanelLabel* caption_;
  QWidget* tabBar_;
  QHBoxLayout* tabRow_;
  QList<PanelTabButton*> tabs_;
  QStackedWidget* content_;
  QWidget* noContent_;
  PanelDivider* footerDivider_;
  QWidget* footerBox_;
  PanelLabel* footer_;
  int selection_ = -1;
};

}  // namespace navrillo
