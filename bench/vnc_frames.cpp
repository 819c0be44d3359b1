// Full-screen update loop on a local x11vnc: how many whole 1920x1080 pictures per second reach the
// event sink, and how many payload bytes each costs, as JSON events (base64) and over the window's
// picture socket (raw pixels). Beside it, the per-picture cost of each encoding for the page. Needs
// Xvfb and x11vnc on the machine.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "bridge/session.hpp"
#include "util/app_handle.hpp"
#include "util/records.hpp"
#include "util/runtime.hpp"
#include "vnc/session.hpp"
// The benchmark starts the same peers the tests use.
#include "../tests/support/vnc_server_fixture.cpp"
#include "../tests/support/xvfb_fixture.cpp"

// The one helper of the test support library the fixtures need.
int testsupport::free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

namespace {

constexpr int kW = 1920, kH = 1080;

class Sink final : public util::AppHandle {
 public:
  void emit(std::string_view event, const nlohmann::json& p) override {
    if (event != "vnc://frame") return;
    const auto& data = p["data"].get_ref<const std::string&>();
    bytes_ += data.size();
    ++events_;
    int x = p["x"], y = p["y"], w = p["w"], h = p["h"];
    if (x + w != kW || y + h != kH || data.size() < 8) return;
    // Decode only the base64 groups that hold the rectangle's last pixel (the screen's corner).
    std::size_t total = std::size_t(w) * h * 4;
    std::size_t group = (total - 4) / 3;
    std::size_t from = group * 4;
    if (from >= data.size()) return;
    unsigned char buf[16] = {};
    EVP_DecodeBlock(buf, reinterpret_cast<const unsigned char*>(data.data() + from), int(data.size() - from));
    const unsigned char* px = buf + ((total - 4) - group * 3);
    std::uint32_t rgb = (std::uint32_t(px[0]) << 16) | (std::uint32_t(px[1]) << 8) | px[2];
    {
      std::lock_guard lk(mu_);
      corner_ = rgb;
    }
    cv_.notify_all();
  }
  // In binary mode the sink stands for a window with a picture socket.
  bool emit_binary(std::string_view event, const nlohmann::json& p,
                   std::span<const std::uint8_t> px) override {
    if (!binary_) return false;
    if (event != "vnc://frame") return true;
    bytes_ += px.size();
    ++events_;
    int x = p["x"], y = p["y"], w = p["w"], h = p["h"];
    if (x + w != kW || y + h != kH || px.size() < 4) return true;
    const std::uint8_t* last = px.data() + px.size() - 4;
    {
      std::lock_guard lk(mu_);
      corner_ = (std::uint32_t(last[0]) << 16) | (std::uint32_t(last[1]) << 8) | last[2];
    }
    cv_.notify_all();
    return true;
  }
  bool binary_ = false;
  void post_to_main(std::function<void()> fn) override { fn(); }
  util::Result<void> open_url(std::string_view) override {
    return util::fail("not supported on this platform");
  }
  void open_dialog(util::OpenDialogOptions, util::DialogReply r) override { r(std::nullopt); }
  void save_dialog(util::SaveDialogOptions, util::DialogReply r) override { r(std::nullopt); }

  bool wait_corner(std::uint32_t rgb) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return corner_ == rgb; });
  }
  std::atomic<std::uint64_t> bytes_{0}, events_{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint32_t corner_ = 0xffffffff;
};

void BM_VncFullScreenUpdates(benchmark::State& state) {
  const bool binary = state.range(0) == 1;
  // x11vnc's defaults look for changes every 20 ms and send them 20 ms later; tuned, 5 ms each.
  const bool tuned = state.range(1) == 1;
  state.SetLabel(std::string(binary ? "picture socket" : "JSON events") +
                 (tuned ? ", x11vnc -wait 5 -defer 5" : ""));
  testsupport::VncServer server(
      kW, kH, "", testsupport::VncServer::Kind::X11vnc,
      tuned ? std::vector<std::string>{"-wait", "5", "-defer", "5"} : std::vector<std::string>{});
  if (!server.ok()) {
    state.SkipWithError("could not start Xvfb and x11vnc");
    return;
  }
  util::Runtime rt(2);
  auto sink = std::make_shared<Sink>();
  sink->binary_ = binary;
  auto stream = vnc::connect_tcp("127.0.0.1", static_cast<std::uint16_t>(server.port()));
  if (!stream) {
    state.SkipWithError("could not connect to x11vnc");
    return;
  }
  auto sender =
      boost::asio::co_spawn(rt.executor(),
                            vnc::open_vnc(sink, vnc::new_session_id(), std::move(*stream), "", nullptr),
                            boost::asio::use_future)
          .get();
  if (!sender) {
    state.SkipWithError(sender.error().message.c_str());
    return;
  }
  // Wait for the first whole picture (black).
  sink->wait_corner(0x000000);
  std::uint64_t bytes0 = sink->bytes_;
  std::uint32_t colours[2] = {0x336699, 0x996633};
  std::int64_t frames = 0;
  for (auto _ : state) {
    auto c = colours[frames % 2];
    server.display().fill(0, 0, kW, kH, c);
    if (!sink->wait_corner(c)) {
      state.SkipWithError("the update did not arrive");
      break;
    }
    ++frames;
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["bytes_per_frame"] =
      frames ? static_cast<double>(sink->bytes_ - bytes0) / static_cast<double>(frames) : 0.0;
  *sender = {};
}
BENCHMARK(BM_VncFullScreenUpdates)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->UseRealTime();

// One whole picture as the server sent it (blue, green, red, x).
std::vector<std::uint8_t> server_picture() {
  std::vector<std::uint8_t> px(std::size_t(kW) * kH * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7);
  return px;
}

// The JSON path for one picture: colour order, base64, the payload value, its text, and the
// bridge message around that text (what bridge::Session::event does).
void BM_FrameEncodingJson(benchmark::State& state) {
  const auto picture = server_picture();
  for (auto _ : state) {
    auto px = picture;
    vnc::swap_red_blue(px);
    auto value = rec::to_value(vnc::FramePayload{"vnc-1", 0, 0, kW, kH, vnc::base64(px.data(), px.size())});
    nlohmann::json msg = {{"t", "event"}, {"event", "vnc://frame"}, {"payload", bridge::to_json_text(value)}};
    benchmark::DoNotOptimize(bridge::to_json_text(msg));
  }
}
BENCHMARK(BM_FrameEncodingJson)->Unit(benchmark::kMillisecond);

// The picture socket's path for one picture: opaque canvas bytes and one message buffer.
void BM_FrameEncodingBinary(benchmark::State& state) {
  const auto picture = server_picture();
  for (auto _ : state) {
    auto px = picture;
    vnc::to_opaque_rgba(px);
    auto header = bridge::to_json_text(nlohmann::json{
        {"event", "vnc://frame"}, {"payload", rec::to_value(vnc::RectPayload{"vnc-1", 0, 0, kW, kH})}});
    std::vector<std::uint8_t> message(4 + header.size() + px.size());
    std::memcpy(message.data() + 4, header.data(), header.size());
    std::memcpy(message.data() + 4 + header.size(), px.data(), px.size());
    benchmark::DoNotOptimize(message.data());
  }
}
BENCHMARK(BM_FrameEncodingBinary)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
