#pragma once
// Serves the embedded assets to the web view under brevane://app/.
#include <QWebEngineUrlSchemeHandler>

#include "assets/assets.hpp"

namespace framework {

inline constexpr const char* kScheme = "brevane";
inline constexpr const char* kHost = "app";

// Registers the scheme with the web engine; must run before the QApplication exists.
void register_app_scheme();

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  explicit AssetSchemeHandler(const assets::Table& table, QObject* parent = nullptr)
      : QWebEngineUrlSchemeHandler(parent), table_(table) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const assets::Table& table_;
};

}  // namespace framework
