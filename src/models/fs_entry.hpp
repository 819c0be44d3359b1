#pragma once
// One row of every file listing: remote, local, the file bridge and the team route share it.
#include <cstdint>
#include <string>

#include "util/records.hpp"

namespace models {

struct FsEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  bool is_symlink = false;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  bool operator==(const FsEntry&) const = default;
};

}  // namespace models

template <>
struct rec::Describe<models::FsEntry> {
  static constexpr std::string_view name = "FsEntry";
  static constexpr auto fields = rec::fields(
      rec::field("name", &models::FsEntry::name), rec::field("path", &models::FsEntry::path),
      rec::field("isDir", &models::FsEntry::is_dir), rec::field("isSymlink", &models::FsEntry::is_symlink),
      rec::field("size", &models::FsEntry::size), rec::field("modified", &models::FsEntry::modified));
};
