// What the window's renderer check costs at start: the application object made as the window makes
// it, then framework::choose_scene_graph() (an OpenGL context made current on an offscreen surface
// to read its renderer's name). Prints, in ms, the check itself and the time from the process start
// to its answer, beside the application object's own construction for reference.
//   bench_window_renderer_check   (one start; bench/window_renderer_check.sh runs several and compares)
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "graphics.hpp"

namespace {

// Milliseconds since this process started (its start time in /proc/self/stat, on the boot clock).
double since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  // The fields after the command's closing parenthesis; the start time is field 22 overall.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
  }
  const double started = std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - started) * 1000;
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const auto t0 = std::chrono::steady_clock::now();
  QApplication app(argc, argv);
  const double application = ms_since(t0);
  const auto t1 = std::chrono::steady_clock::now();
  const auto renderer = framework::choose_scene_graph();
  const double check = ms_since(t1);
  std::printf("application %.2f ms, check %.2f ms, answered %.1f ms after the process start (%s)\n",
              application, check, since_process_start(),
              renderer ? renderer->c_str() : "hardware OpenGL or the user's choice");
  return 0;
}
