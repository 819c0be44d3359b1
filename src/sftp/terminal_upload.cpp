/*
 * Uploads one file through an SFTP channel opened on an SSH session that a terminal is already
 * using. upload_to_cwd finds the terminal, borrows its session on the blocking pool and hands it
 * to upload_over_session, which opens a staging file, writes it, flushes it if the server can,
 * closes it and renames it to the final name. Conversation frames the requests and cuts the
 * replies out of one input buffer. It has no reader of its own, so each request sent needs its
 * reply taken before a later call can match its own.
 */
#include "sftp/terminal_upload.hpp"

#include <fmt/format.h>

#include <chrono>
#include <deque>
#include <optional>

#include "sftp/replies.hpp"
#include "sftp/sftp.hpp"
#include "sftp/wire.hpp"
#include "ssh/term_session.hpp"
#include "util/ids.hpp"

namespace sftp {

namespace {

using util::fail;
using util::Result;

using namespace wire;

// A file is cut into writes of at most 32 KiB, and at most 16 await their replies, so up to 512
// KiB is unacknowledged at a time.
constexpr std::size_t kChunk = 32 * 1024;
constexpr std::size_t kInFlight = 16;
// Applies to each channel read, not to a whole reply, so a reply that arrives in pieces can take
// longer than ten seconds.
constexpr int kReplyTimeoutMs = 10000;

// A reply as the file operations read it: a transport failure becomes the error's text.
CResult<Reply> as_reply(const Result<Framed>& r) {
  // No status code is set here because the server gave none: the failure came from the channel or
  // the framing.
  if (!r) return std::unexpected(ClientError{std::nullopt, r.error().message});
  return r->reply;
}

// One SFTP version 3 conversation on a session channel, driven by the calling thread. Replies are
// cut and read by the same reader as the pipelined client's.
class Conversation {
 public:
  explicit Conversation(ssh_session s) : s_(s) {}
  // Frees only the channel. The session belongs to the caller and stays open for the terminal; the
  // channel is still null when start could not create one.
  ~Conversation() {
    if (c_) {
      if (ssh_channel_is_open(c_)) ssh_channel_close(c_);
      ssh_channel_free(c_);
    }
  }

  Result<void> start() {
    c_ = ssh_channel_new(s_);
    if (!c_) return fail(ssh_get_error(s_));
    if (ssh_channel_open_session(c_) != SSH_OK) return fail(ssh_get_error(s_));
    if (ssh_channel_request_subsystem(c_, "sftp") != SSH_OK) return fail(ssh_get_error(s_));
    // INIT carries the protocol version where other requests carry an id, so it goes through
    // send_packet rather than send.
    std::string init;
    init.push_back(char(FXP_INIT));
    put_u32(init, 3);
    if (auto w = send_packet(init); !w) return w;
    auto v = reply();
    if (!v) return fail(v.error());
    auto offer = version_reply(v->reply);
    if (!offer) return fail(offer.error().text);
    // These two extensions decide later steps: whether the file is flushed before closing and
    // which rename is used.
    posix_rename_ = offer->posix_rename;
    fsync_ = offer->fsync;
    return {};
  }

  bool posix_rename() const { return posix_rename_; }
  bool has_fsync() const { return fsync_; }

  // Sends one request; the id is returned for the matching reply.
  Result<std::uint32_t> send(std::uint8_t type, const std::string& payload) {
    std::uint32_t id = next_id_++;
    std::string p;
    p.push_back(char(type));
    put_u32(p, id);
    p += payload;
    if (auto w = send_packet(p); !w) return fail(w.error());
    return id;
  }
  Result<Framed> reply() {
    for (;;) {
      auto f = take_reply(in_);
      if (!f) return fail(f.error().text);
      if (*f) {
        // Removes just the bytes this reply took. Whatever follows is the start of the next reply
        // and must stay, since one read can bring several.
        in_.erase(0, (*f)->used);
        return std::move(**f);
      }
      if (auto more = read_more(); !more) return fail(more.error());
    }
  }
  Result<Framed> call(std::uint8_t type, const std::string& payload) {
    auto id = send(type, payload);
    if (!id) return fail(id.error());
    auto r = reply();
    if (!r) return r;
    // Holds only when nothing else is outstanding: an unread reply to an earlier request would
    // arrive first and be refused here.
    if (r->id != *id) return fail("Unexpected packet");
    return r;
  }
  // A STATUS reply with code Ok, or its text.
  static Result<void> ok(const Result<Framed>& r) {
    if (auto k = ok_reply(as_reply(r)); !k) return fail(k.error().text);
    return {};
  }

