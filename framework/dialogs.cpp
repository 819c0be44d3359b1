#include "dialogs.hpp"

#include <QDir>
#include <QFileDialog>
#include <memory>

#include "platform/picked_paths.hpp"

namespace framework {
namespace {

void finish(QFileDialog* dialog, util::DialogReply reply) {
  // The reply runs exactly once: on finished, or with "cancelled" if the dialog is destroyed
  // without finishing (the window closing under it).
  auto once = std::make_shared<util::DialogReply>(std::move(reply));
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, once](int result) {
    if (!*once) return;
    auto r = std::move(*once);
    *once = nullptr;
    if (result != QDialog::Accepted) {
      r(std::nullopt);
      return;
    }
    std::vector<std::string> paths;
    for (const QString& f : dialog->selectedFiles()) paths.push_back(f.toStdString());
    if (paths.empty()) {
      r(std::nullopt);
      return;
    }
    platform::PickedPaths::shared().grant(paths);
    r(std::move(paths));
  });
  QObject::connect(dialog, &QObject::destroyed, [once] {
    if (!*once) return;
    auto r = std::move(*once);
    *once = nullptr;
    r(std::nullopt);
  });
  // Keys live in hidden folders (~/.ssh): the dialogs list hidden entries too.
  dialog->setFilter(dialog->filter() | QDir::Hidden);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

// Without a folder of its own a dialog opens in the process's working folder, which is the
// program's folder when started from a desktop menu: start in the user's folders instead.
QString start_folder(const std::string& place) {
  const QDir home = QDir::home();
  if (place == "ssh" && home.exists(QStringLiteral(".ssh"))) return home.filePath(QStringLiteral(".ssh"));
  return home.path();
}

}  // namespace

QStringList name_filters(const std::vector<util::FileFilter>& filters) {
  QStringList out;
  for (const auto& f : filters) {
    QStringList globs;
    for (const auto& e : f.extensions) globs << QStringLiteral("*.") + QString::fromStdString(e);
    if (globs.isEmpty()) globs << QStringLiteral("*");
    out << QString::fromStdString(f.name) + QStringLiteral(" (") + globs.join(' ') + QStringLiteral(")");
  }
  return out;
}

void open_file_dialog(QWidget* parent, util::OpenDialogOptions options, util::DialogReply reply) {
  auto* d = new QFileDialog(parent, QString::fromStdString(options.title));
  d->setAcceptMode(QFileDialog::AcceptOpen);
  if (options.directory) {
    d->setFileMode(QFileDialog::Directory);
    d->setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    d->setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  if (!options.filters.empty()) d->setNameFilters(name_filters(options.filters));
  d->setDirectory(start_folder(options.start));
  finish(d, std::move(reply));
}

void save_file_dialog(QWidget* parent, util::SaveDialogOptions options, util::DialogReply reply) {
  auto* d = new QFileDialog(parent, QString::fromStdString(options.title));
  d->setAcceptMode(QFileDialog::AcceptSave);
  d->setFileMode(QFileDialog::AnyFile);
  if (!options.filters.empty()) d->setNameFilters(name_filters(options.filters));
  d->setDirectory(start_folder({}));
  if (!options.default_name.empty()) d->selectFile(QString::fromStdString(options.default_name));
  finish(d, std::move(reply));
}

}  // namespace framework
