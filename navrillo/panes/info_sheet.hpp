// The get-info sheet of one file or folder: icon, name and kind at the top, the item's facts below
// (size or number of entries, first-saved and modified dates, permissions, the folder it is in) and
// a Close button. It opens window-modal with open(). The one value it works out itself is a
// folder's number of entries, counted off the main thread when the sheet shows; a count that comes
// back after the sheet moved on to another item, or closed, is dropped.
#pragma once

#include <QDialog>
#include <QList>
#include <functional>
#include <optional>

#include "foundation/file_system.hpp"
#include "foundation/localization.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace navrillo {

class InfoSheet : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 380, kHeight = 380;
  static constexpr double kNameSize = 14, kLabelWidth = 100;

  InfoSheet(const FileItem& item, LocalizationManager& texts, QWidget* parent = nullptr);
  ~InfoSheet() override;

  const FileItem& item() const { return item_; }
  // Shows another item; a count still running for the previous one is dropped when it arrives.
  void setItem(const FileItem& item);
  std::optional<qint64> childCount() const { return childCount_; }

  struct Row {
    QString labelKey;
    QString label;
    QString value;
    bool selectable = false;
  };
  // The rows as the sheet shows them now.
  QList<Row> rows() const;
  // The name as drawn: at most two lines of `width`, the second cut at its end when more follows.
  static QStringList nameLines(const QString& name, double width);

  // How a folder's entries are counted, on a pool thread: one level, hidden entries too, 0 when the
  // folder cannot be listed. Tests put a counter of their own here.
  using Counter = std::function<qint64(const QString& path)>;
  static qint64 countEntries(const QString& path);
  void setCounter(Counter counter) { counter_ = std::move(counter); }

  QLabel* nameLabel() const { return name_; }
  QPushButton* closeButton() const { return close_; }
  // The value labels of the rows, in order.
  QList<QLabel*> valueLabels() const { return values_; }

 Q_SIGNALS:
  void childCountChanged(qint64 count);

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void startCount();
  void fillHeader();
  void fillRows();

  FileItem item_;
  LocalizationManager& texts_;
  std::optional<qint64> childCount_;
  // Which count is wanted: a count carries the value it was started with.
  quint64 countToken_ = 0;
  bool counting_ = false;
  Counter counter_ = &InfoSheet::countEntries;
  QLabel* icon_;
  bool iconBlank_ = false;
  QColor iconTone_;
  QLabel* name_;
  QLabel* kind_;
  QWidget* header_;
  QVBoxLayout* rowsBox_;
  QList<QWidget*> rowWidgets_;
  QList<QLabel*> values_;
  QList<QLabel*> labels_;
  QPushButton* close_;
};

}  // namespace navrillo
