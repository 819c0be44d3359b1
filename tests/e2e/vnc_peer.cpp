// The VNC peer of the window tests: a small desktop served by x11vnc under Xvfb (or TigerVNC's Xvnc
// with --xvnc) on 127.0.0.1. Prints "port N" once it listens; then each standard-input line
// "fill X Y W H RRGGBB" paints a rectangle and answers "filled" (or "failed"). Ends, and stops its
// servers, when standard input closes.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "support/vnc_server_fixture.hpp"

int main(int argc, char** argv) {
  auto kind = testsupport::VncServer::Kind::X11vnc;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--xvnc") == 0) kind = testsupport::VncServer::Kind::TigerVnc;
  testsupport::VncServer server(640, 400, "", kind);
  if (!server.ok()) {
    std::fprintf(stderr, "vnc peer: could not start the VNC server\n");
    return 1;
  }
  std::printf("port %d\n", server.port());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    int x = 0, y = 0, w = 0, h = 0;
    std::uint32_t rgb = 0;
    in >> verb >> x >> y >> w >> h >> std::hex >> rgb;
    const bool done = verb == "fill" && !in.fail() && server.display().fill(x, y, w, h, rgb);
    std::printf("%s\n", done ? "filled" : "failed");
    std::fflush(stdout);
  }
  return 0;
}
