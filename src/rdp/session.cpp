#include "rdp/session.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <freerdp/client/cmdline.h>
#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/graphics.h>
#include <freerdp/input.h>
#include <freerdp/settings.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <winpr/synch.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "rdp/pins.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"

namespace rdp {

// ---------------------------------------------------------------- input channel

void InputChannel::push(RdpInput in) {
  std::lock_guard lk(mu_);
  if (receiver_gone_) return;
  q_.push_back(std::move(in));
}

std::optional<RdpInput> InputChannel::try_pop(bool& closed) {
  std::lock_guard lk(mu_);
  closed = false;
  if (!q_.empty()) {
    auto v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  closed = senders_ == 0;
  return std::nullopt;
}

void InputChannel::sender_added() {
  std::lock_guard lk(mu_);
  ++senders_;
}
void InputChannel::sender_released() {
  std::lock_guard lk(mu_);
  --senders_;
}
void InputChannel::mark_receiver_gone() {
  std::lock_guard lk(mu_);
  receiver_gone_ = true;
  q_.clear();
}

namespace {
// A thread handed over for joining; joins even when the pool drops the job unrun at its shutdown.
struct JoinOnDestroy {
  std::thread t;
  ~JoinOnDestroy() {
    if (t.joinable()) t.join();
  }
};
}  // namespace

SessionThread::~SessionThread() {
  std::lock_guard lk(mu_);
  if (!t_.joinable()) return;
  // Never wait on the caller's thread (an io thread, or the session's own last callback).
  auto job = std::make_shared<JoinOnDestroy>();
  job->t = std::move(t_);
  boost::asio::post(util::blocking_pool(), [job]() mutable { job.reset(); });
}

util::Task<void> SessionThread::join() {
  co_await util::blocking([this] {
    std::lock_guard lk(mu_);
    if (t_.joinable()) t_.join();
  });
}

RdpSender::RdpSender(std::shared_ptr<InputChannel> ch, std::shared_ptr<SessionThread> thread)
    : ch_(std::move(ch)), thread_(std::move(thread)) {
  if (ch_) ch_->sender_added();
}
RdpSender::RdpSender(const RdpSender& o) : ch_(o.ch_), thread_(o.thread_) {
  if (ch_) ch_->sender_added();
}
RdpSender& RdpSender::operator=(const RdpSender& o) {
  if (this != &o) {
    if (ch_) ch_->sender_released();
    ch_ = o.ch_;
    thread_ = o.thread_;
    if (ch_) ch_->sender_added();
  }
  return *this;
}
RdpSender::~RdpSender() {
  if (ch_) ch_->sender_released();
}
void RdpSender::send(RdpInput in) const {
  if (ch_) ch_->push(std::move(in));
}
util::Task<void> RdpSender::close() const {
  send(RdpInput{RdpClose{}});
  if (thread_) co_await thread_->join();
}

// ---------------------------------------------------------------- input tracker

std::vector<FastPathEvent> InputTracker::pointer(std::uint16_t x, std::uint16_t y, std::uint8_t buttons) {
  std::vector<FastPathEvent> out;
  if (x != x_ || y != y_) {
    x_ = x;
    y_ = y;
    out.push_back({FastPathEvent::Kind::Mouse, 0x0800, x, y, 0});
  }
  static constexpr std::uint8_t masks[3] = {1, 2, 4};
  static constexpr std::uint16_t flags[3] = {0x1000, 0x2000, 0x4000};
  for (int i = 0; i < 3; ++i) {
    bool want = (buttons & masks[i]) != 0;
    if (want != buttons_[i]) {
      buttons_[i] = want;
      out.push_back({FastPathEvent::Kind::Mouse, static_cast<std::uint16_t>(flags[i] | (want ? 0x8000 : 0)), x_, y_, 0});
    }
  }
  return out;
}

std::vector<FastPathEvent> InputTracker::key(std::uint16_t scancode, bool down) {
  std::vector<FastPathEvent> out;
  bool extended = (scancode & 0xE000) == 0xE000;
  auto code = static_cast<std::uint8_t>(scancode & 0xFF);
  auto ext_flag = static_cast<std::uint16_t>(extended ? 0x02 : 0);
  bool& is_down = keys_down_[{code, extended}];
  if (down) {
    if (is_down) out.push_back({FastPathEvent::Kind::Key, static_cast<std::uint16_t>(0x01 | ext_flag), 0, 0, code});
    out.push_back({FastPathEvent::Kind::Key, ext_flag, 0, 0, code});
    is_down = true;
  } else if (is_down) {
    out.push_back({FastPathEvent::Kind::Key, static_cast<std::uint16_t>(0x01 | ext_flag), 0, 0, code});
    is_down = false;
  }
  return out;
}

std::uint16_t clamp_dimension(std::optional<std::uint16_t> v, std::uint16_t fallback) {
  if (!v) return fallback;
  return std::clamp<std::uint16_t>(*v, 640, 4096);
}

std::string new_session_id() { return util::new_id("rdp"); }

// ---------------------------------------------------------------- session thread

namespace {

void emit_value(util::AppHandle& app, std::string_view event, const auto& payload) {
  try {
    app.emit(event, rec::to_value(payload));
  } catch (...) {
  }
}

// What the certificate callback decided, read by the thread after a failed connect.
struct TrustOutcome {
  std::optional<RdpTrustRequired> required;
  std::optional<RdpTrustMismatch> mismatch;
  std::optional<std::string> error;  // labelled text
  // The server's certificate arrived: the TLS handshake is done, what fails later is the rest of
  // the connection sequence.
  bool certificate_seen = false;
  // The certificate passed the pin and key checks.
  bool certificate_trusted = false;
};

struct SessionState {
  std::shared_ptr<util::AppHandle> app;
  std::string id;
  std::string host;
  std::uint16_t port = 0;
  TrustOutcome trust;
  // A picture of the desktop has reached the page.
  bool pictured = false;
};

struct ClientContext {
  rdpContext base;
  SessionState* state;
};

SessionState* state_of(rdpContext* ctx) { return reinterpret_cast<ClientContext*>(ctx)->state; }

// Checks the presented certificate: pin decision and public-key shape, before CredSSP sends anything.
int verify_certificate(freerdp* instance, const BYTE* data, size_t length, const char*, UINT16, DWORD) {
  auto* st = state_of(instance->context);
  st->trust.certificate_seen = true;
  BIO* bio = BIO_new_mem_buf(data, static_cast<int>(length));
  X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  if (bio) BIO_free(bio);
  if (!cert) {
    st->trust.error = fmt::format("TLS upgrade: reading the server certificate: peer certificate is missing for {}", st->host);
    return 0;
  }
  unsigned char* der = nullptr;
  int der_len = i2d_X509(cert, &der);
  if (der_len <= 0) {
    X509_free(cert);
    st->trust.error = "TLS upgrade: server certificate is not valid DER";
    return 0;
  }
  std::string der_bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(der_len));
  OPENSSL_free(der);
  auto fp = fingerprint_of_der(der_bytes);
  auto verdict = check_pin(st->host, st->port, fp);
  int result = 0;
  switch (verdict.kind) {
    case PinVerdict::Kind::Error:
      st->trust.error = "TLS upgrade: reading RDP certificate pins: " + verdict.error;
      break;
    case PinVerdict::Kind::Required:
      st->trust.required = RdpTrustRequired{st->host, st->port, fp};
      break;
    case PinVerdict::Kind::Mismatch:
      st->trust.mismatch = RdpTrustMismatch{st->host, st->port, verdict.expected, fp};
      break;
    case PinVerdict::Kind::Trusted: {
      const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(cert);
      if (!key || (key->flags & ASN1_STRING_FLAG_BITS_LEFT && (key->flags & 0x07) != 0)) {
        st->trust.error = "TLS upgrade: subject public key BIT STRING is not aligned";
      } else {
        result = 2;  // accepted for this session only: FreeRDP keeps no trust of its own
        st->trust.certificate_trusted = true;
      }
      break;
    }
  }
  X509_free(cert);
  return result;
}

BOOL pointer_new(rdpContext*, rdpPointer*) { return TRUE; }
void pointer_free(rdpContext*, rdpPointer*) {}
BOOL pointer_set(rdpContext*, const rdpPointer*) { return TRUE; }
BOOL pointer_set_null(rdpContext*) { return TRUE; }
BOOL pointer_set_default(rdpContext*) { return TRUE; }
BOOL pointer_set_position(rdpContext*, UINT32, UINT32) { return TRUE; }

BOOL begin_paint(rdpContext* ctx) {
  auto* gdi = ctx->gdi;
  if (gdi && gdi->primary && gdi->primary->hdc && gdi->primary->hdc->hwnd) {
    gdi->primary->hdc->hwnd->invalid->null = TRUE;
    gdi->primary->hdc->hwnd->ninvalid = 0;
  }
  return TRUE;
}

void emit_rect(SessionState& st, rdpGdi* gdi, INT32 left, INT32 top, INT32 w, INT32 h) {
  // The rectangle is clamped to the image before anything is copied.
  INT32 iw = static_cast<INT32>(gdi->width), ih = static_cast<INT32>(gdi->height);
  INT32 l = std::clamp(left, 0, iw), t = std::clamp(top, 0, ih);
  INT32 r = std::clamp(left + std::max(w, 0), 0, iw), b = std::clamp(top + std::max(h, 0), 0, ih);
  if (r <= l || b <= t) return;
  auto cw = static_cast<std::size_t>(r - l), ch = static_cast<std::size_t>(b - t);
  std::vector<std::uint8_t> buf(cw * ch * 4);
  for (std::size_t row = 0; row < ch; ++row)
    std::memcpy(&buf[row * cw * 4], gdi->primary_buffer + (static_cast<std::size_t>(t) + row) * gdi->stride + static_cast<std::size_t>(l) * 4,
                cw * 4);
  st.pictured = true;
  emit_value(*st.app, "rdp://frame",
             FramePayload{st.id, static_cast<std::uint16_t>(l), static_cast<std::uint16_t>(t),
                          static_cast<std::uint16_t>(cw), static_cast<std::uint16_t>(ch),
                          util::base64_encode(buf.data(), buf.size())});
}

BOOL end_paint(rdpContext* ctx) {
  auto* gdi = ctx->gdi;
  auto* st = state_of(ctx);
  if (!gdi || !gdi->primary || !gdi->primary->hdc || !gdi->primary->hdc->hwnd) return TRUE;
  auto* hwnd = gdi->primary->hdc->hwnd;
  if (hwnd->invalid->null) return TRUE;
  emit_rect(*st, gdi, hwnd->invalid->x, hwnd->invalid->y, hwnd->invalid->w, hwnd->invalid->h);
  hwnd->invalid->null = TRUE;
  hwnd->ninvalid = 0;
  return TRUE;
}

BOOL desktop_resize(rdpContext* ctx) {
  auto* s = ctx->settings;
  if (!gdi_resize(ctx->gdi, freerdp_settings_get_uint32(s, FreeRDP_DesktopWidth),
                  freerdp_settings_get_uint32(s, FreeRDP_DesktopHeight)))
    return FALSE;
  auto* st = state_of(ctx);
  emit_value(*st->app, "rdp://size",
             SizePayload{st->id, static_cast<std::uint16_t>(ctx->gdi->width), static_cast<std::uint16_t>(ctx->gdi->height)});
  return TRUE;
}

BOOL pre_connect(freerdp*) { return TRUE; }

BOOL post_connect(freerdp* instance) {
  if (!gdi_init(instance, PIXEL_FORMAT_RGBA32)) return FALSE;
  instance->update->BeginPaint = begin_paint;
  instance->update->EndPaint = end_paint;
  instance->update->DesktopResize = desktop_resize;
  rdpPointer pointer{};
  pointer.size = sizeof(rdpPointer);
  pointer.New = pointer_new;
  pointer.Free = pointer_free;
  pointer.Set = pointer_set;
  pointer.SetNull = pointer_set_null;
  pointer.SetDefault = pointer_set_default;
  pointer.SetPosition = pointer_set_position;
  graphics_register_pointer(instance->context->graphics, &pointer);
  return TRUE;
}

void post_disconnect(freerdp* instance) { gdi_free(instance); }

struct Instance {
  freerdp* inst = nullptr;
  bool connected = false;
  ~Instance() {
    if (!inst) return;
    if (connected) freerdp_disconnect(inst);
    freerdp_context_free(inst);
    freerdp_free(inst);
  }
};

// FreeRDP must keep no trust store or settings of its own anywhere else: it gets a private folder
// of ours, "freerdp" beside the RDP pin file in the data directory, owner-only. A path that exists
// but is not a plain folder (a symbolic link, a file in the way) is refused rather than followed.
util::Result<std::filesystem::path> private_config_dir() {
  auto parent = pin_path().parent_path();
  if (parent.empty()) parent = ".";
  auto dir = parent / "freerdp";
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return util::fail(fmt::format("could not prepare the RDP client folder {}: {}", dir.string(), ec.message()));
  std::filesystem::create_directory(dir, ec);
  if (ec) return util::fail(fmt::format("could not prepare the RDP client folder {}: {}", dir.string(), ec.message()));
  auto st = std::filesystem::symlink_status(dir, ec);
  if (ec || st.type() != std::filesystem::file_type::directory)
    return util::fail(fmt::format("could not prepare the RDP client folder {}: it is not a folder", dir.string()));
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  if (ec) return util::fail(fmt::format("could not prepare the RDP client folder {}: {}", dir.string(), ec.message()));
  return dir;
}

// FreeRDP polls its socket during the connection sequence without a limit of its own, and its
// abort is not seen by every read loop, so a server that accepts and then stays silent would hold
// the attempt for good. The attempt therefore opens the TCP connection itself and hands FreeRDP a
// duplicate of the socket; a watchdog shuts the socket down once nothing has arrived from the
// server for kConnectReadLimit, which ends any read FreeRDP is waiting in.
constexpr auto kConnectReadLimit = std::chrono::seconds(10);

class ConnectWatchdog {
 public:
  explicit ConnectWatchdog(int fd) : fd_(fd) {
    thread_ = std::thread([this] { watch(); });
  }
  ~ConnectWatchdog() {
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  ConnectWatchdog(const ConnectWatchdog&) = delete;
  ConnectWatchdog& operator=(const ConnectWatchdog&) = delete;
  bool fired() const { return fired_; }

 private:
  void watch() {
    std::unique_lock lk(mu_);
    while (!done_) {
      cv_.wait_for(lk, std::chrono::milliseconds(100), [&] { return done_; });
      if (done_) return;
      tcp_info info{};
      socklen_t len = sizeof info;
      if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) continue;
      // Milliseconds since the server last sent data (since the connection was made, before that).
      if (std::chrono::milliseconds(info.tcpi_last_data_recv) >= kConnectReadLimit) {
        fired_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        return;
      }
    }
  }

  int fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

// A socket of ours that the attempt owns; FreeRDP gets and closes a duplicate.
struct OwnedSocket {
  int fd = -1;
  ~OwnedSocket() {
    if (fd >= 0) ::close(fd);
  }
};

// Resolves the target and connects to its first address only, bounded by kConnectReadLimit. On
// failure the labelled text of the stage.
util::Result<void> open_socket(const Target& t, OwnedSocket& out) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  auto service = std::to_string(t.port);
  int rc = ::getaddrinfo(t.host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0)
    return util::fail(
        fmt::format("lookup addr: {}", rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
  if (!res) return util::fail("lookup addr: socket address not found");
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addrs(res, ::freeaddrinfo);
  int fd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, res->ai_protocol);
  if (fd < 0) return util::fail(fmt::format("TCP connect: {}", std::strerror(errno)));
  out.fd = fd;
  int err = ::connect(fd, res->ai_addr, res->ai_addrlen) == 0 ? 0 : errno;
  if (err == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kConnectReadLimit).count()));
    socklen_t len = sizeof err;
    if (ready == 0)
      err = ETIMEDOUT;
    else if (ready < 0)
      err = errno;
    else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
      err = errno;
  }
  if (err != 0) return util::fail(fmt::format("TCP connect: {}", std::strerror(err)));
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return util::fail(fmt::format("set_read_timeout: {}", std::strerror(errno)));
  timeval tv{static_cast<time_t>(kConnectReadLimit.count()), 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
    return util::fail(fmt::format("set_read_timeout: {}", std::strerror(errno)));
  return {};
}

// One attempt's failure after the socket connected, labelled by the stage of the connection
// sequence it stopped in, with FreeRDP's own text after the label.
std::string failure_text(const SessionState& st, UINT32 code, bool timed_out) {
  std::string stack = code ? freerdp_get_last_error_string(code) : "the connection failed";
  if (timed_out)
    stack = fmt::format("the server did not answer within {} seconds", kConnectReadLimit.count());
  if (st.trust.certificate_seen) return "finalize connection: " + stack;
  if (!timed_out && code == FREERDP_ERROR_TLS_CONNECT_FAILED) return "TLS upgrade: TLS handshake: " + stack;
  return "begin connection: " + stack;
}

struct Attempt {
  std::unique_ptr<Instance> instance;
  std::string error;  // without the "RDP connect" prefix
};

Attempt connect_once(SessionState& st, const Target& t, const std::filesystem::path& config_dir, bool nla,
                     std::uint16_t w, std::uint16_t h) {
  Attempt a;
  a.instance = std::make_unique<Instance>();
  OwnedSocket sock;
  if (auto opened = open_socket(t, sock); !opened) {
    a.error = opened.error().message;
    return a;
  }
  int given = ::fcntl(sock.fd, F_DUPFD_CLOEXEC, 0);
  if (given < 0) {
    a.error = fmt::format("TCP connect: {}", std::strerror(errno));
    return a;
  }
  auto* inst = freerdp_new();
  a.instance->inst = inst;
  if (!inst) {
    ::close(given);
    a.error = "could not create the RDP client";
    return a;
  }
  inst->ContextSize = sizeof(ClientContext);
  inst->PreConnect = pre_connect;
  inst->PostConnect = post_connect;
  inst->PostDisconnect = post_disconnect;
  inst->VerifyX509Certificate = verify_certificate;
  if (!freerdp_context_new(inst)) {
    freerdp_free(inst);
    a.instance->inst = nullptr;
    ::close(given);
    a.error = "could not create the RDP client context";
    return a;
  }
  reinterpret_cast<ClientContext*>(inst->context)->state = &st;
  auto* s = inst->settings;
  freerdp_settings_set_string(s, FreeRDP_ConfigPath, config_dir.c_str());
  // "|" names a socket that is already connected, passed in place of the port; FreeRDP owns it
  // from here. The host and port the certificate is pinned for stay in the session state.
  freerdp_settings_set_string(s, FreeRDP_ServerHostname, "|");
  freerdp_settings_set_uint32(s, FreeRDP_ServerPort, static_cast<UINT32>(given));
  freerdp_settings_set_string(s, FreeRDP_Username, t.user.c_str());
  freerdp_settings_set_string(s, FreeRDP_Password, t.password.c_str());
  if (t.domain) freerdp_settings_set_string(s, FreeRDP_Domain, t.domain->c_str());
  freerdp_settings_set_uint32(s, FreeRDP_DesktopWidth, w);
  freerdp_settings_set_uint32(s, FreeRDP_DesktopHeight, h);
  freerdp_settings_set_bool(s, FreeRDP_TlsSecurity, TRUE);
  freerdp_settings_set_bool(s, FreeRDP_NlaSecurity, nla ? TRUE : FALSE);
  freerdp_settings_set_bool(s, FreeRDP_RdpSecurity, FALSE);
  freerdp_settings_set_bool(s, FreeRDP_ExtSecurity, FALSE);
  freerdp_settings_set_bool(s, FreeRDP_NegotiateSecurityLayer, TRUE);
  freerdp_settings_set_bool(s, FreeRDP_ExternalCertificateManagement, TRUE);
  freerdp_settings_set_bool(s, FreeRDP_IgnoreCertificate, FALSE);
  freerdp_settings_set_bool(s, FreeRDP_AutoReconnectionEnabled, FALSE);
  freerdp_settings_set_bool(s, FreeRDP_SoftwareGdi, TRUE);
  freerdp_settings_set_string(s, FreeRDP_ClientHostname, "brevane");
  freerdp_settings_set_string(s, FreeRDP_ClientDir, "C:\\Windows\\System32\\mstscax.dll");
  freerdp_settings_set_uint32(s, FreeRDP_KeyboardType, 4);
  freerdp_settings_set_uint32(s, FreeRDP_KeyboardFunctionKey, 12);
  freerdp_settings_set_uint32(s, FreeRDP_KeyboardSubType, 0);
  freerdp_settings_set_uint32(s, FreeRDP_KeyboardLayout, 0);
  freerdp_settings_set_uint32(s, FreeRDP_ClientBuild, 0);
  freerdp_settings_set_uint32(s, FreeRDP_OsMajorType, OSMAJORTYPE_MACINTOSH);
  freerdp_settings_set_uint32(s, FreeRDP_PerformanceFlags, 0x86);
  freerdp_performance_flags_split(s);
  freerdp_settings_set_uint32(s, FreeRDP_TcpAckTimeout, 10000);
  freerdp_settings_set_uint32(s, FreeRDP_TcpConnectTimeout, 10000);

  st.trust = {};
  bool ok = false;
  bool timed_out = false;
  {
    ConnectWatchdog watchdog(sock.fd);
    ok = freerdp_connect(inst);
    timed_out = watchdog.fired();
  }
  if (ok && !timed_out) {
    a.instance->connected = true;
    return a;
  }
  a.instance->connected = true;  // freerdp_disconnect cleans a half-made connection too
  if (st.trust.required) a.error = "TLS upgrade: " + st.trust.required->text();
  else if (st.trust.mismatch) a.error = "TLS upgrade: " + st.trust.mismatch->text();
  else if (st.trust.error) a.error = *st.trust.error;
  else
    a.error = failure_text(st, freerdp_get_last_error(inst->context), timed_out);
  return a;
}

// The opener's answer, sent once. The channel belongs to the opener's io_context, and the session
// thread can outlive that (a session whose runtime stops first), so the thread lets go of the
// channel once it has sent.
struct StartResult {
  std::shared_ptr<util::Channel<util::Result<void>>> channel;
  void send(util::Result<void> r) {
    if (!channel) return;
    channel->try_send(boost::system::error_code{}, std::move(r));
    channel.reset();
  }
};

RECTANGLE_16 whole_desktop(freerdp* inst) {
  auto* gdi = inst->context->gdi;
  return {0, 0, static_cast<UINT16>(gdi->width - 1), static_cast<UINT16>(gdi->height - 1)};
}

void report_unsent(freerdp* inst, const char* what) {
  auto code = freerdp_get_last_error(inst->context);
  std::fprintf(stderr, "rdp: %s could not be sent: %s\n", what,
               code ? freerdp_get_last_error_string(code) : "the write failed");
}

// Tells the server the desktop is shown, as a client does once its window is on screen: a server
// may hold back its output until it hears so.
void allow_display_updates(freerdp* inst) {
  auto all = whole_desktop(inst);
  if (inst->update && inst->update->SuppressOutput && !inst->update->SuppressOutput(inst->context, 1, &all))
    report_unsent(inst, "allowing display updates");
}

// Asks for the whole desktop: some servers (xrdp among them) paint only what changes after the
// connection, so without this request the first picture can stay missing until then.
void request_whole_desktop(freerdp* inst) {
  auto all = whole_desktop(inst);
  if (!inst->update || !inst->update->RefreshRect)
    std::fprintf(stderr, "rdp: refresh could not be encoded: the client has no refresh request\n");
  else if (!inst->update->RefreshRect(inst->context, 1, &all))
    report_unsent(inst, "refresh");
}

// Until a first picture arrives the request is repeated once a second, for a while: xrdp answers a
// request that comes before its desktop (an Xorg its session manager starts after the login) is
// attached with nothing, and a still desktop sends nothing of its own afterwards.
constexpr auto kPictureRequestEvery = std::chrono::seconds(1);
constexpr int kPictureRequests = 15;

void send_fastpath(rdpInput* input, const std::vector<FastPathEvent>& events) {
  for (const auto& e : events) {
    if (e.kind == FastPathEvent::Kind::Mouse) {
      freerdp_input_send_mouse_event(input, e.flags, e.x, e.y);
    } else {
      UINT16 flags = 0;
      if (e.flags & 0x01) flags |= KBD_FLAGS_RELEASE;
      if (e.flags & 0x02) flags |= KBD_FLAGS_EXTENDED;
      freerdp_input_send_keyboard_event(input, flags, e.code);
    }
  }
}

void run_session(std::shared_ptr<util::AppHandle> app, std::string id, Target target, std::optional<std::uint16_t> width,
                 std::optional<std::uint16_t> height, std::shared_ptr<InputChannel> input, StartResult& start) {
  SessionState st{app, id, target.host, target.port, {}};
  auto w = clamp_dimension(width, 1280), h = clamp_dimension(height, 800);
  Attempt connected;
  std::string failure;
  auto config_dir = private_config_dir();
  if (!config_dir) {
    failure = config_dir.error().message;
  } else if (auto first = connect_once(st, target, *config_dir, false, w, h); first.error.empty()) {
    connected = std::move(first);
  } else if (st.trust.required || st.trust.mismatch) {
    failure = first.error;
  } else {
    first.instance.reset();
    auto second = connect_once(st, target, *config_dir, true, w, h);
    if (second.error.empty()) connected = std::move(second);
    else {
      failure = fmt::format("no-NLA: {}; NLA (CredSSP): {}", first.error, second.error);
      st.trust = {};  // the combined text no longer carries the trust outcome
    }
  }
  if (!failure.empty()) {
    auto message = fmt::format("RDP connect {}:{} failed: {}", target.host, target.port, failure);
    if (st.trust.required)
      emit_value(*app, "rdp://trust-required",
                 TrustRequiredPayload{id, target.host, target.port, st.trust.required->fingerprint});
    else if (st.trust.mismatch)
      emit_value(*app, "rdp://trust-mismatch",
                 TrustMismatchPayload{id, target.host, target.port, st.trust.mismatch->expected,
                                      st.trust.mismatch->presented});
    start.send(util::fail(message));
    emit_value(*app, "rdp://error", ErrPayload{id, message});
    input->mark_receiver_gone();
    return;
  }

  auto* inst = connected.instance->inst;
  auto* gdi = inst->context->gdi;
  emit_value(*app, "rdp://size", SizePayload{id, static_cast<std::uint16_t>(gdi->width), static_cast<std::uint16_t>(gdi->height)});
  start.send({});

  allow_display_updates(inst);
  request_whole_desktop(inst);
  auto next_request = std::chrono::steady_clock::now() + kPictureRequestEvery;
  int requests_left = kPictureRequests - 1;

  InputTracker tracker;
  std::optional<std::string> error;
  for (;;) {
    bool closed = false;
    bool leave = false;
    // Serve every waiting input before the next server read.
    while (auto msg = input->try_pop(closed)) {
      if (auto* p = std::get_if<RdpPointer>(&msg->value)) {
        send_fastpath(inst->input, tracker.pointer(p->x, p->y, p->buttons));
      } else if (auto* k = std::get_if<RdpKey>(&msg->value)) {
        send_fastpath(inst->input, tracker.key(k->scancode, k->down));
      } else {
        leave = true;
        break;
      }
    }
    if (leave || closed) break;
    HANDLE handles[64];
    DWORD count = freerdp_get_event_handles(inst->context, handles, 64);
    if (count == 0) {
      error = "could not read the RDP connection's event handles";
      break;
    }
    DWORD status = WaitForMultipleObjects(count, handles, FALSE, 50);
    if (!st.pictured && requests_left > 0 && std::chrono::steady_clock::now() >= next_request) {
      request_whole_desktop(inst);
      --requests_left;
      next_request += kPictureRequestEvery;
    }
    if (status == WAIT_FAILED) {
      error = "waiting for the RDP server failed";
      break;
    }
    if (!freerdp_check_event_handles(inst->context)) {
      if (freerdp_shall_disconnect(inst)) break;  // the server ended the session
      auto code = freerdp_get_last_error(inst->context);
      error = code ? fmt::format("{} [0x{:08X}]", freerdp_get_last_error_string(code), code)
                   : std::string("the RDP connection was lost");
      break;
    }
    if (freerdp_shall_disconnect(inst)) break;
  }
  if (error) emit_value(*app, "rdp://error", ErrPayload{id, *error});
  input->mark_receiver_gone();
  connected.instance.reset();
}

}  // namespace

