#pragma once
// The framework's own operations the page may call ("framework:dialog_open",
// "framework:dialog_save", "framework:open_url", "framework:restart"), run on the main thread.
#include <QPointer>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/session.hpp"
#include "util/records.hpp"

namespace framework {

// The event loop's return value that asks for the core to be started again in the same window
// (after a backup import replaced the data every part of the core was started from).
inline constexpr int kRestartCoreExit = 75;

struct FilterArgs {
  std::string name;
  std::vector<std::string> extensions;
};
struct OpenDialogArgs {
  std::string title;
  std::vector<FilterArgs> filters;
  bool directory = false;
  bool multiple = false;
  std::string start;
};
struct SaveDialogArgs {
  std::string title;
  std::string default_name;
  std::vector<FilterArgs> filters;
};
struct OpenUrlArgs {
  std::string url;
};

// Runs one operation for the window `parent`; the reply comes on the main thread.
void run_operation(QPointer<QWidget> parent, const std::string& operation, nlohmann::json args,
                   bridge::OperationReply reply);

}  // namespace framework

template <>
struct rec::Describe<framework::FilterArgs> {
  static constexpr std::string_view name = "FileFilter";
  static constexpr auto fields = rec::fields(rec::field("name", &framework::FilterArgs::name, rec::defaulted),
                                             rec::field("extensions", &framework::FilterArgs::extensions, rec::defaulted));
};
template <>
struct rec::Describe<framework::OpenDialogArgs> {
  static constexpr std::string_view name = "OpenDialogOptions";
  static constexpr auto fields = rec::fields(rec::field("title", &framework::OpenDialogArgs::title, rec::defaulted),
                                             rec::field("filters", &framework::OpenDialogArgs::filters, rec::defaulted),
                                             rec::field("directory", &framework::OpenDialogArgs::directory, rec::defaulted),
                                             rec::field("multiple", &framework::OpenDialogArgs::multiple, rec::defaulted),
                                             rec::field("start", &framework::OpenDialogArgs::start, rec::defaulted));
};
template <>
struct rec::Describe<framework::SaveDialogArgs> {
  static constexpr std::string_view name = "SaveDialogOptions";
  static constexpr auto fields = rec::fields(
      rec::field("title", &framework::SaveDialogArgs::title, rec::defaulted),
      rec::field("defaultName", &framework::SaveDialogArgs::default_name, rec::defaulted),
      rec::field("filters", &framework::SaveDialogArgs::filters, rec::defaulted));
};
template <>
struct rec::Describe<framework::OpenUrlArgs> {
  static constexpr std::string_view name = "OpenUrlArgs";
  static constexpr auto fields = rec::fields(rec::field("url", &framework::OpenUrlArgs::url));
};
