#pragma once
// The core's only view of the desktop: the framework implements it with Qt, tests with a recorder.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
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
  // Where the dialog opens: "ssh" for the user's SSH folder (~/.ssh when it exists), anything
  // else for the home folder.
  std::string start;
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

  // A screen event with raw pixels (red, green, blue, 255 for each pixel, rows top to bottom) beside
  // its payload, or no pixels. A handle with a binary path to the page sends the event there, in
  // order with the other events it took this way, and answers true; without one (the default) it
  // answers false and the caller sends the event through emit(), the pixels in base64.
  virtual bool emit_binary(std::string_view /*event*/, const nlohmann::json& /*payload*/,
                           std::span<const std::uint8_t> /*pixels*/) {
    return false;
  }
  // The same with the pixels handed over rather than lent: `owner` keeps them alive, and a handle
  // that writes them out later holds it until then instead of copying a whole picture per call.
  // By default the pixels are lent to emit_binary.
  virtual bool emit_binary_owned(std::string_view event, const nlohmann::json& payload,
                                 std::shared_ptr<const void> /*owner*/,
                                 std::span<const std::uint8_t> pixels) {
    return emit_binary(event, payload, pixels);
  }
  // Bytes taken by emit_binary that have not yet left for the page. A screen holds its next update
  // request back while this is large, so a page that draws slower than the server paints is not
  // buried under pictures it will never show in time.
  virtual std::size_t binary_backlog() const { return 0; }
  // Bytes of events taken by emit() that this process still holds for the page. A peer that sends
  // faster than the page takes its events would otherwise pile its output up here without end.
  virtual std::size_t event_backlog() const { return 0; }
  // The application window the native view is placed in, as an opaque handle the core only passes
  // on (to the native module's attach calls, which check it on the main thread); none by default.
  virtual void* native_window() const { return nullptr; }
};

}  // namespace util
