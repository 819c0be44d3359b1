#pragma once
// The large inventory the store, backup and team benchmarks share: 10,000 servers, each with one
// SSH access method, and 10,000 credentials. With `linked`, server i logs in with credential i (a
// password), as a team host's granted servers do.
#include <string>

#include "store/store.hpp"
#include "util/ids.hpp"

namespace bench_support {

inline constexpr int kInventorySize = 10000;

inline void fill_inventory(Store& store, int count = kInventorySize, bool linked = false) {
  for (int i = 0; i < count; ++i) {
    models::Server s;
    s.id = util::new_id("srv");
    s.name = "server-" + std::to_string(i);
    s.host = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    s.tags = {"prod", "rack-" + std::to_string(i % 40)};
    s.os = "linux";
    s.source = "manual";
    models::Authentication a;
    a.id = util::new_id("auth");
    a.name = "key-" + std::to_string(i);
    a.kind = linked ? "password" : "ssh-key";
    if (linked) a.hint = "ops";
    models::AccessMethod m;
    m.protocol = "ssh";
    m.port = 22;
    if (linked) m.auth_id = a.id;
    s.access.push_back(m);
    s.metric_source = "ssh";
    s.poll_interval_sec = 60;
    s.status = "unknown";
    store.servers.push_back(std::move(s));
    store.auths.push_back(std::move(a));
  }
}

}  // namespace bench_support
