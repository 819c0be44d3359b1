#pragma once
// The core's only view of the desktop: the framework implements it with Qt, tests with a recorder.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace util {

struct FileFilter {
  std::string name;                     // "SSH keys"
  std::vector<std::string> extensions;  // {"pem", "key"}; empty means every file
};

struct OpenDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  bool directory = false;
  bool multiple = false;
};

struct SaveDialogOptions {
  std::string title;
  std::string default_name;
  std::vector<FileFilter> filters;
};

// Picked paths, or nullopt when the user cancelled.
using DialogReply = std::function<void(std::optional<std::vector<std::string>>)>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends a named event ("term://data") with a JSON payload to the page. Safe from any thread.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Runs fn on the main (UI) thread without waiting for it.
  virtual void post_to_main(std::function<void()> fn) = 0;
  // Opens an address in the user's browser; only the schemes the configuration allows.
  virtual Result<void> open_url(std::string_view url) = 0;
  // Non-blocking file dialogs; the reply runs later, once.
  virtual void open_dialog(OpenDialogOptions options, DialogReply reply) = 0;
  virtual void save_dialog(SaveDialogOptions options, DialogReply reply) = 0;
};

}  // namespace util
