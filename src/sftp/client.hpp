#pragma once
// A small SFTP version 3 client over one libssh channel. One pump thread owns the libssh session
// and channel (libssh sessions are driven by one thread only); callers on any thread queue
// requests and wait for the reply matched by request id, so many requests run at once over the
// one channel. Every request is abandoned after the request time-out with "Timeout".
//
// Error texts: a STATUS reply gives "<code name>: <server message>", a transport failure
// "I/O: <text>", a late reply "Timeout", a server limit "Limit exceeded: <text>", a reply of the
// wrong kind "Unexpected packet", odd content its bare description (for example "no file").
#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/replies.hpp"
#include "sftp/wire.hpp"
#include "util/result.hpp"

namespace ssh {
class Tunnel;
}

namespace sftp {

class Client;

// An open remote file or directory handle. Letting it go sends CLOSE without waiting.
class Handle {
 public:
  Handle(std::shared_ptr<Client> c, std::string h, bool dir, std::string path = {}, unsigned lane = 0)
      : client_(std::move(c)), handle_(std::move(h)), dir_(dir), path_(std::move(path)), lane_(lane) {}
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  const std::string& raw() const { return handle_; }
  // The path the file was opened with (empty for directories).
  const std::string& path() const { return path_; }
  // The channel of the connection the handle belongs to (0: the main one).
  unsigned lane() const { return lane_; }
  // Closes and waits for the server's answer; afterwards the destructor sends nothing.
  CResult<> close();

 private:
  std::shared_ptr<Client> client_;
  std::string handle_;
  bool dir_;
  std::string path_;
  unsigned lane_;
  bool closed_ = false;
  friend class Client;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  static constexpr std::uint32_t kDefaultPacketSize = 262144;
  static constexpr std::chrono::seconds kRequestTimeout{10};
  // A large upload spreads its WRITE requests over this many SFTP channels of the one SSH
  // connection (the main channel and up to kLanes - 1 extra ones, opened on the first such upload
  // and kept with the connection). A server that grants each channel a small receive window
  // acknowledges one window at a time, so one channel leaves the link idle for a round trip per
  // window; several channels keep several windows in flight. Through a jump host every window
  // message crosses that host twice more, so a round trip takes longer and each one has to carry
  // more windows: eight measured about 1.4 times as fast as four there, and no slower direct,
  // while OpenSSH's default of ten sessions per connection still grants them all. Each channel is
  // a server process of its own for the upload's length.
  static constexpr unsigned kLanes = 8;
  // Uploads announced at least this large are spread; smaller ones stay on the main channel.
  static constexpr std::uint64_t kStripeFrom = 1024 * 1024;