util::Task<util::Result<RdpSender>> open_rdp(std::shared_ptr<util::AppHandle> app, std::string session_id,
                                              Target target, std::optional<std::uint16_t> width,
                                              std::optional<std::uint16_t> height) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto result = std::make_shared<util::Channel<util::Result<void>>>(ex, 1);
  auto input = std::make_shared<InputChannel>();
  std::shared_ptr<SessionThread> thread;
  try {
    thread = std::make_shared<SessionThread>(std::thread([app, session_id, target, width, height, input,
                                                          result]() mutable {
      StartResult start{std::move(result)};
      try {
        run_session(std::move(app), std::move(session_id), std::move(target), width, height, input, start);
      } catch (const std::exception& e) {
        start.send(util::fail(fmt::format("RDP session thread failed: {}", e.what())));
      } catch (...) {
        start.send(util::fail("RDP session thread ended without reporting a result"));
      }
      start.send(util::fail("RDP session thread ended without reporting a result"));  // no-op once sent
      input->mark_receiver_gone();
    }));
  } catch (const std::system_error& e) {
    co_return util::fail(fmt::format("could not start the RDP session thread: {}", e.what()));
  }
  RdpSender sender(input, thread);
  boost::system::error_code ec;
  auto r = co_await result->async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ec) co_return util::fail("RDP session thread ended without reporting a result");
  if (!r) {
    // A failed start ends the thread right after its answer: it is gone when the caller hears.
    co_await thread->join();
    co_return util::fail(r.error());
  }
  co_return sender;
}

