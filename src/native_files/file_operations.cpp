// The rows of the file operations table: each reads its values in key order and calls the SFTP or
// local-file body, giving its value as JSON.
#include "native_files/file_operations.hpp"

#include <algorithm>
#include <type_traits>

#include "util/records.hpp"

namespace native_files {
namespace {

using util::Result;
using util::Task;
using Json = nlohmann::json;

// An error passes through unchanged, and a void result becomes JSON null. The test has to be if
// constexpr, because rec::to_value(*r) would not compile for void.
template <class T>
Result<Json> to_json(Result<T> r) {
  if (!r) return util::fail(std::move(r).error());
  if constexpr (std::is_void_v<T>)
    return Json(nullptr);
  else
    return rec::to_value(*r);
}

// ArgKey keeps only a string_view, so each key must be text that outlives the table, such as these
// literals.
constexpr ArgKey kServer{"serverId", ArgKind::Text};
constexpr ArgKey kPath{"path", ArgKind::Text};
constexpr ArgKey kFrom{"from", ArgKind::Text};
constexpr ArgKey kTo{"to", ArgKind::Text};
constexpr ArgKey kLocalPath{"localPath", ArgKind::Text};
constexpr ArgKey kRemotePath{"remotePath", ArgKind::Text};
constexpr ArgKey kIsDir{"isDir", ArgKind::Flag};
constexpr ArgKey kReplace{"replaceExisting", ArgKind::OptionalFlag};

// The key list of a row fixes the indexes its lambda uses: with {kServer, kPath, kIsDir}, text(0)
// is the server, text(1) the path and flag(2) the directory flag. Change both together, since
// FileArgs throws on an index past the end or a value of the other type. Context and arguments are
// by-value parameters, so the coroutine frame keeps them across each co_await.
std::vector<FileOperation> build() {
  std::vector<FileOperation> t;
  // --- SFTP on managed servers
  t.push_back({"sftp_open", {kServer}, [](FileContext c, FileArgs a) -> Task<Result<Json>> {
                 co_return to_json(co_await sftp::sftp_open(c.files, c.cache, a.text(0)));
               }});
  t.push_back({"sftp_close", {kServer}, [](FileContext c, FileArgs a) -> Task<Result<Json>> {
                 // The outcome of the close is not looked at; the row answers null either way.
                 co_await sftp::sftp_close(c.cache, a.text(0));
                 co_return Json(nullptr);
               }});
  t.push_back({"sftp_list", {kServer, kPath}, [](FileContext c, FileArgs a) -> Task<Result<Json>> {
                 co_return to_json(co_await sftp::sftp_list(c.files, c.cache, a.text(0), a.text(1)));
               }});
  t.push_back({"sftp_mkdir", {kServer, kPath}, [](FileContext c, FileArgs a) -> Task<Result<Json>> {
                 co_return to_json(co_await sftp::sftp_mkdir(c.files, c.cache, a.text(0), a.text(1)));
               }});
  t.push_back({"sftp_remove", {kServer, kPath, kIsDir}, [](FileContext c, FileArgs a) -> Task<Result<Json>> {
                 co_return to_json(
                     co_await sftp::sftp_remove(c.files, c.cache, a.text(0), a.text(1), a.flag(2)));
               }});
  t.push_back(
      {"sftp_rename", {kServer, kFrom, kTo, kReplace}, [](FileContext c, FileArgs a) -> Task<Result<Json>> {
         co_return to_json(
             co_await sftp::sftp_rename(c.files, c.cache, a.text(0), a.text(1), a.text(2), a.flag(3)));
       }});
  // Source comes before destination, so text(1) is the local path here but the remote path in the
  // download row.
  t.push_back({"sftp_upload",
               {kServer, kLocalPath, kRemotePath, kReplace},
               [](FileContext c, FileArgs a) -> Task<Result<Json>> {
                 co_return to_json(co_await sftp::sftp_upload(c.files, c.cache, a.text(0), a.text(1),
                                                              a.text(2), a.flag(3), sftp::kTransferCap,
                                                              c.cancel, c.progress));
               },
               "upload"});
  // The closing true lets a call name a local folder; c.local_folder is empty when none was given.
  t.push_back({"sftp_download",
               {kServer, kRemotePath, kLocalPath, kReplace},
               [](FileContext c, FileArgs a) -> Task<Result<Json>> {
                 co_return to_json(co_await sftp::sftp_download(c.files, c.cache, a.text(0), a.text(1),
                                                                a.text(2), a.flag(3), sftp::kTransferCap,
                                                                c.local_folder, c.cancel, c.progress));
               },
               "download",
               true});
  // --- files on this computer
  t.push_back({"local_home", {}, [](FileContext c, FileArgs) -> Task<Result<Json>> {
                 co_return to_json(co_await sftp::local_home(c.files));
               }});
  t.push_back({"local_list", {kPath}, [](FileContext c, FileArgs a) -> Task<Result<Json>> {
                 co_return to_json(co_await sftp::local_list(c.files, a.text(0)));
               }});
  t.push_back({"local_mkdir", {kPath}, [](FileContext c, FileArgs a) -> Task<Result<Json>> {
                 co_return to_json(co_await sftp::local_mkdir(c.files, a.text(0)));
               }});
  // Without a server key the indexes move down by one: isDir is flag(1) here, flag(2) in
  // sftp_remove.
  t.push_back({"local_remove", {kPath, kIsDir}, [](FileContext c, FileArgs a) -> Task<Result<Json>> {
                 co_return to_json(co_await sftp::local_remove(c.files, a.text(0), a.flag(1)));
               }});
  // There is no replaceExisting key, so unlike with sftp_rename a caller cannot ask for
  // replacement.
  t.push_back({"local_rename", {kFrom, kTo}, [](FileContext c, FileArgs a) -> Task<Result<Json>> {
                 co_return to_json(co_await sftp::local_rename(c.files, a.text(0), a.text(1)));
               }});
  return t;
}

}  // namespace

// Built on the first call, once even with concurrent callers. Nothing changes the table
// afterwards, so spans and row pointers stay valid until static destruction.
std::span<const FileOperation> file_operations() {
  static const std::vector<FileOperation> table = build();
  return table;
}

// The match is exact and case-sensitive, and an unknown name gives null. The pointer refers to the
// static table, not the local span.
const FileOperation* find_file_operation(std::string_view name) {
  auto ops = file_operations();
  auto it = std::find_if(ops.begin(), ops.end(), [&](const FileOperation& op) { return op.name == name; });
  return it == ops.end() ? nullptr : &*it;
}

}  // namespace native_files
