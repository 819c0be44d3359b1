// The network panel's own small controls: a process chip of the rate strip, the panic switch's
// filled button, and the segmented direction filter. Each draws from the environment palette and
// exposes its geometry for the tests.
#pragma once

#include <QAbstractButton>
#include <QStringList>

#include "monitor/metrics.hpp"

namespace navrillo {

// One process of the rate strip: its application icon (only for an application with a known
// executable), its name and its formatted rate, on a capsule in the hover colour.
class ProcessChip : public QWidget {
  Q_OBJECT
 public:
  explicit ProcessChip(QWidget* parent = nullptr);
  const RankedProcess& process() const { return process_; }
  void setProcess(const RankedProcess& process);
  bool showsIcon() const;
  struct Geometry {
    std::optional<QRectF> icon;
    QRectF name, value;
  };
  Geometry placement() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  RankedProcess process_;
};

// The panic switch's button: "bolt.slash.fill" and the cut title on the danger colour while Wi-Fi
// is on, "wifi" and the restore title on the network colour while it is off; greyed and disabled
// where the switch cannot work.
class PanicButton : public QAbstractButton {
  Q_OBJECT
 public:
  PanicButton(QString cutTitle, QString restoreTitle, QWidget* parent = nullptr);
  void setWiFi(bool on, bool available);
  bool wifiOn() const { return on_; }
  QString symbol() const;
  QColor fillColor() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString cut_, restore_;
  bool on_ = true;
};

// A row of segments, one selected; a click selects a segment and announces it.
class SegmentedPicker : public QWidget {
  Q_OBJECT
 public:
  SegmentedPicker(QStringList titles, int width, QWidget* parent = nullptr);
  int selected() const { return selected_; }
  void setSelected(int index);
  QStringList titles() const { return titles_; }
  QList<QRectF> segmentRects() const;
  QSize sizeHint() const override;

 Q_SIGNALS:
  void picked(int index);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QStringList titles_;
  int selected_ = 0;
};

}  // namespace navrillo
