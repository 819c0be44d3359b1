// The rows of the network panel's two lists: the connections (direction icon and process, local
// and remote address, state, protocol, in fixed columns) and the reverse-resolved host names (name
// over its addresses, processes, count, time of day). Each is a geometry function, a painter, a
// delegate and a list model; the connection model applies a new sample as removed and inserted
// ranges matched by the connection's identity, so the view keeps its scroll position and hover.
#pragma once

#include <QAbstractListModel>
#include <QLocale>
#include <QStyledItemDelegate>

#include "foundation/keyed_list_model.hpp"
#include "foundation/theme.hpp"
#include "monitor/connections.hpp"
#include "monitor/dns_observer.hpp"

namespace navrillo {

// A monospaced system font at `size` points.
QFont monoFont(double size, QFont::Weight weight = QFont::Normal);

struct ConnectionRow {
  static constexpr double kProcess = 140, kLocal = 150, kRemote = 160, kState = 90, kPadX = 12, kPadY = 2.5,
                          kIconGap = 5, kIcon = 10;
  struct Geometry {
    QRectF icon, process, local, remote, state, proto;
  };
  static double height();
  static Geometry geometry(const QRectF& rect, const NetworkConnection& c, bool rtl);
  // What the columns show: the remote end or "—", the state or else the protocol.
  static QString remoteText(const NetworkConnection& c);
  static QString stateText(const NetworkConnection& c);
  static QString symbol(NetworkConnection::Direction d);
  static QColor color(NetworkConnection::Direction d, const Palette& palette);
  static void paint(QPainter& p, const QRectF& rect, const NetworkConnection& c, const Palette& palette,
                    bool hovering, bool rtl);
};

class ConnectionListModel : public KeyedListModel<NetworkConnection, QString> {
 public:
  static constexpr int ConnectionRole = Qt::UserRole + 41;
  using KeyedListModel::KeyedListModel;
  QVariant data(const QModelIndex& index, int role) const override;

 protected:
  QString keyOf(const NetworkConnection& row) const override { return row.id(); }
};

struct DNSRow {
  static constexpr double kProcess = 150, kCount = 48, kTime = 64, kPadX = 12, kPadY = 4;
  struct Geometry {
    QRectF host, addresses, processes, count, time;
  };
  static double height();
  static Geometry geometry(const QRectF& rect, bool rtl);
  // The addresses in plain text order, joined with ", ".
  static QString addressText(const DNSEntry& e);
  static void paint(QPainter& p, const QRectF& rect, const DNSEntry& e, const QLocale& locale,
                    const Palette& palette, bool hovering, bool rtl);
};

class DNSListModel : public KeyedListModel<DNSEntry, QString> {
 public:
  static constexpr int EntryRole = Qt::UserRole + 42;
  using KeyedListModel::KeyedListModel;
  QVariant data(const QModelIndex& index, int role) const override;

 protected:
  QString keyOf(const DNSEntry& row) const override { return row.host; }
};

// Paints the rows of either list, by the model's role.
class NetworkRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  NetworkRowDelegate(bool dns, QLocale locale, QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  bool dns_;
  QLocale locale_;
};

}  // namespace navrillo

Q_DECLARE_METATYPE(navrillo::NetworkConnection)
Q_DECLARE_METATYPE(navrillo::DNSEntry)
