// Full-screen update loop on a local x11vnc: how many whole 1920x1080 pictures per second reach the
// event sink, and how many payload bytes each costs, as JSON events (base64) and over the window's
// picture socket (raw pixels). Beside it, the per-picture cost of each encoding for the page. Needs
// Xvfb and x11vnc on the machine.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "bridge/session.hpp"
#include "util/app_handle.hpp"
#include "util/base64.hpp"
#include "util/records.hpp"
#include "util/runtime.hpp"
#include "vnc/session.hpp"
// The benchmark starts the same peers the tests use.
#include "support/vnc_server_fixture.hpp"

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
  // The core's CPU time (this process alone: the servers are processes of their own).
  auto cpu_seconds = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  const double cpu0 = cpu_seconds();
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
  state.counters["cpu_ms_per_frame"] =
      frames ? (cpu_seconds() - cpu0) * 1000.0 / static_cast<double>(frames) : 0.0;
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
    vnc::to_opaque_rgba(px);
    auto value = rec::to_value(vnc::FramePayload{"vnc-1", 0, 0, kW, kH, util::base64_encode(px.data(), px.size())});
    nlohmann::json msg = {{"t", "event"}, {"event", "vnc://frame"}, {"payload", bridge::to_json_text(value)}};
    benchmark::DoNotOptimize(bridge::to_json_text(msg));
  }
}
BENCHMARK(BM_FrameEncodingJson)->Unit(benchmark::kMillisecond);

// The core's own work on one picture for the picture socket, after the bytes left the socket:
// 0, the earlier path (a zero-filled buffer per picture, the whole picture made canvas bytes, then
// copied into a message of its own); 1, the path now (a buffer of the pool, never cleared, made
// canvas bytes piece by piece as the reads land, handed to the socket without a copy). The socket
// read itself is the same in both and left out: a copy stands for it.
void BM_FrameEncodingBinary(benchmark::State& state) {
  const bool pooled = state.range(0) == 1;
  state.SetLabel(pooled ? "pooled buffer, converted per read, handed over"
                        : "zeroed buffer, converted, copied");
  const auto picture = server_picture();
  constexpr std::size_t kPiece = 256u << 10;
  auto pool = vnc::PixelPool::make();
  for (auto _ : state) {
    auto header = bridge::to_json_text(nlohmann::json{
        {"event", "vnc://frame"}, {"payload", rec::to_value(vnc::RectPayload{"vnc-1", 0, 0, kW, kH})}});
    if (pooled) {
      vnc::PixelBuffer px = pool->take(picture.size(), picture.size());
      for (std::size_t at = 0; at < picture.size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, picture.size() - at);
        std::memcpy(px.data() + at, picture.data() + at, n);
        vnc::to_opaque_rgba({px.data() + at, n});
      }
      vnc::PixelPool::resize(px, picture.size());
      std::vector<std::uint8_t> head(12 + header.size());
      std::memcpy(head.data() + 12, header.data(), header.size());
      benchmark::DoNotOptimize(head.data());
      benchmark::DoNotOptimize(px.data());
    } else {
      std::vector<std::uint8_t> px;
      for (std::size_t at = 0; at < picture.size(); at += std::size_t{1} << 20) {
        const std::size_t n = std::min(std::size_t{1} << 20, picture.size() - at);
        px.resize(at + n);
        std::memcpy(px.data() + at, picture.data() + at, n);
      }
      vnc::to_opaque_rgba(px);
      std::vector<std::uint8_t> message(12 + header.size() + px.size());
      std::memcpy(message.data() + 12, header.data(), header.size());
      std::memcpy(message.data() + 12 + header.size(), px.data(), px.size());
      benchmark::DoNotOptimize(message.data());
    }
  }
}
BENCHMARK(BM_FrameEncodingBinary)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