  // Takes over a connected, authenticated session and a session channel on which the "sftp"
  // subsystem was requested; `keep` holds whatever must stay alive with them (jump hosts).
  // A session reached through a jump host passes its tunnel, whose relay moves in the pump's waits.
  // Runs the INIT / VERSION handshake and the limits request. The error text is the client's.
  static CResult<std::shared_ptr<Client>> start(ssh_session session, ssh_channel channel,
                                                std::shared_ptr<void> keep = {},
                                                std::chrono::milliseconds timeout = kRequestTimeout,
                                                std::shared_ptr<ssh::Tunnel> tunnel = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool has_fsync() const { return fsync_; }
  // The server offered "posix-rename@openssh.com": a rename that replaces an existing name in one step.
  bool has_posix_rename() const { return posix_rename_; }
  const Limits& limits() const { return limits_; }
  std::uint32_t packet_size() const { return packet_size_; }
  // The smaller of the two sizes below. A seam for tests that check both against the server's
  // limits at once; the transfers use each size on its own.
  std::uint32_t chunk_size() const;
  // Size of one READ request of read_all and of one WRITE request of write_all: 64 KiB, or less
  // when the server's announced limits or its packet size ask for less.
  std::uint32_t read_chunk_size() const;
  std::uint32_t write_chunk_size() const;
  bool alive() const { return !dead_.load(); }
  // Channels that carry requests (1 until a large upload opened extra ones).
  unsigned lanes() const;

  CResult<std::string> realpath(std::string_view path);
  CResult<Attrs> stat(std::string_view path);
  CResult<Attrs> lstat(std::string_view path);
  CResult<> mkdir(std::string_view path);
  CResult<> rmdir(std::string_view path);
  CResult<> remove(std::string_view path);
  CResult<> rename(std::string_view from, std::string_view to);
  // "posix-rename@openssh.com": `to` is replaced if it exists; refused when the server did not offer it.
  CResult<> posix_rename(std::string_view from, std::string_view to);
  // OPENDIR, READDIR until end of directory, CLOSE; entries in the server's order. A listing
  // that runs past `cap` (a server whose folder never ends) stops with kListingTooLong.
  CResult<std::vector<DirEntry>> list_dir(std::string_view path, const ListCap& cap = {});
  CResult<std::unique_ptr<Handle>> open(std::string_view path, std::uint32_t flags, const Attrs& attrs = {});
  // Reads the file from offset 0 to its end with several READ requests in flight, handing each
  // piece in order to `sink`. Stops after `max_bytes` (the sink sees at most that many bytes).
  // A sink error ends the copy with that error. Returns the byte count handed over. Requests go
  // out in ascending offsets of the size the server answers: until the connection has shown that
  // size, the first request goes alone, and after a short answer the copy goes on with one.
  // `go_on`, when given, is asked every kStopCheck while an answer is awaited: false stops the copy
  // with kReadStopped at once. A stop, or a sink error, leaves the requests on their way unawaited
  // (those not yet handed to the link are withdrawn): their answers come to nobody, and a CLOSE
  // sent after them reaches the server behind them.
  static constexpr const char* kReadStopped = "the read was stopped";
  CResult<std::uint64_t> read_all(Handle& h, std::uint64_t max_bytes,
                                  const std::function<CResult<>(std::string_view)>& sink,
                                  const std::function<bool()>& go_on = {});
  // Writes from `source` (which fills the buffer and returns the byte count, 0 at the end) with
  // several WRITE requests in flight, then waits until every write is acknowledged. When
  // `size_hint` (the expected byte count) reaches kStripeFrom and `h` is a file opened on the main
  // channel, the same file is opened for writing on the extra channels too and the requests go
  // round them by chunk; each of those handles is closed, and its answer awaited, before this
  // returns. A server that refuses the extra channels or the extra opens gets the upload on the
  // main channel alone; any channel's failure fails the whole write. Before the connection's first
  // spread upload the second piece is written ahead of the first, alone: a server that refuses it
  // gets it again in order, and this and every later upload of the connection in one stream. No
  // write is on its way while the extra handles open, and the pieces written before they opened
  // are written again after (a server with a file cache of its own may drop what an earlier handle
  // wrote once another opens); a spread upload then checks the file's size, which fails the write
  // when it differs. `doubted`, when given, receives the bytes at the file's start that the
  // question wrote (empty when there was none), for the caller to read back once the file is closed.
  // `acked`, when given, hears the bytes the server has acknowledged so far after each answer (the
  // requests still in flight are not counted: on a slow link they can be megabytes); answering false
  // stops the write with the transfer's cancellation. While an answer is awaited, `acked` is also
  // asked every kStopCheck with the same count, so a stop is heard while the server says nothing.
  // Once the write fails or is stopped, the requests not yet handed to the link are withdrawn, so
  // the server gets little more than what was on its way. After a failure those on their way are
  // awaited; after a stop they are not: they stay on their way, and requests sent later (a close,
  // a remove) reach the server behind them once it answers again, however long it is silent.
  CResult<std::uint64_t> write_all(Handle& h,
                                   const std::function<CResult<std::size_t>(char*, std::size_t)>& source,
                                   std::uint64_t size_hint = 0,
                                   const std::function<bool(std::uint64_t)>& acked = {},
                                   std::string* doubted = nullptr);
  // The first `len` bytes of the file at `path` (fewer when it is shorter), through a handle of its
  // own opened for reading only.
  CResult<std::string> read_start(std::string_view path, std::uint64_t len);
  // "fsync@openssh.com" on an open file; refused when the server did not offer it.
  CResult<> fsync(Handle& h);
  // Sends a REMOVE and does not wait for the answer.
  void remove_detached(std::string_view path);
  // Hears, as the client goes, the paths of removals it sent detached and never saw answered (the
  // connection was dropped or died first), so that a later connection can send them again.
  void on_unremoved(std::function<void(std::vector<std::string>)> sink);

  // Internal: one request. Returns the reply's type and payload (after the id).
  using Reply = sftp::Reply;
  class Pending;
  // `lane` picks the channel (0: the main one; others only once stripe_lanes() handed them out).
  std::shared_ptr<Pending> send(std::uint8_t type, std::string payload, unsigned lane = 0);
  // As send, for a request built in place: `frame` starts with kFrameHeader bytes of room that
  // send_framed fills with the length, type and id, followed by the payload.
  static constexpr std::size_t kFrameHeader = 9;
  std::shared_ptr<Pending> send_framed(std::uint8_t type, std::string frame, unsigned lane = 0);
  CResult<Reply> wait(const std::shared_ptr<Pending>& p);
  // As wait, but stops waiting once `go_on` answers false, which it is asked every kStopCheck while
  // no answer has come: nothing then (the request stays on its way and the connection as it is).
  std::optional<CResult<Reply>> wait_unless(const std::shared_ptr<Pending>& p,
                                            const std::function<bool()>& go_on);
  static constexpr std::chrono::milliseconds kStopCheck{100};
  // Takes back those of `requests` not yet handed to the link: each is answered at once with
  // `text`, and the server never sees it. The others (on their way, or answered) go on as sent.
  void withdraw(const std::deque<std::shared_ptr<Pending>>& requests, const std::string& text);
  CResult<Reply> call(std::uint8_t type, std::string payload) { return wait(send(type, std::move(payload))); }
  void close_detached(std::string handle, unsigned lane = 0);
  CResult<> expect_ok(const CResult<Reply>& r);

 private:
  struct Lane;
  // The extra channels ready for requests, opening them (and starting SFTP on each) on the first
  // call. Channels the server refuses are left out; a server that does not answer within the
  // request time-out fails the connection with "Timeout", as any other request would.
  CResult<std::vector<unsigned>> stripe_lanes();
  // OPEN on one channel in two steps, so that the extra channels' opens are all on their way
  // before the first answer is awaited: the request, then the handle from its answer.
  std::shared_ptr<Pending> send_open(unsigned lane, std::string_view path, std::uint32_t flags,
                                     const Attrs& attrs);
  CResult<std::unique_ptr<Handle>> opened(unsigned lane, std::string_view path,
                                          const std::shared_ptr<Pending>& p);
  // Closes every handle, each CLOSE sent before the first answer is awaited; the first failure.
  CResult<> close_together(std::vector<std::unique_ptr<Handle>>& handles);
  void fail_lane(unsigned lane, const std::string& text);
  Client(ssh_session s, ssh_channel c, std::shared_ptr<void> keep, std::chrono::milliseconds timeout,
         std::shared_ptr<ssh::Tunnel> tunnel);
  void pump();
  void fail_all(std::string text);
  CResult<> handshake();

  struct Impl;
  std::unique_ptr<Impl> impl_;
  ssh_session session_;
  std::shared_ptr<void> keep_;
  std::shared_ptr<ssh::Tunnel> tunnel_;
  std::chrono::milliseconds timeout_;
  std::atomic<bool> dead_{false};
  bool fsync_ = false;
  bool posix_rename_ = false;
  Limits limits_;
  std::uint32_t packet_size_ = kDefaultPacketSize;
  std::atomic<std::uint64_t> open_handles_{0};
  // What the server has shown, for the connection's later transfers: the most it answers per READ
  // (0 until a reply told), and whether it takes WRITEs out of offset order (0 not asked yet, 1 yes,
  // -1 no: large uploads then go in one ordered stream).
  std::atomic<std::uint32_t> answered_read_{0};
  std::atomic<int> out_of_order_{0};
  friend class Handle;
};

// The text of a failed request, as it goes into the file messages.
inline const std::string& text(const ClientError& e) {
  return e.text;
}

}  // namespace sftp
