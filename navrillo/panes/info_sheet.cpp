/*
 * Builds the sheet's widgets once in the constructor and afterwards only refills them:
 * fillHeader() sets the icon and titles, fillRows() replaces the fact rows with what rows()
 * returns. Showing the sheet starts the entry count on a pool thread; its result is queued to the
 * main thread, stored in childCount_, and the rows are built again with it. countToken_ ties each
 * count to the item it was started for, so setItem() makes older results void by raising it.
 * Colours are not set while filling: paintEvent() applies the current palette, which is why a
 * refill ends with a repaint.
 */
#include "panes/info_sheet.hpp"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QThreadPool>
#include <cmath>

#include "foundation/background.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/kit/plain_text.hpp"

namespace navrillo {

namespace {
// Besides spacing, these fix the room for the name: fillHeader() takes both pads, the icon and the
// gap off the sheet's width, so a change here also moves the line breaks.
constexpr int kHeaderPad = 16, kHeaderSpacing = 12, kIconSize = 48, kRowPadX = 16, kRowPadY = 6,
              kRowSpacing = 10, kFooterPad = 12;

// Shared by the name label and nameLines(): the breaks are measured in the font they are drawn in,
// so both have to change together.
QFont nameFont() {
  return kitFont(InfoSheet::kNameSize, QFont::DemiBold);
}

// Colours a label the way the palette says.
void tint(QLabel& label, const QColor& color) {
  // Runs from paintEvent(), and setting a palette asks for another repaint, so it is set only when
  // a colour really differs.
  QPalette qp = label.palette();
  qp.setColor(QPalette::WindowText, color);
  qp.setColor(QPalette::Text, color);
  if (qp != label.palette()) label.setPalette(qp);
}

// True for a null image or one whose pixels are all fully transparent. A single pixel with some
// opacity ends the scan, so an ordinary icon is settled early and only a blank one is read to the
// end.
bool isBlank(const QImage& image) {
  if (image.isNull()) return true;
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y)
    for (int x = 0; x < argb.width(); ++x)
      if (qAlpha(argb.pixel(x, y)) > 0) return false;
  return true;
}

// Qt lays a Latin text out from the left even in a right-to-left sheet: the edges are named
// outright for the sheet's direction.
Qt::Alignment leadingEdge(Qt::LayoutDirection d) {
  return (d == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
}
// The opposite edge, used for the label column: in a left-to-right sheet the labels end at its
// right side, next to the values that start there.
Qt::Alignment trailingEdge(Qt::LayoutDirection d) {
  return (d == Qt::RightToLeft ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignAbsolute;
}

// The object name is how paintEvent() finds the lines to colour; until that first paint the frame
// has no fill of its own.
QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  line->setObjectName(QStringLiteral("divider"));
  return line;
}
}  // namespace

InfoSheet::InfoSheet(const FileItem& item, LocalizationManager& texts, QWidget* parent)
    : QDialog(parent), item_(item), texts_(texts) {
  setFixedSize(kWidth, kHeight);
  // Set before the fills at the end of the constructor, because they read layoutDirection() to
  // choose the text edges.
  setLayoutDirection(texts.layoutDirection());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  header_ = new QWidget(this);
  header_->setAutoFillBackground(true);
  auto* headerRow = new QHBoxLayout(header_);
  headerRow->setContentsMargins(kHeaderPad, kHeaderPad, kHeaderPad, kHeaderPad);
  headerRow->setSpacing(kHeaderSpacing);
  icon_ = plainLabel(header_);
  icon_->setFixedSize(kIconSize, kIconSize);
  headerRow->addWidget(icon_, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  name_ = plainLabel(header_);
  name_->setFont(nameFont());
  kind_ = plainLabel(header_);
  kind_->setFont(kitFont(11));
  titles->addWidget(name_);
  titles->addWidget(kind_);
  titles->addStretch();
  headerRow->addLayout(titles, 1);
  column->addWidget(header_);
  column->addWidget(divider(this));

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* rows = new QWidget(scroll);
  rows->setAutoFillBackground(false);
  rowsBox_ = new QVBoxLayout(rows);
  rowsBox_->setContentsMargins(0, 4, 0, 4);
  rowsBox_->setSpacing(0);
  // Stays the last entry of the box: fillRows() inserts its rows by index in front of it, so they
  // keep to the top and the spare height gathers below.
  rowsBox_->addStretch();
  scroll->setWidget(rows);
  // The rows lie on the sheet's own background (setWidget turns the fill on).
  rows->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  column->addWidget(scroll, 1);
  column->addWidget(divider(this));

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(kFooterPad, kFooterPad, kFooterPad, kFooterPad);
  footer->addStretch();
  close_ = new QPushButton(texts.t(QStringLiteral("common.close")), this);
  close_->setDefault(true);
  close_->setFont(kitFont(11));
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  footer->addWidget(close_);
  column->addLayout(footer);

  // Both fills write into widgets made above, so they come last. No count starts here; that waits
  // for showEvent(), which leaves time for setCounter().
  fillHeader();
  fillRows();
}

InfoSheet::~InfoSheet() = default;

// Raising the token makes a running count stale: one started with token 0 finds 1 on its return
// and is dropped. Since that result will no longer clear counting_, it is cleared here, or
// startCount() would refuse to count the new item. A hidden sheet counts when it is next shown.
void InfoSheet::setItem(const FileItem& item) {
  item_ = item;
  childCount_.reset();
  ++countToken_;
  counting_ = false;
  fillHeader();
  fillRows();
  if (isVisible()) startCount();
}

// The first row depends on the item: a navigable folder gets its entry count once it is known and
// no such row before that, a file gets its size, and a directory that is not navigable gets
// neither. The other four rows follow in each case, so a sheet has four or five. Only the path can
// be selected for copying.
QList<InfoSheet::Row> InfoSheet::rows() const {
  QList<Row> out;
  auto row = [&](const char* key, const QString& value, bool selectable = false) {
    out.append({QLatin1String(key), texts_.t(QLatin1String(key)), value, selectable});
  };
  if (item_.isNavigable() && childCount_)
    row("info.contents", texts_.plural(QStringLiteral("info.contents.value"), *childCount_));
  else if (!item_.isDirectory)
    row("info.size", Formatters::bytes(item_.size));
  row("info.addedOn", Formatters::date(item_.addedOn, texts_.locale()));
  row("info.modified", Formatters::date(item_.modified, texts_.locale()));
  row("info.permissions", Formatters::permissions(item_.posixPermissions));
  row("info.path", FileSystemService::parentOf(item_.url), true);
  return out;
}

// Lets the text layout find where the first line breaks, then takes everything from the start of
// the second line and elides it as one piece. The loop therefore stops after two lines, and a name
// that fits in one returns a single entry.
QStringList InfoSheet::nameLines(const QString& name, double width) {
  const QFont font = nameFont();
  QTextLayout layout(name, font);
  layout.beginLayout();
  QStringList lines;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (lines.size() == 1) {
      // The second line takes the rest of the name, cut at its end when it does not fit.
      lines.append(QFontMetricsF(font).elidedText(name.mid(line.textStart()), Qt::ElideRight, width));
      break;
    }
    lines.append(name.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

// Touches no member of the sheet, since it runs on a pool thread while the sheet may change or go
// away.
qint64 InfoSheet::countEntries(const QString& path) {
  const auto listed = FileSystemService::contents(path, true);
  return listed ? listed->size() : 0;
}

// Does nothing for an item that cannot be entered, a count already known or one still running, so
// showing the sheet repeatedly does not count twice. The task gets its own copies of the path,
// token and counter and reads no member of the sheet off the main thread.
void InfoSheet::startCount() {
  if (!item_.isNavigable() || childCount_ || counting_) return;
  counting_ = true;
  const quint64 token = countToken_;
  QPointer<InfoSheet> self(this);
  // The result is posted to the application object rather than the sheet, which may be deleted by
  // then; the guarded pointer is looked into only once back on the main thread.
  workPool().start(guardedTask([self, token, path = item_.url, counter = counter_] {
    const qint64 count = counter(path);
    // Back on the main thread, and only for a sheet that still shows that item.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, token, count] {
          if (!self || self->countToken_ != token) return;
          self->counting_ = false;
          // Stored before the rows are rebuilt, as rows() reads it, and the signal goes out last
          // so that a listener finds the new row in place.
          self->childCount_ = count;
          self->fillRows();
          Q_EMIT self->childCountChanged(count);
        },
        Qt::QueuedConnection);
  }));
}

void InfoSheet::fillHeader() {
  const QImage image = IconCache::shared().icon(item_);
  // Without an icon theme the desktop's icon is blank: the kit's own symbol stands in (drawn with
  // the palette when the sheet paints).
  iconBlank_ = isBlank(image);
  // An invalid colour differs from the palette's, so the next paint draws the substitute symbol
  // again even if the palette is unchanged; the new item may need the other symbol.
  iconTone_ = QColor();
  icon_->setPixmap(iconBlank_
                       ? QPixmap()
                       : QPixmap::fromImage(image.scaled(kIconSize * 2, kIconSize * 2, Qt::KeepAspectRatio,
                                                         Qt::SmoothTransformation)));
  icon_->setScaledContents(true);
  // 380 - 2 * 16 - 48 - 12 = 288 pixels are left beside the icon.
  const double width = kWidth - 2 * kHeaderPad - kIconSize - kHeaderSpacing;
  name_->setText(nameLines(Formatters::shownName(item_.name), width).join(QLatin1Char('\n')));
  kind_->setText(item_.kindDescription(texts_));
  name_->setAlignment(leadingEdge(layoutDirection()) | Qt::AlignVCenter);
  kind_->setAlignment(leadingEdge(layoutDirection()) | Qt::AlignVCenter);
}

void InfoSheet::fillRows() {
  // Deleting a row's widget also deletes its two labels and takes it out of the box, so the label
  // lists are emptied before anything can read them.
  for (QWidget* w : rowWidgets_) delete w;
  rowWidgets_.clear();
  values_.clear();
  labels_.clear();
  const QList<Row> all = rows();
  for (qsizetype i = 0; i < all.size(); ++i) {
    auto* line = new QWidget;
    auto* box = new QHBoxLayout(line);
    box->setContentsMargins(kRowPadX, kRowPadY, kRowPadX, kRowPadY);
    box->setSpacing(kRowSpacing);
    auto* label = plainLabel(all[i].label, line);
    label->setFont(kitFont(11));
    label->setFixedWidth(int(kLabelWidth));
    label->setAlignment(trailingEdge(layoutDirection()) | Qt::AlignTop);
    auto* value = plainLabel(all[i].value, line);
    // The system font's digits are of one width already (Qt 6.4 has no way to ask for them).
    value->setFont(kitFont(11.5));
    value->setWordWrap(true);
    value->setAlignment(leadingEdge(layoutDirection()) | Qt::AlignTop);
    value->setTextInteractionFlags(
        all[i].selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard : Qt::NoTextInteraction);
    box->addWidget(label, 0, Qt::AlignTop);
    box->addWidget(value, 1);
    // The row was made without a parent; inserting it hands it to the scrolled widget, which then
    // owns it.
    rowsBox_->insertWidget(int(i), line);
    rowWidgets_.append(line);
    labels_.append(label);
    values_.append(value);
  }
  // The new labels carry no palette colours until paintEvent() has run.
  update();
}

void InfoSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  startCount();
}

void InfoSheet::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  p.fillRect(rect(), palette.windowBackground);
  // The labels and bands take the palette in force each time the sheet draws.
  QPalette band = header_->palette();
  band.setColor(QPalette::Window, palette.sidebarBackground);
  if (band != header_->palette()) header_->setPalette(band);
  // As with the labels, the comparison keeps a paint from setting off another one when nothing
  // changed.
  for (QFrame* line : findChildren<QFrame*>(QStringLiteral("divider"))) {
    QPalette qp = line->palette();
    qp.setColor(QPalette::Window, palette.separator);
    if (qp != line->palette()) {
      line->setPalette(qp);
      line->setAutoFillBackground(true);
    }
  }
  // Drawn once per item and again only when the secondary text colour changes, for instance with a
  // new theme.
  if (iconBlank_ && iconTone_ != palette.textSecondary) {
    iconTone_ = palette.textSecondary;
    QPixmap symbol(kIconSize * 2, kIconSize * 2);
    // The pixmap has 96 pixels a side, but with a ratio of 2 the painter works in 48 units, so the
    // symbol is laid out at label size and stays sharp on dense screens.
    symbol.setDevicePixelRatio(2);
    symbol.fill(Qt::transparent);
    QPainter sp(&symbol);
    sp.setRenderHint(QPainter::Antialiasing);
    paintSymbol(sp, item_.isDirectory ? QStringLiteral("folder") : QStringLiteral("doc"),
                QRectF(0, 0, kIconSize, kIconSize), kIconSize / 1.3, iconTone_);
    // The painter has to let go of the pixmap before the label takes its copy.
    sp.end();
    icon_->setPixmap(symbol);
  }
  QPalette button = close_->palette();
  button.setColor(QPalette::Button, palette.surfaceElevated);
  button.setColor(QPalette::ButtonText, palette.textPrimary);
  if (button != close_->palette()) close_->setPalette(button);
  tint(*name_, palette.textPrimary);
  tint(*kind_, palette.textSecondary);
  for (QLabel* l : labels_) tint(*l, palette.textTertiary);
  for (QLabel* v : values_) tint(*v, palette.textPrimary);
}

}  // namespace navrillo