util::Task<void> RdpSessions::insert(const std::string& id, RdpSender sender) {
  auto g = co_await mutex_.lock();
  map_[id] = std::move(sender);
}
util::Task<std::optional<RdpSender>> RdpSessions::find(const std::string& id) {
  auto g = co_await mutex_.lock();
  auto it = map_.find(id);
  if (it == map_.end()) co_return std::nullopt;
  co_return it->second;
}
util::Task<std::optional<RdpSender>> RdpSessions::remove(const std::string& id) {
  auto g = co_await mutex_.lock();
  auto it = map_.find(id);
  if (it == map_.end()) co_return std::nullopt;
  auto s = it->second;
  map_.erase(it);
  co_return s;
}

util::Task<std::vector<RdpSender>> RdpSessions::take_all() {
  auto g = co_await mutex_.lock();
  std::vector<RdpSender> out;
  for (auto& [id, snd] : map_) out.push_back(snd);
  map_.clear();
  co_return out;
}

session::SessionKind session_kind(RdpSessions& sessions) {
  session::SessionKind kind;
  kind.name = "rdp";
  kind.drop_one = [&sessions](const std::string& id) -> util::Task<void> {
    if (auto snd = co_await sessions.remove(id)) co_await snd->close();
  };
  kind.drop_all = [&sessions]() -> util::Task<void> {
    auto all = co_await sessions.take_all();
    // Every session is told first, so they wind down side by side.
    for (auto& snd : all) snd.send(RdpInput{RdpClose{}});
    for (auto& snd : all) co_await snd.close();
  };
  return kind;
}

util::Task<void> rdp_pointer(RdpSessions& s, const std::string& id, std::uint16_t x, std::uint16_t y, std::uint8_t buttons) {
  if (auto snd = co_await s.find(id)) snd->send(RdpInput{RdpPointer{x, y, buttons}});
}
util::Task<void> rdp_key(RdpSessions& s, const std::string& id, std::uint16_t scancode, bool down) {
  if (auto snd = co_await s.find(id)) snd->send(RdpInput{RdpKey{scancode, down}});
}
util::Task<void> close_rdp(RdpSessions& s, const std::string& id) {
  if (auto snd = co_await s.remove(id)) co_await snd->close();
}

}  // namespace rdp
