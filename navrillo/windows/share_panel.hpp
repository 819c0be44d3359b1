// The sheet of the local share server: whether it serves and where, what is shared under which
// link and how often it was downloaded. From it the user starts and stops the server, copies an
// item's link, removes an item and closes the sheet (which leaves the server as it is). It never
// adds items and never touches the shared files. It always says that sharing is read-only and that
// anyone with a link can fetch over plain HTTP.
#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "foundation/localization.hpp"
#include "tools/share_server.hpp"

class QVBoxLayout;
class QScrollArea;
class QStackedWidget;

namespace navrillo {

class PanelLabel;
class SheetButton;
class ShareRow;

class SharePanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize kSize{560, 460};

  SharePanel(LocalShareServer& share, LocalizationManager& texts, QWidget* parent = nullptr);
  ~SharePanel() override;

  // What a row shows, for the tests.
  struct RowState {
    QString id, name;
    QString detail;  // the link, or the folder that holds the item
    bool isLink = false;
    std::optional<QString> downloads;
    std::optional<QString> copyTitle;  // none without a link
  };
  QList<RowState> rows() const;
  QString stateText() const;
  std::optional<QString> errorText() const;
  QStringList notices() const;
  std::optional<QString> footerAddress() const;
  QString footerCount() const;
  bool showsEmptyState() const;
  const std::optional<QString>& copied() const { return copied_; }

  SheetButton* startStopButton() const { return startStop_; }
  SheetButton* closeButton() const { return close_; }
  SheetButton* copyButton(const QString& id) const;
  SheetButton* removeButton(const QString& id) const;
  QSize sizeHint() const override { return kSize; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  friend class ShareRow;
  void refresh();
  void copyLink(const SharedItem& item);

  LocalShareServer& share_;
  LocalizationManager& texts_;
  std::optional<QString> copied_;

  PanelLabel* title_;
  PanelLabel* state_;
  SheetButton* startStop_;
  SheetButton* close_;
  PanelLabel* error_;
  PanelLabel* readOnly_;
  PanelLabel* disclosure_;
  PanelLabel* hint_;
  QStackedWidget* listStack_;
  PanelLabel* empty_;
  QScrollArea* scroll_;
  QVBoxLayout* rowsLayout_;
  QHash<QString, ShareRow*> rows_;
  PanelLabel* address_;
  PanelLabel* count_;
};

}  // namespace navrillo
