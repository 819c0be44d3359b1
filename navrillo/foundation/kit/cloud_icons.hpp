// Small vector icons of the cloud storage providers whose folders Navrillo lists. Each is one or two
// paths over the icon's frame, filled in the colour the caller gives (the mount browser uses the
// provider's tint). The provider enumeration lives here, at the lowest layer, so the icons and the
// cloud folder detection above share it.
#pragma once

#include <QPainterPath>
#include <QWidget>
#include <array>
#include <optional>

namespace navrillo {

enum class CloudProvider {
  iCloud,
  googleDrive,
  oneDrive,
  dropbox,
  box,
  pCloud,
  mega,
  protonDrive,
  yandex,
  other
};
inline constexpr std::array kCloudProviders{
    CloudProvider::iCloud, CloudProvider::googleDrive, CloudProvider::oneDrive, CloudProvider::dropbox,
    CloudProvider::box,    CloudProvider::pCloud,      CloudProvider::mega,     CloudProvider::protonDrive,
    CloudProvider::yandex, CloudProvider::other};
QString rawValue(CloudProvider provider);
std::optional<CloudProvider> makeCloudProvider(const QString& raw);
QColor tint(CloudProvider provider);

// The shapes, for a frame `r` (x and y scale separately); each path carries its own fill rule.
QPainterPath googleDriveShape(const QRectF& r);
QPainterPath dropboxShape(const QRectF& r);
QPainterPath cloudShape(const QRectF& r);
QPainterPath boxShape(const QRectF& r);
enum class BadgeLetter { m, y };
QPainterPath letterBadgeShape(const QRectF& r, BadgeLetter letter);
// The provider's whole drawing in a square frame (Proton Drive's cloud with its hole cut out).
QPainterPath providerIconPath(CloudProvider provider, const QRectF& r);

class CloudProviderIcon : public QWidget {
  Q_OBJECT
 public:
  // `color` is the fill; without one the icon is drawn in the palette's primary text colour.
  CloudProviderIcon(CloudProvider provider, double size, std::optional<QColor> color = {},
                    QWidget* parent = nullptr);
  CloudProvider provider() const { return provider_; }
  double iconSize() const { return size_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  CloudProvider provider_;
  double size_;
  std::optional<QColor> color_;
};

}  // namespace navrillo
