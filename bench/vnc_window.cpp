// The VNC peer of bench/vnc_window.mjs: a 1920x1080 desktop served by x11vnc under Xvfb (or by
// TigerVNC's Xvnc with --xvnc) whose whole screen changes colour about 60 times a second, so the
// viewer is always the slower side. x11vnc looks for changes every 5 ms and sends them 5 ms later
// (its defaults, 20 ms each, cap a full-screen loop near 7 pictures a second on their own). Prints "port N"
// once the server listens and animates until its standard input closes; the servers stop with it.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "support/vnc_server_fixture.hpp"

int main(int argc, char** argv) {
  auto kind = testsupport::VncServer::Kind::X11vnc;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--xvnc") == 0) kind = testsupport::VncServer::Kind::TigerVnc;
  std::vector<std::string> extra;
  if (kind == testsupport::VncServer::Kind::X11vnc) extra = {"-wait", "5", "-defer", "5"};
  testsupport::VncServer server(1920, 1080, "", kind, extra);
  if (!server.ok()) {
    std::fprintf(stderr, "could not start the VNC server\n");
    return 1;
  }
  std::printf("port %d\n", server.port());
  std::fflush(stdout);
  const std::uint32_t colours[] = {0x336699, 0x996633, 0x339966, 0x663399};
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  unsigned n = 0;
  for (;; ++n) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      char b[64];
      if (::read(STDIN_FILENO, b, sizeof b) <= 0) break;
    }
    server.display().fill(0, 0, 1920, 1080, colours[n % 4]);
    next += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
    if (std::chrono::steady_clock::now() > next + std::chrono::milliseconds(100))
      next = std::chrono::steady_clock::now();
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "vnc peer: %u whole-screen changes in %.1f s\n", n, took.count());
  return 0;
}