 private:
  Result<void> send_packet(const std::string& p) {
    std::string framed;
    // The length counts the type byte and the body but not itself: the 5-byte INIT goes out as 9
    // bytes with a length of 5.
    put_u32(framed, std::uint32_t(p.size()));
    framed += p;
    std::size_t off = 0;
    while (off < framed.size()) {
      // A write may take only part of the packet, so the loop goes on from the first unsent byte.
      int n = ssh_channel_write(c_, framed.data() + off, std::uint32_t(framed.size() - off));
      if (n == SSH_ERROR) return fail(std::string("I/O: ") + ssh_get_error(s_));
      off += std::size_t(n);
    }
    return {};
  }
  Result<void> read_more() {
    char buf[16384];
    int n = ssh_channel_read_timeout(c_, buf, sizeof buf, 0, kReplyTimeoutMs);
    if (n == SSH_ERROR) return fail(std::string("I/O: ") + ssh_get_error(s_));
    if (n == 0) {
      if (ssh_channel_is_eof(c_) || ssh_channel_is_closed(c_)) return fail("I/O: the server closed the SFTP channel");
      return fail("Timeout");
    }
    in_.append(buf, std::size_t(n));
    return {};
  }

  ssh_session s_;
  ssh_channel c_ = nullptr;
  std::string in_;
  std::uint32_t next_id_ = 1;
  bool posix_rename_ = false;
  bool fsync_ = false;
};

// Keeps several writes in flight so that each chunk does not cost a full round trip. For example,
// 100,000 bytes become three writes of 32,768 and one of 1,696, at offsets 0, 32,768, 65,536 and
// 98,304. Empty content sends no write and succeeds, leaving the newly created file empty.
Result<void> write_all(Conversation& sftp, const std::string& handle, const std::string& bytes) {
  std::deque<std::uint32_t> outstanding;
  std::optional<std::string> first_error;
  std::size_t off = 0;
  auto collect = [&]() -> Result<void> {
    auto r = sftp.reply();
    if (!r) return fail(r.error());
    // Replies are paired with writes in the order they were sent; any other id ends the upload.
    if (outstanding.empty() || r->id != outstanding.front()) return fail("Unexpected packet");
    outstanding.pop_front();
    // A refused write is remembered rather than returned at once, so the replies still on their
    // way are read before the handle is closed. Only the first refusal is reported.
    if (auto ok = Conversation::ok(r); !ok && !first_error) first_error = ok.error().message;
    return {};
  };
  while (off < bytes.size() || !outstanding.empty()) {
    // Fills the window, then one reply is collected, which makes room for one more write. After a
    // refusal nothing new is sent and the outer loop only drains.
    while (off < bytes.size() && outstanding.size() < kInFlight && !first_error) {
      std::size_t n = std::min(kChunk, bytes.size() - off);
      std::string p;
      put_str(p, handle);
      put_u64(p, off);
      put_str(p, std::string_view(bytes).substr(off, n));
      auto id = sftp.send(FXP_WRITE, p);
      if (!id) return fail(id.error());
      outstanding.push_back(*id);
      off += n;
    }
    if (outstanding.empty()) break;
    if (auto c = collect(); !c) return c;
    if (first_error && outstanding.empty()) break;
  }
  if (first_error) return fail(*first_error);
  return {};
}

}  // namespace

Result<void> upload_over_session(ssh_session s, const std::string& name, const std::string& bytes) {
  Conversation sftp(s);
  if (auto st = sftp.start(); !st) return st;
  // The relative name puts the staging file in the same directory as the target, and the fresh id
  // keeps simultaneous uploads apart.
  const std::string staging = ".bv-upload-" + util::new_uuid() + ".part";
  std::string open;
  put_str(open, staging);
  // Exclusive creation makes the open fail if the staging name exists, so no file already there is
  // truncated.
  put_u32(open, kWrite | kCreate | kTruncate | kExclusive);
  put_u32(open, 0);  // no attributes
  auto h = handle_reply(as_reply(sftp.call(FXP_OPEN, open)));
  if (!h) return fail(h.error().text);
  const std::string handle = *h;

  // Every road that does not end in the rename removes the staging file.
  auto abandon = [&](Result<void> why) {
    // Closes before removing, and ignores both replies so that the caller gets the error that
    // stopped the upload.
    std::string ph;
    put_str(ph, handle);
    (void)sftp.call(FXP_CLOSE, ph);
    std::string rm;
    put_str(rm, staging);
    (void)sftp.call(FXP_REMOVE, rm);
    return why;
  };
  if (auto w = write_all(sftp, handle, bytes); !w) return abandon(w);
  // Must come before the close, because the request names the open handle, and before the rename,
  // so the content is flushed before it takes the final name.
  if (sftp.has_fsync()) {
    std::string f;
    put_str(f, "fsync@openssh.com");
    put_str(f, handle);
    if (auto r = Conversation::ok(sftp.call(FXP_EXTENDED, f)); !r) return abandon(r);
  }
  {
    std::string ph;
    put_str(ph, handle);
    // A failed close is not tried again with the same handle, so this path only removes the
    // staging file instead of using abandon.
    if (auto r = Conversation::ok(sftp.call(FXP_CLOSE, ph)); !r) {
      std::string rm;
      put_str(rm, staging);
      (void)sftp.call(FXP_REMOVE, rm);
      return r;
    }
  }
  // For failures after the close, when the handle may no longer be used.
  auto remove_staging = [&](Result<void> why) {
    std::string rm;
    put_str(rm, staging);
    (void)sftp.call(FXP_REMOVE, rm);
    return why;
  };
  if (sftp.posix_rename()) {
    // One atomic step: the new content replaces an existing file, or takes a free name.
    std::string p;
    put_str(p, "posix-rename@openssh.com");
    put_str(p, staging);
    put_str(p, name);
    if (auto r = Conversation::ok(sftp.call(FXP_EXTENDED, p)); !r) return remove_staging(r);
    return {};
  }
  // The plain version 3 rename, sent as its own request type rather than as an extension.
  std::string p;
  put_str(p, staging);
  put_str(p, name);
  if (auto r = Conversation::ok(sftp.call(FXP_RENAME, p)); !r)
    return remove_staging(
        fail(fmt::format("could not save {}: {} (this SFTP server has no atomic replace, so an existing file "
                         "was left untouched)",
                         name, r.error().message)));
  return {};
}

util::Task<util::Result<std::string>> upload_to_cwd(session::Sessions& sessions, std::string session_id,
                                                    std::string file_name, std::string bytes) {
  auto term = co_await ssh::find_term_session(sessions, session_id);
  if (!term) co_return fail("terminal session not found");
  // Only a plain name is written: the page cannot aim the file anywhere but the starting folder.
  if (!safe_leaf_name(file_name))
    co_return fail(
        "the file name must be a plain name without \"/\", \"\\\" or NUL, and not \".\" or \"..\"");
  // The lambda refers to this coroutine's locals, which stay alive because the call is awaited
  // right here.
  BV_CO_TRY_VOID(co_await util::blocking([&]() -> Result<void> {
    auto held = term->tx->borrow_session();
    ssh_session s = term->handle.target->get();
    // The relay polls without blocking; this conversation waits for each reply.
    const int was_blocking = ssh_is_blocking(s);
    ssh_set_blocking(s, 1);
    auto r = upload_over_session(s, file_name, bytes);
    // By now the upload's channel is closed. The old mode is restored before the session is given
    // back, so the relay never runs with a blocking session.
    ssh_set_blocking(s, was_blocking);
    term->tx->give_back(held);
    return r;
  }));
  co_return "~/" + file_name;
}

}  // namespace sftp
