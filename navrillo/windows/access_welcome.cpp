/*
 * Shows the welcome and runs its access requests as a chain: grant() starts it, readNext() reads
 * one folder in the background and calls itself for the next, and finish() asks for the home
 * folder and ends it. Two flags, granting and granted, carry the state, and refresh() derives the
 * look of both buttons from them. Each step therefore changes the flags first and refreshes
 * afterwards.
 */
#include "windows/access_welcome.hpp"

#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "foundation/background.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "foundation/kit/sheet_controls.hpp"
#include "windows/app_logo_view.hpp"
#include "windows/feature_catalog.hpp"

namespace navrillo {

namespace {

// The column is 424 wide inside its padding; the list, the divider and the access text are 400 at
// most: the list on the leading side, the other two centred. Margins (not alignments) set those
// widths, so wrapped texts measure their lines at the width they really get.
constexpr int kColumnWidth = AccessWelcome::kWidth - 2 * 28, kCapped = 400;

// The column is 480 - 56 = 424 wide, which leaves 24 spare: 12 on each side when centred,
// otherwise all 24 on the right. changeEvent() corrects the uncentred case for right-to-left.
QVBoxLayout* welcomeCapped(QWidget* content, bool centred) {
  auto* box = new QVBoxLayout;
  const int spare = kColumnWidth - kCapped;
  box->setContentsMargins(centred ? spare / 2 : 0, 0, centred ? spare / 2 : spare, 0);
  box->addWidget(content);
  return box;
}

}  // namespace

AccessWelcome::AccessWelcome(BookmarkStore& bookmarks, LocalizationManager& texts,
                             std::function<void()> onDone, QWidget* parent)
    : QWidget(parent), bookmarks_(bookmarks), texts_(texts), onDone_(std::move(onDone)) {
  setFixedWidth(kWidth);
  QVBoxLayout* column = filledColumn(this, role(&Palette::windowBackground));
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(16);
  column->addWidget(new AppLogoView(64), 0, Qt::AlignHCenter);

  auto* heading = new QVBoxLayout;
  heading->setSpacing(5);
  title_ = new PanelLabel({}, kitFont(17, QFont::DemiBold), role(&Palette::textPrimary));
  tagline_ = new PanelLabel({}, kitFont(12), role(&Palette::textSecondary));
  for (PanelLabel* l : {title_, tagline_}) {
    l->setAlign(PanelLabel::Align::center);
    l->setWrap(PanelLabel::Wrap::lines);
    heading->addWidget(l);
  }
  column->addLayout(heading);

  features_ = new FeatureList(texts_, FeatureList::kWelcome);
  featureBox_ = welcomeCapped(features_, false);
  // The 4 above and below are written again in changeEvent(), so both places must change together.
  featureBox_->setContentsMargins(featureBox_->contentsMargins() + QMargins(0, 4, 0, 4));
  column->addLayout(featureBox_);
  column->addLayout(welcomeCapped(new PanelDivider, true));

  auto* access = new QVBoxLayout;
  access->setSpacing(8);
  body_ = new PanelLabel({}, kitFont(11), role(&Palette::textSecondary));
  body_->setWrap(PanelLabel::Wrap::lines);
  body_->setAlign(PanelLabel::Align::center);
  access->addLayout(welcomeCapped(body_, true));
  grant_ = new SheetButton({}, SheetButton::Style::prominent, SheetButton::Size::large, [this] { grant(); });
  grant_->setMinimumTitleWidth(180);
  access->addWidget(grant_, 0, Qt::AlignHCenter);
  column->addLayout(access);

  done_ = new SheetButton({}, SheetButton::Style::plain, SheetButton::Size::small, [this] {
    if (onDone_) onDone_();
  });
  column->addWidget(done_, 0, Qt::AlignHCenter);

  connect(&texts_, &LocalizationManager::languageChanged, this, [this] {
    features_->retranslate();
    refresh();
  });
  connect(&texts_, &LocalizationManager::directionPreferenceChanged, this, &AccessWelcome::refresh);
  refresh();
}

// refresh() sets the direction, and Qt sends this event when it really changes. In right-to-left
// the 24 spare points move to the left margin and the right one becomes 0.
void AccessWelcome::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::LayoutDirectionChange) return;
  // Margins are not mirrored: the spare width goes to the trailing side by hand.
  const int spare = kColumnWidth - kCapped;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  featureBox_->setContentsMargins(rtl ? spare : 0, 4, rtl ? 0 : spare, 4);
}

// Three states: idle offers granting with a quiet "later" button; granting shows the first button
// busy and disabled; granted shows a checkmark, still disabled, and makes the second button the
// prominent one.
void AccessWelcome::refresh() {
  setLayoutDirection(texts_.layoutDirection());
  title_->setText(texts_.t(QStringLiteral("welcome.title")));
  tagline_->setText(texts_.t(QStringLiteral("welcome.tagline")));
  body_->setText(texts_.t(QStringLiteral("welcome.access.body")));
  grant_->setText(
      texts_.t(granted_ ? QStringLiteral("welcome.access.done") : QStringLiteral("welcome.grant")));
  grant_->setBusy(granting_);
  grant_->setSymbol(granted_ ? QStringLiteral("checkmark") : QString());
  grant_->setEnabled(!granting_ && !granted_);
  if (granted_) {
    done_->setText(texts_.t(QStringLiteral("welcome.start")));
    done_->setStyle(SheetButton::Style::prominent);
    done_->setTitleSize(13);
  } else {
    done_->setText(texts_.t(QStringLiteral("welcome.later")));
    done_->setStyle(SheetButton::Style::plain);
    done_->setTitleSize(11.5);
    done_->setTitleColor(role(&Palette::textTertiary));
  }
  grant_->updateGeometry();
  done_->updateGeometry();
}

void AccessWelcome::grant() {
  // A second call would start a second chain of reads beside the first, and once granted there is
  // nothing left to run.
  if (granting_ || granted_) return;
  granting_ = true;
  refresh();
  readNext(0);
}

// The folder list is fetched again at each step and the index applies to the list as it is then.
// An empty list, or an index past the end, goes straight to finish().
void AccessWelcome::readNext(qsizetype index) {
  const QStringList folders = bookmarks_.userFolders();
  if (index >= folders.size()) {
    finish();
    return;
  }
  // One folder at a time, each read off the main thread; a refusal or a failure moves on.
  QPointer<AccessWelcome> self(this);
  detached([reader = reader_, folder = folders[index]] { return reader(folder); },
           [self, index](std::optional<qsizetype>) {
             if (self) self->readNext(index + 1);
           });
}

// The granting flag stays set during the home request, so grant() cannot start again meanwhile.
// Granted means that the round of requests is over; what the reads or the request yielded is not
// looked at.
void AccessWelcome::finish() {
  if (bookmarks_.isSandboxed() && !bookmarks_.hasHomeGrant()) bookmarks_.requestHomeAccess();
  granting_ = false;
  granted_ = true;
  refresh();
}

QSize AccessWelcome::sizeHint() const {
  return {kWidth, layout()->totalHeightForWidth(kWidth)};
}

}  // namespace navrillo
