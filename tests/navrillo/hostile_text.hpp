#pragma once
// Text from outside that a careless view would read as markup: a tag that loads a file, a tag that
// only formats, an entity and a very long name. A view shows each as exactly its characters and
// opens no file it names; `OpenWatch` tells whether anything opened the watched file.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QWidget>

#include "foundation/kit/plain_text.hpp"

namespace navrillo::test {

class OpenWatch {
 public:
  OpenWatch() : path_(dir_.filePath(QStringLiteral("watched.png"))) {
    QFile f(path_);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, QFile::encodeName(path_).constData(), IN_OPEN | IN_ACCESS), 0);
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  const QString& path() const { return path_; }
  // True once anything opened or read the file since the last call.
  bool opened() const {
    char buf[4096];
    bool any = false;
    while (::read(fd_, buf, sizeof buf) > 0) any = true;
    return any;
  }

 private:
  QTemporaryDir dir_;
  QString path_;
  int fd_ = -1;
};

inline QStringList hostileTexts(const QString& watched) {
  return {QStringLiteral("<img src=") + watched + QStringLiteral(">"), QStringLiteral("<b>x</b>"),
          QStringLiteral("&amp;"), QStringLiteral("<i>") + QString(64 * 1024, QLatin1Char('n'))};
}

// What a label or tooltip with `text` in `format` puts on screen (a document that loads nothing
// reads the markup, when the text is taken as markup).
inline QString shownText(const QString& text, Qt::TextFormat format = Qt::AutoText) {
  if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text))) return text;
  QTextDocument doc;
  // One blank pixel for any picture (an empty value would have Qt open the named file itself).
  doc.setResourceProvider([](const QUrl&) { return QVariant(QImage(1, 1, QImage::Format_ARGB32)); });
  doc.setHtml(text);
  return doc.toPlainText();
}

// Every label under `root` shows its text verbatim, and every tooltip that shows `text` shows
// exactly it (beside texts of its own, as in "/srv/x" + text). Returns how many places show `text`.
inline int expectShownAsItself(const QWidget& root, const QString& text) {
  int places = 0;
  QList<const QWidget*> widgets{&root};
  for (const QWidget* w : root.findChildren<QWidget*>()) widgets.append(w);
  for (const QWidget* w : widgets) {
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
      // Its text verbatim, or markup that only escapes what it shows.
      const QString shown = shownText(label->text(), label->textFormat());
      EXPECT_TRUE(shown == label->text() || label->text() == plainTip(shown))
          << w->metaObject()->className() << " reads " << label->text().left(80).toStdString()
          << " as markup";
      if (shown.contains(text)) ++places;
    }
    const QString tip = w->toolTip();
    if (tip.isEmpty()) continue;
    const QString shown = shownText(tip);
    if (!tip.contains(text) && !shown.contains(text)) continue;
    ++places;
    EXPECT_TRUE(shown.contains(text))
        << "the tooltip of " << w->metaObject()->className() << " shows " << shown.left(80).toStdString();
  }
  return places;
}

inline void expectTipShowsItself(const QAbstractItemModel& model, const QModelIndex& index,
                                 const QString& text) {
  const QString tip = model.data(index, Qt::ToolTipRole).toString();
  EXPECT_EQ(shownText(tip), text) << tip.left(80).toStdString();
}

}  // namespace navrillo::test
