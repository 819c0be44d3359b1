#pragma once
// The backup operations' view of an installation without a core: a runtime of its own, an event
// log in memory and the store of a data folder behind its lock; no Navrillo module.
#include <filesystem>
#include <memory>

#include "backup/backup.hpp"
#include "support/memory_host.hpp"

namespace testsupport {

struct LocalInstallation {
  util::Runtime rt{2};
  std::shared_ptr<MemoryHost> host;
  util::AsyncMutex lock;
  std::shared_ptr<Store> store;
  backup::Installation inst;

  explicit LocalInstallation(const std::filesystem::path& dir)
      : host(std::make_shared<MemoryHost>(rt, dir)), store(std::make_shared<Store>(Store::load(dir))) {
    inst.store_lock = &lock;
    inst.store = &store;
    inst.data_dir = dir;
    inst.logs = host;
    inst.navrillo = {};
  }
  ~LocalInstallation() {
    (void)host->drain();
    rt.stop();
  }
  LocalInstallation(const LocalInstallation&) = delete;
  LocalInstallation& operator=(const LocalInstallation&) = delete;
};

}  // namespace testsupport
