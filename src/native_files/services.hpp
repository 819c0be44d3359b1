#pragma once
// What the native file bridge reaches of the application: the file host and connection cache of
// the page's file commands, the executor its requests run on, and the access rules.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "sftp/host.hpp"
#include "sftp/sftp.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace native_files {

struct Services {
  sftp::FileHost& files;
  sftp::ConnCache& cache;
  util::Executor executor;
  // Under the store and registry locks: fails with the store's blocked message when it has one,
  // "Account no longer exists." without a user record, else the access matrix's answer for `rule`.
  std::function<util::Task<util::Result<>>(std::string user_id, std::string rule, nlohmann::json args)>
      check_access;
  // True for every role other than "admin"; "Account no longer exists." without a record.
  std::function<util::Task<util::Result<bool>>(std::string user_id)> is_member;
};

}  // namespace native_files
