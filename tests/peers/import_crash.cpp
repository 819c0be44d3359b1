// An import in a process of its own that ends itself with SIGKILL when it reaches one named step
// of the import (or a few milliseconds after it), so a test can check what the next start makes
// of what the import left. Arguments: data folder, bundle, password, step, delay in milliseconds.
// Exit status 0: the import ran to its end without reaching the step.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "support/local_installation.hpp"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: import_crash_peer DIR BUNDLE PASSWORD STEP DELAY_MS\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::string at = argv[4];
  const int delay_ms = std::atoi(argv[5]);
  testsupport::LocalInstallation local(dir);
  backup::Installation& inst = local.inst;
  inst.on_step = [&](std::string_view step) {
    if (step != at) return;
    if (delay_ms <= 0) ::kill(::getpid(), SIGKILL);
    std::thread([delay_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      ::kill(::getpid(), SIGKILL);
    }).detach();
  };
  auto r =
      util::run_sync(local.rt, backup::import_backup(inst, {argv[2], std::nullopt, std::string(argv[3])}));
  if (!r) std::fprintf(stderr, "import failed: %s\n", r.error().message.c_str());
  return r ? 0 : 1;
}
