// The compare sheet: the two chosen items of the shared CompareStore and the result of comparing
// them. A header with the slot count and Recompute, Clear and Close; below it a placeholder (nothing
// chosen, one item waiting, a run in progress) or the result: the verdict, the field table of both
// sides, for folders the paths found on one side only or differing (each list drawn up to 200
// entries), and a note when the walk ran out of time. A pipe, socket or device shows as its kind
// and is never read. The sheet opens window-modal with open(); closing it clears the store's open
// flag, and the sheet shows only what the store publishes.
#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <optional>

#include "foundation/localization.hpp"
#include "foundation/theme.hpp"
#include "tools/compare.hpp"

class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace navrillo {

class BusyRing;

namespace sheet {
class SheetHeader;
class ToneLabel;
class SelectableLines;
}  // namespace sheet

class CompareWindow : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 720, kHeight = 560;
  // The most entries a path list draws; the rest are counted in its last line.
  static constexpr qsizetype kListLimit = 200;
  static constexpr int kLabelWidth = 96;

  CompareWindow(CompareStore& compare, LocalizationManager& texts, QWidget* parent = nullptr);
  ~CompareWindow() override;

  enum class Content { empty, waiting, working, result, nothing };
  struct Row {
    QString labelKey;
    QString left, right;
    bool same = true;  // the two texts are equal (canonically equivalent)
    bool monospaced = false;
    bool operator==(const Row&) const = default;
  };
  struct PathList {
    QString titleKey;
    QString header;  // the title, " · " and the whole count
    QString symbol;
    QColor Palette::*tint = &Palette::accent;
    QStringList shown;                // the first entries, a pipe's, socket's or device's kind after its path
    std::optional<QString> overflow;  // "+ " and the number not drawn
  };
  struct Result {
    bool identical = false;
    QString verdict;
    QString verdictSymbol;
    QColor Palette::*tint = &Palette::network;
    QString leftName, rightName;  // the column headers, from the slot items
    QList<Row> rows;
    std::optional<QString> tailNote;  // below the table: why no digest was computed
    std::optional<QString> identicalCount;
    QList<PathList> lists;
    std::optional<QString> truncatedNote;
  };
  struct Presentation {
    QString slotsLine;
    bool showsRecompute = false, recomputeEnabled = false, clearEnabled = false;
    Content content = Content::empty;
    QString placeholder;
    bool spinning = false;
    std::optional<Result> result;
  };
  // What the sheet shows for the store's state: the slot checks come before the working flag.
  static Presentation present(const QList<FileItem>& items, bool working,
                              const std::optional<Comparison>& result, const LocalizationManager& texts);
  Presentation presentation() const;
  // Both sides' rendered texts equal, under canonical equivalence.
  static bool sameText(const QString& a, const QString& b);
  // The kind of a pipe, socket or device as text; none for a file or folder.
  static std::optional<QString> kindText(ItemKind kind, const LocalizationManager& texts);

  sheet::SheetHeader* header() const { return header_; }
  QPushButton* recomputeButton() const { return recompute_; }
  QPushButton* clearButton() const { return clear_; }
  QPushButton* closeButton() const { return close_; }
  // The content shown now: the placeholder, the result's scroll area, or the empty page.
  QWidget* currentContent() const;
  QScrollArea* resultArea() const { return resultArea_; }
  // The result's path lists as drawn, in order.
  QList<sheet::SelectableLines*> pathLists() const { return lists_; }

 protected:
  void done(int result) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void sync();
  void buildResult(const Result& result);

  CompareStore& compare_;
  LocalizationManager& texts_;
  sheet::SheetHeader* header_;
  QPushButton* recompute_;
  QPushButton* clear_;
  QPushButton* close_;
  QStackedWidget* pages_;
  QWidget* placeholderPage_;
  BusyRing* spinner_;
  sheet::ToneLabel* placeholderText_;
  QScrollArea* resultArea_;
  QWidget* emptyPage_;
  QList<sheet::SelectableLines*> lists_;
  // Whether the result page shows the store's present result (a new one always follows a cleared one).
  bool showsResult_ = false;
};

}  // namespace navrillo
