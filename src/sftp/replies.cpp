/*
 * Turns the raw bytes of an SFTP stream into typed results without keeping state between calls.
 * take_reply cuts one length-prefixed packet off the front, and the other functions each read the
 * body of a cut reply according to its type. Body fields are read in wire order through a Reader
 * whose ok flag is checked before the values are used, so a truncated body becomes "malformed
 * reply". Server refusals keep their status code, while replies of the wrong kind or shape carry
 * none.
 */
#include "sftp/replies.hpp"

#include "util/bytes.hpp"

namespace sftp {

using namespace wire;

namespace {
ClientError unexpected() {
  return {std::nullopt, "Unexpected packet"};
}
ClientError malformed() {
  return {std::nullopt, "malformed reply"};
}

// The reply when it is of the kind asked for; a STATUS reply gives its error, any other kind
// "Unexpected packet".
CResult<const Reply*> reply_of(const CResult<Reply>& r, std::uint8_t type) {
  // The success value points into `r`, so it is usable only while the caller's reply lives. A
  // STATUS with code Ok is still an error here, because it brings none of the data asked for.
  if (!r) return std::unexpected(r.error());
  if (r->type == FXP_STATUS) return std::unexpected(status_error(*r));
  if (r->type != type) return std::unexpected(unexpected());
  return &*r;
}
}  // namespace

CResult<std::optional<Framed>> take_reply(std::string_view in) {
  if (in.size() < 4) return std::nullopt;
  const std::uint32_t len = util::load_be32(in.data());
  // Checked before waiting for the rest, so an absurd length fails at once instead of making the
  // caller buffer towards it.
  if (len < 1 || len > kMaxIncoming)
    return std::unexpected(ClientError{std::nullopt, "Bad message: reply length out of range"});
  if (in.size() - 4 < len) return std::nullopt;
  const char* p = in.data() + 4;
  Framed f;
  f.reply.type = std::uint8_t(p[0]);
  if (f.reply.type == FXP_VERSION) {
    f.reply.body.assign(p + 1, len - 1);
  } else if (len >= 5) {
    // The length covers type, id and body but not itself: 13 bytes with length 9 give 1 byte of
    // type, 4 of id, 4 of body, and `used` = 13.
    f.id = util::load_be32(p + 1);
    f.reply.body.assign(p + 5, len - 5);
  } else {
    return std::unexpected(ClientError{std::nullopt, "Bad message: short reply"});
  }
  f.used = 4 + std::size_t(len);
  return f;
}

CResult<ServerOffer> version_reply(const Reply& r) {
  if (r.type != FXP_VERSION) return std::unexpected(unexpected());
  Reader rd{r.body};
  // The protocol version number is read only to step over it; the extension pairs follow until the
  // body is empty.
  rd.u32();
  ServerOffer offer;
  while (rd.ok && !rd.d.empty()) {
    auto name = rd.str();
    auto data = rd.str();
    if (!rd.ok) break;
    if (name == "hardlink@openssh.com" && data == "1") offer.hardlink = true;
    if (name == "fsync@openssh.com" && data == "1") offer.fsync = true;
    if (name == "statvfs@openssh.com" && data == "2") offer.statvfs = true;
    if (name == "limits@openssh.com" && data == "1") offer.limits = true;
    if (name == "posix-rename@openssh.com" && data == "1") offer.posix_rename = true;
  }
  if (!rd.ok) return std::unexpected(malformed());
  return offer;
}

CResult<Limits> limits_reply(const Reply& r) {
  if (r.type != FXP_EXTENDED_REPLY) return std::unexpected(unexpected());
  Reader l{r.body};
  Limits limits;
  limits.max_packet = l.u64();
  limits.max_read = l.u64();
  limits.max_write = l.u64();
  limits.max_handles = l.u64();
  if (!l.ok) return std::unexpected(malformed());
  return limits;
}

ClientError status_error(const Reply& r) {
  Reader rd{r.body};
  auto code = rd.u32();
  auto msg = rd.str();
  // No status code is set here, so a damaged STATUS can never pass for Ok or Eof in the callers.
  if (!rd.ok) return malformed();
  return {Status(code), std::string(status_name(code)) + ": " + std::string(msg)};
}

CResult<> ok_reply(const CResult<Reply>& r) {
  if (!r) return std::unexpected(r.error());
  if (r->type != FXP_STATUS) return std::unexpected(unexpected());
  auto e = status_error(*r);
  if (e.status == Status::Ok) return {};
  return std::unexpected(e);
}

CResult<std::string> name_reply(const CResult<Reply>& r) {
  auto got = reply_of(r, FXP_NAME);
  if (!got) return std::unexpected(got.error());
  Reader rd{(*got)->body};
  auto count = rd.u32();
  if (!rd.ok) return std::unexpected(malformed());
  if (count == 0) return std::unexpected(ClientError{std::nullopt, "no file"});
  auto name = rd.str();
  if (!rd.ok) return std::unexpected(malformed());
  return std::string(name);
}

CResult<Attrs> attrs_reply(const CResult<Reply>& r) {
  auto got = reply_of(r, FXP_ATTRS);
  if (!got) return std::unexpected(got.error());
  Reader rd{(*got)->body};
  auto a = rd.attrs();
  if (!rd.ok) return std::unexpected(malformed());
  return a;
}

CResult<std::string> handle_reply(const CResult<Reply>& r) {
  auto got = reply_of(r, FXP_HANDLE);
  if (!got) return std::unexpected(got.error());
  Reader rd{(*got)->body};
  auto h = rd.str();
  if (!rd.ok) return std::unexpected(malformed());
  return std::string(h);
}

CResult<bool> listing_reply(const Reply& r, const ListCap& cap, std::vector<DirEntry>& out,
                            std::uint64_t& name_bytes) {
  if (r.type == FXP_STATUS) {
    auto e = status_error(r);
    if (e.status == Status::Eof) return true;
    return std::unexpected(e);
  }
  if (r.type != FXP_NAME) return std::unexpected(unexpected());
  Reader rd{r.body};
  auto count = rd.u32();
  // `count` is the server's claim and reserves nothing: a count larger than the body holds ends at
  // the first failed read.
  for (std::uint32_t i = 0; rd.ok && i < count; ++i) {
    DirEntry e;
    e.name = std::string(rd.str());
    rd.str();  // long listing line
    e.attrs = rd.attrs();
    if (!rd.ok) break;
    name_bytes += e.name.size();
    // Tested before appending: with a cap of 3 entries the third is kept and the fourth fails.
    // Entries appended earlier stay in `out` on failure.
    if (out.size() >= cap.entries || name_bytes > cap.name_bytes)
      return std::unexpected(ClientError{std::nullopt, kListingTooLong});
    out.push_back(std::move(e));
  }
  if (!rd.ok) return std::unexpected(malformed());
  return false;
}

CResult<std::string_view> data_reply(const Reply& r, std::uint32_t asked) {
  if (r.type == FXP_STATUS) {
    auto e = status_error(r);
    if (e.status == Status::Eof) return std::string_view{};
    return std::unexpected(e);
  }
  if (r.type != FXP_DATA) return std::unexpected(unexpected());
  Reader rd{r.body};
  auto data = rd.str();
  // A short read is fine, but more bytes than asked for would overrun the range the caller
  // requested.
  if (!rd.ok || data.size() > asked) return std::unexpected(malformed());
  return data;
}

}  // namespace sftp
