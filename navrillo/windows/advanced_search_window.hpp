// The advanced search sheet: a header (Reset, Close), the criteria (name, scope, kind, file types,
// size bounds in decimal units and a modification window) and the results below them. Every
// criterion but the two typed sizes lives in the engine's query, so the criteria survive closing the
// sheet; the typed sizes and their units are the sheet's own and start empty at each opening. A
// search runs only when asked (Search, or Return in the name or file-type field). Closing the sheet
// stops a search still running, so no result arrives for a sheet that has gone; a double click on a
// hit shows its folder in the active pane and closes the sheet. Opens window-modal with open().
#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <functional>
#include <optional>

#include "cloud/accounts.hpp"
#include "foundation/app_state.hpp"
#include "foundation/graph.hpp"
#include "foundation/localization.hpp"
#include "inspectors/inspector_objects.hpp"
#include "tools/search.hpp"

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace navrillo {

class BusyRing;

class PaneIcons;
class SearchResults;

namespace sheet {
class SheetHeader;
class ToneLabel;
}  // namespace sheet

enum class ByteUnit { kilobytes, megabytes, gigabytes };
QString rawValue(ByteUnit unit);
QString label(ByteUnit unit);  // "KB", "MB", "GB": plain texts, not looked up
qint64 bytesPerUnit(ByteUnit unit);

class AdvancedSearchWindow : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 760, kHeight = 620;

  // `root` is the folder the two folder scopes search; `onReveal` shows a folder in the active pane.
  AdvancedSearchWindow(const Graph& graph, QString root, std::function<void(const QString&)> onReveal,
                       QWidget* parent = nullptr);
  ~AdvancedSearchWindow() override;

  // A typed size as a byte count: a decimal comma is accepted, the number is read in the C
  // library's syntax whatever the locale, and anything but one positive number gives none. A count
  // beyond what 64 bits hold is the largest they do.
  static std::optional<qint64> bytes(const QString& text, ByteUnit unit);
  // Both size bounds from the fields, then a search of the scope over `root`.
  void start();

  const QString& root() const { return root_; }
  const QString& minText() const { return minText_; }
  const QString& maxText() const { return maxText_; }
  ByteUnit minUnit() const { return minUnit_; }
  ByteUnit maxUnit() const { return maxUnit_; }
  // What the file inspector is asked to show for a right-clicked hit (one item, or none). It shows
  // in a popover over the sheet while this holds a list; the popover's going clears it.
  const std::optional<QList<FileItem>>& inspectorTargets() const { return inspectorTargets_; }
  QWidget* inspectorPopover() const { return inspectorPopover_; }
  void setInspectorTargets(const std::optional<QList<FileItem>>& targets);

  sheet::SheetHeader* header() const { return header_; }
  QPushButton* resetButton() const { return reset_; }
  QPushButton* closeButton() const { return close_; }
  QLineEdit* nameField() const { return name_; }
  QPushButton* searchButton() const { return run_; }
  QPushButton* stopButton() const { return stop_; }
  BusyRing* spinner() const { return spinner_; }
  QList<QAbstractButton*> scopeButtons() const { return scopes_; }
  QComboBox* kindPicker() const { return kind_; }
  QLineEdit* typesField() const { return types_; }
  QLineEdit* minField() const { return minField_; }
  QComboBox* minUnitPicker() const { return minUnitPicker_; }
  QLineEdit* maxField() const { return maxField_; }
  QComboBox* maxUnitPicker() const { return maxUnitPicker_; }
  QComboBox* datePicker() const { return date_; }
  sheet::ToneLabel* cloudNote() const { return cloudNote_; }
  SearchResults* results() const { return results_; }

 Q_SIGNALS:
  void inspectorTargetsChanged();

 protected:
  void done(int result) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void sync();
  // Reset is enabled while it has something to clear.
  void syncReset();
  void edit(const std::function<void(SearchQuery&)>& change);
  void commitSizes();
  void reveal(const SearchHit& hit);
  void inspect(const SearchHit& hit);
  QWidget* buildCriteria();

  const Graph graph_;
  QString root_;
  std::function<void(const QString&)> onReveal_;
  QString minText_, maxText_;
  ByteUnit minUnit_ = ByteUnit::megabytes, maxUnit_ = ByteUnit::megabytes;
  std::optional<QList<FileItem>> inspectorTargets_;
  QPointer<QWidget> inspectorPopover_;

  sheet::SheetHeader* header_;
  QPushButton* reset_;
  QPushButton* close_;
  QLineEdit* name_ = nullptr;
  QPushButton* run_ = nullptr;
  QPushButton* stop_ = nullptr;
  BusyRing* spinner_ = nullptr;
  QList<QAbstractButton*> scopes_;
  QComboBox* kind_ = nullptr;
  QLineEdit* types_ = nullptr;
  QLineEdit* minField_ = nullptr;
  QComboBox* minUnitPicker_ = nullptr;
  QLineEdit* maxField_ = nullptr;
  QComboBox* maxUnitPicker_ = nullptr;
  QComboBox* date_ = nullptr;
  sheet::ToneLabel* cloudNote_ = nullptr;
  QList<sheet::ToneLabel*> labels_;
  SearchResults* results_;
};

}  // namespace navrillo
