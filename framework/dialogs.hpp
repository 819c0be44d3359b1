#pragma once
// Native open and save dialogs, always non-blocking (QFileDialog::open), so a call from the page
// never runs a nested event loop. Picked paths are granted once in platform::PickedPaths.
#include <QWidget>

#include "util/app_handle.hpp"

namespace framework {

void open_file_dialog(QWidget* parent, util::OpenDialogOptions options, util::DialogReply reply);
void save_file_dialog(QWidget* parent, util::SaveDialogOptions options, util::DialogReply reply);

// "SSH keys (*.pem *.key)"; an empty extension list means every file.
QStringList name_filters(const std::vector<util::FileFilter>& filters);

}  // namespace framework
