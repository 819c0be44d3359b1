// Fuzz target: the SFTP reply reader on whatever a server sends. The bytes are cut into replies the
// way the client's pump cuts its channel's bytes, and each reply is read by every decoder the
// client has, since a hostile server may answer any request with any reply. What a decoder accepts
// must lie within the reply, respect the listing cap and read back the same once written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/replies.hpp"
#include "sftp/wire.hpp"

namespace {

bool same(const sftp::Attrs& a, const sftp::Attrs& b) {
  return a.size == b.size && a.uid == b.uid && a.gid == b.gid && a.permissions == b.permissions &&
         a.atime == b.atime && a.mtime == b.mtime;
}

void read_every_way(const sftp::Reply& r) {
  (void)sftp::version_reply(r);
  (void)sftp::limits_reply(r);
  (void)sftp::status_error(r);
  (void)sftp::ok_reply(r);
  (void)sftp::name_reply(r);
  (void)sftp::handle_reply(r);
  if (auto a = sftp::attrs_reply(r)) {
    std::string written;
    sftp::wire::put_attrs(written, *a);
    sftp::wire::Reader back{written};
    if (!same(back.attrs(), *a) || !back.ok || !back.d.empty()) std::abort();
  }
  // A small cap, so that a few entries already reach it.
  sftp::ListCap cap;
  cap.entries = 3;
  cap.name_bytes = 64;
  std::vector<sftp::DirEntry> entries;
  std::uint64_t name_bytes = 0;
  const auto listed = sftp::listing_reply(r, cap, entries, name_bytes);
  std::uint64_t counted = 0;
  for (const auto& e : entries) counted += e.name.size();
  if (entries.size() > cap.entries || counted > cap.name_bytes) std::abort();
  // After a failure the listing is dropped whole, so only a good reply must keep the count.
  if (listed && counted != name_bytes) std::abort();
  if (auto d = sftp::data_reply(r, 16)) {
    if (d->size() > 16) std::abort();
    if (!d->empty() && (d->data() < r.body.data() || d->data() + d->size() > r.body.data() + r.body.size()))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (;;) {
    auto framed = sftp::take_reply(in);
    if (!framed || !*framed) break;
    const auto& f = **framed;
    const std::size_t head = f.reply.type == sftp::wire::FXP_VERSION ? 5 : 9;
    if (f.used > in.size() || f.used < head || f.reply.body.size() != f.used - head) std::abort();
    read_every_way(f.reply);
    in.remove_prefix(f.used);
  }
  return 0;
}
