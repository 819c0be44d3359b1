/*
 * Holds the fixed feature list and builds one row of widgets for each entry. The constructor
 * creates the labels blank and retranslate fills them from the texts, so it can run again after a
 * language change without rebuilding the rows. Labels and catalogue are matched by index alone.
 */
#include "windows/feature_catalog.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "foundation/kit/panel_widgets.hpp"

namespace navrillo {

const QList<FeatureCatalog::Feature>& FeatureCatalog::all() {
  static const QList<Feature> features{
      {QStringLiteral("panes"), QStringLiteral("rectangle.split.2x1")},
      {QStringLiteral("system"), QStringLiteral("gauge.with.needle")},
      {QStringLiteral("cloud"), QStringLiteral("cloud")},
      {QStringLiteral("backup"), QStringLiteral("calendar.badge.clock")},
      {QStringLiteral("notes"), QStringLiteral("note.text")},
  };
  return features;
}

FeatureList::FeatureList(LocalizationManager& texts, Metrics m, QWidget* parent)
    : QWidget(parent), texts_(texts) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(int(m.rowSpacing));
  for (const FeatureCatalog::Feature& f : FeatureCatalog::all()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(int(m.rowSpacing));
    // The box height follows the symbol size, with the fraction dropped: 12 gives 16.8, so 16, and
    // 11 gives 15.4, so 15.
    auto* symbol = new SymbolView(f.symbol, m.symbolSize, role(&Palette::accent),
                                  QSize(int(m.symbolBox), int(m.symbolSize * 1.4)));
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    auto* title = new PanelLabel({}, kitFont(m.titleSize, QFont::Medium), role(&Palette::textPrimary));
    auto* body = new PanelLabel({}, kitFont(m.bodySize), role(&Palette::textTertiary));
    body->setWrap(PanelLabel::Wrap::lines);
    text->addWidget(title);
    text->addWidget(body);
    row->addLayout(text, 1);
    // The symbol and labels were made without a parent; joining the widget's own layout makes them
    // its children, which it then deletes.
    column->addLayout(row);
    titles_.append(title);
    bodies_.append(body);
  }
  retranslate();
}

void FeatureList::retranslate() {
  const auto& all = FeatureCatalog::all();
  // titles_ and bodies_ were filled in catalogue order, so index 0 gets "feature.panes.title" and
  // "feature.panes.body".
  for (qsizetype i = 0; i < all.size(); ++i) {
    titles_[i]->setText(texts_.t(all[i].titleKey()));
    bodies_[i]->setText(texts_.t(all[i].bodyKey()));
  }
}

QStringList FeatureList::titles() const {
  QStringList out;
  for (const PanelLabel* l : titles_) out.append(l->text());
  return out;
}

QStringList FeatureList::bodies() const {
  QStringList out;
  for (const PanelLabel* l : bodies_) out.append(l->text());
  return out;
}

}  // namespace navrillo
