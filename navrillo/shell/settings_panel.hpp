// The settings panel of the module: general browsing options, the list columns, the monitoring
// options and the layout (its direction, the sidebar's place). The language, theme, accent and
// surfaces are the page's, which the module follows when embedded, so they are not offered here.
// Every control is bound to a property of the object that owns it, which stores each change at
// once, so the panel has no save or cancel step and holds no state of its own.
#pragma once

#include <QHash>
#include <QWidget>
#include <functional>

class QComboBox;
class QScrollArea;
class QSlider;
class QVBoxLayout;

namespace navrillo {

class AppState;
class GlassToggle;
class LocalizationManager;
class MetricsEngine;
enum class FileColumn;
namespace detail {
class TextRow;
}

class NVLSettingsPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize kSize{340, 460};
  NVLSettingsPanel(LocalizationManager& texts, AppState& app, MetricsEngine& metrics,
                   QWidget* parent = nullptr);

  // The controls, by the text key of their label (a combo box by its section's key).
  GlassToggle* toggle(const QString& key) const;
  QComboBox* picker(const QString& key) const;
  QSlider* intervalSlider() const { return slider_; }
  QString intervalText() const;
  // The section titles in display order, as shown.
  QStringList sectionTitles() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void build();
  // The panel's links to the state and the texts, made once.
  void bind(QScrollArea* scroll);
  void sync();
  QString effectiveDirection() const;
  QWidget* section(QVBoxLayout* into, const QString& titleKey);
  GlassToggle* addToggle(QVBoxLayout* into, const QString& key, bool on, std::function<void(bool)> set);
  QComboBox* addPicker(QVBoxLayout* into, const QString& key,
                       const QList<std::pair<QString, QString>>& entries, const QString& current,
                       std::function<void(const QString&)> set);
  void addHelp(QVBoxLayout* into, const QString& key);

  LocalizationManager& texts_;
  AppState& app_;
  MetricsEngine& metrics_;
  QWidget* body_ = nullptr;
  QHash<QString, GlassToggle*> toggles_;
  QHash<QString, QComboBox*> pickers_;
  QStringList sections_;
  QSlider* slider_ = nullptr;
  detail::TextRow* intervalValue_ = nullptr;
  bool syncing_ = false;
};

}  // namespace navrillo
