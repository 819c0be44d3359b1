#pragma once
// A Proxmox VE host for tests: a real sshd on 127.0.0.1 whose ForceCommand logs each command line
// exactly and runs it with a fake "pvesh" first on PATH. The fake answers each kind of call from a
// file the test writes (output and exit status) and exits 2 on a path it does not know.
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/sshd_fixture.hpp"
#include "support/temp_dir.hpp"

namespace pve_test {

class FakePveHost {
 public:
  FakePveHost() {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "answers");
    const std::string d = dir_.path().string();
    testsupport::write_file(dir_ / "wrapper.sh",
                            "#!/bin/sh\n"
                            "printf '%s\\n' \"$SSH_ORIGINAL_COMMAND\" >> '" +
                                d +
                                "/commands.log'\n"
                                "PATH='" +
                                d + "/bin':$PATH exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"\n");
    testsupport::write_file(dir_ / "bin" / "pvesh",
                            "#!/bin/sh\n"
                            "A='" +
                                d +
                                "/answers'\n"
                                "case \"$*\" in\n"
                                "  'get /cluster/resources --output-format json') f=resources ;;\n"
                                "  'get /cluster/resources --type vm --output-format json') f=vms ;;\n"
                                "  get\\ /nodes/*/tasks/*/status\\ --output-format\\ json) f=task ;;\n"
                                "  create\\ /nodes/*/*/*/status/*) f=create ;;\n"
                                "  *) echo \"no such path: $*\" >&2; exit 2 ;;\n"
                                "esac\n"
                                "[ -f \"$A/$f.delay\" ] && sleep \"$(cat \"$A/$f.delay\")\"\n"
                                "[ -f \"$A/$f.out\" ] && cat \"$A/$f.out\"\n"
                                "[ -f \"$A/$f.rc\" ] && exit \"$(cat \"$A/$f.rc\")\"\n"
                                "exit 0\n");
    testsupport::write_file(dir_ / "commands.log", "");
    ::chmod((dir_ / "wrapper.sh").c_str(), 0755);
    ::chmod((dir_ / "bin" / "pvesh").c_str(), 0755);
    ::chmod((dir_ / "commands.log").c_str(), 0666);
    for (auto p : {dir_.path(), dir_ / "bin", dir_ / "answers"}) ::chmod(p.c_str(), 0755);
    sshd_ = std::make_unique<testsupport::SshdFixture>("ForceCommand " + d + "/wrapper.sh\n");
    testsupport::write_file(dir_ / "user_key", sshd_->user_private_key());
    ::chmod((dir_ / "user_key").c_str(), 0600);
  }

  // What the fake prints and its exit status for one kind of call: "resources" (the full
  // inventory), "vms" (guests only), "task" (a task's status) or "create" (a power request).
  void answer(const std::string& kind, const std::string& output, int exit_status = 0) {
    testsupport::write_file(dir_ / "answers" / (kind + ".out"), output);
    testsupport::write_file(dir_ / "answers" / (kind + ".rc"), std::to_string(exit_status));
    ::chmod((dir_ / "answers" / (kind + ".out")).c_str(), 0644);
    ::chmod((dir_ / "answers" / (kind + ".rc")).c_str(), 0644);
  }

  // Makes one kind of call wait this many seconds before it answers.
  void delay(const std::string& kind, int seconds) {
    testsupport::write_file(dir_ / "answers" / (kind + ".delay"), std::to_string(seconds));
    ::chmod((dir_ / "answers" / (kind + ".delay")).c_str(), 0644);
  }

  // Every command line the host received, in order.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    std::istringstream in(testsupport::read_file(dir_ / "commands.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void clear_commands() { testsupport::write_file(dir_ / "commands.log", ""); }

  // The arguments of connect_integration for a key login to this host.
  nlohmann::json connect_args(const std::string& name) const {
    return {{"kind", "pve"},
            {"config",
             {{"host", "127.0.0.1"},
              {"port", std::to_string(port())},
              {"user", testsupport::SshdFixture::kUser},
              {"authMethod", "key"},
              {"keyPath", key_path()},
              {"name", name}}}};
  }

  int port() const { return sshd_->port(); }
  std::string key_path() const { return (dir_ / "user_key").string(); }
  testsupport::SshdFixture& sshd() { return *sshd_; }

 private:
  testsupport::TempDir dir_{"bv-pve"};
  std::unique_ptr<testsupport::SshdFixture> sshd_;
};

}  // namespace pve_test
