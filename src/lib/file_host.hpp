#pragma once
// The file operations' view of the running core: the signed-in user and its lock, user records,
// the access matrix and SSH targets under the store lock, credentials from the vault, the data
// directory and the SSH pin file. Also the services the native file bridge asks for, and the one
// SFTP connection cache of the application.
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "lib/app_state.hpp"
#include "native_files/bridge.hpp"
#include "sftp/host.hpp"
#include "sftp/sftp.hpp"
#include "util/runtime.hpp"

namespace lib {

class AppFileHost final : public sftp::FileHost {
 public:
  explicit AppFileHost(AppState& state) : state_(state) {}
  util::Task<sftp::SignedIn> lock_signed_in() override;
  util::Task<std::optional<std::string>> user_role(std::string user_id) override;
  util::Task<util::Result<>> authorize(std::string user_id, std::string command,
                                       std::string server_id) override;
  util::Task<util::Result<ssh::SshTarget>> ssh_target(std::string server_id) override;
  util::Result<std::filesystem::path> data_dir() override;
  std::filesystem::path pin_path() override;
  util::Task<util::Result<std::optional<nlohmann::json>>> team_file(std::string server_id, sftp::TeamRead op,
                                                                    std::string path) override;
  util::Task<util::Result<std::optional<sftp::TeamDownload>>> team_download(std::string server_id,
                                                                            std::string path) override;

 private:
  AppState& state_;
};

// What the file commands and the native file bridge share. Owned by the application state.
struct FileServices {
  explicit FileServices(AppState& state);
  ~FileServices();
  FileServices(const FileServices&) = delete;
  FileServices& operator=(const FileServices&) = delete;

  AppFileHost host;
  sftp::ConnCache cache;
  // Native bridge requests arrive on the main thread; they run as tasks on this small pool.
  util::Runtime bridge_runtime{2};
  std::shared_ptr<native_files::Services> bridge;

  // Uploads and downloads the page started under a transfer id, with their cancel switches and
  // the user who started each: only that user can stop one.
  struct RunningTransfer {
    std::string user_id;
    std::shared_ptr<sftp::TransferCancel> cancel;
  };
  std::mutex transfers_lock;
  std::unordered_map<std::string, RunningTransfer> transfers;
};

}  // namespace lib
