// The lower part of the advanced search sheet: a summary line (searching, or the number of hits and
// a note when the list stopped at the cap) over the engine's hits, one row each (icon, name, where
// it was found, size and date), or "No results". The list shows what the engine publishes and
// nothing else: it never searches, sorts or filters. A double click asks to show a hit, a right
// click to inspect it; rows have no selection of their own.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>

#include "foundation/localization.hpp"
#include "tools/search.hpp"

class QStackedWidget;

namespace navrillo {

class PaneIcons;

namespace sheet {
class ToneLabel;
}

// The engine's hits as list rows. A new search empties the list before its hits arrive all at
// once, so rows are removed and inserted rather than reset, and views keep their place.
class SearchHitModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  void setHits(const QList<SearchHit>& hits);
  const QList<SearchHit>& hits() const { return hits_; }
  const SearchHit& hit(int row) const { return hits_[row]; }

 private:
  QList<SearchHit> hits_;
};

class SearchResults : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kRowHeight = 40, kSizeWidth = 72, kDateWidth = 140, kIconSize = 16;

  SearchResults(SearchEngine& search, LocalizationManager& texts, PaneIcons* icons,
                QWidget* parent = nullptr);

  // Where a row's parts lie in a row rectangle `row`, mirrored for right to left.
  struct RowGeometry {
    QRectF icon, name, location, size, date;
  };
  static RowGeometry rowLayout(const QRectF& row, bool rtl);
  static QString sizeText(const SearchHit& hit);
  static QString dateText(const SearchHit& hit, const QLocale& locale);

  QString summaryText() const;
  // The truncation note, when the walk stopped at the cap.
  std::optional<QString> truncationText() const;
  // The list is shown (else the empty state): while hits exist or a search runs.
  bool showsList() const;

  std::function<void(const SearchHit&)> onReveal;
  std::function<void(const SearchHit&)> onInspect;

  QListView* list() const { return list_; }
  SearchHitModel* model() const { return model_; }
  sheet::ToneLabel* summaryLabel() const { return summary_; }
  sheet::ToneLabel* truncationLabel() const { return truncation_; }
  sheet::ToneLabel* emptyLabel() const { return empty_; }
  // The visible row of `row` in list coordinates.
  QRect rowRect(int row) const { return list_->visualRect(model_->index(row)); }

  void sync();

 private:
  SearchEngine& search_;
  LocalizationManager& texts_;
  SearchHitModel* model_;
  QListView* list_;
  QStackedWidget* pages_;
  sheet::ToneLabel* summary_;
  sheet::ToneLabel* truncation_;
  sheet::ToneLabel* empty_;
};

}  // namespace navrillo
