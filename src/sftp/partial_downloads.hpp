#pragma once
// The temporary files downloads write before they commit (".bv-download-<uuid>.part" beside the
// destination). A download removes its own file on every road but the commit; these cover what
// that cannot: a core stopped mid-transfer removes the files of downloads still running, and the
// folders downloads wrote into are kept in a list in the data folder, so that the next start
// removes what a killed process left there.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace sftp {

// Whether `name` is exactly a download's temporary name: ".bv-download-", a UUID, ".part".
bool is_partial_download_name(std::string_view name);

// A running download's temporary file, registered for the teardown while it lives. Its
// destructor removes the file unless disarm() was called (the file was committed or renamed).
class PartialDownload {
 public:
  // `dir` is the open destination folder (duplicated: the caller may close its own); `owner` is
  // the data folder of the core the download runs in.
  PartialDownload(int dir, std::string name, std::filesystem::path owner);
  ~PartialDownload();
  PartialDownload(const PartialDownload&) = delete;
  PartialDownload& operator=(const PartialDownload&) = delete;
  void disarm();

 private:
  std::uint64_t id_;
};

// Removes the files of every download still registered by the core of `owner` (its teardown) and
// returns how many it removed. A download that goes on afterwards writes into a file that no
// longer has a name, and its commit fails.
std::size_t remove_running_partial_downloads(const std::filesystem::path& owner);

// Adds `folder` to the list of download folders kept in `data_dir` ("download-folders.list").
util::Result<void> note_download_folder(const std::filesystem::path& data_dir, const std::filesystem::path& folder);

// At start: in every folder of the list, removes the temporary download files last changed
// before `started`, then empties the list. Folders that are gone or unreadable are skipped.
// Returns how many files were removed.
std::size_t sweep_partial_downloads(const std::filesystem::path& data_dir,
                                    std::chrono::system_clock::time_point started);

}  // namespace sftp
