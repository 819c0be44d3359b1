#pragma once
// The file operations that both the page's commands and the native file bridge run: "sftp_*" on a
// managed server and "local_*" on this computer. One row per operation: its name, its argument
// keys in the order the operation takes them, and the call. Each caller reads the arguments by its
// own rules (the page's commands with the wrapper sentences, the bridge with its size and NUL
// limits) and hands the values over in key order; the access checks stay with each caller.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sftp/host.hpp"
#include "sftp/sftp.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace native_files {

enum class ArgKind {
  Text,          // required text
  Flag,          // "isDir": required for the page, false when absent for the bridge
  OptionalFlag,  // "replaceExisting": false when absent
};

struct ArgKey {
  std::string_view key;
  ArgKind kind;
};

// The values read for one call, one per key of the row, in key order.
class FileArgs {
 public:
  void push(std::string text) { values_.emplace_back(std::move(text)); }
  void push(bool flag) { values_.emplace_back(flag); }
  const std::string& text(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
  bool flag(std::size_t i) const { return std::get<bool>(values_.at(i)); }

 private:
  std::vector<std::variant<std::string, bool>> values_;
};

// What one call runs against; per-request state (a cancel switch, say) joins it here.
struct FileContext {
  sftp::FileHost& files;
  sftp::ConnCache& cache;
  // Raised to stop a running upload or download, which then removes its temporary file.
  std::shared_ptr<const sftp::TransferCancel> cancel = nullptr;
  // The folder the user chose for a download: the file is committed only beneath it.
  std::optional<std::string> local_folder = std::nullopt;
  // Told how far a running upload or download is.
  sftp::TransferProgress progress = nullptr;
};

struct FileOperation {
  std::string_view name;
  std::vector<ArgKey> keys;
  // The answer: the operation's value as JSON, null when it has none.
  std::function<util::Task<util::Result<nlohmann::json>>(FileContext, FileArgs)> call;
  // The optional keys a page's call may add, which fill the FileContext. A transfer ("upload" or
  // "download", as its progress events name it; empty for every other row) may be named by a
  // "transferId" that follows its progress and that sftp_cancel stops.
  std::string_view transfer = {};
  // The call may give a "localFolder" that its local destination must stay beneath.
  bool local_folder = false;
};

std::span<const FileOperation> file_operations();
const FileOperation* find_file_operation(std::string_view name);

}  // namespace native_files
