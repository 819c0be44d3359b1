#include "support/dropbear_fixture.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "support/sshd_fixture.hpp"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

struct UserFiles {
  fs::path ssh_dir;
  fs::path keys;
  uid_t uid;
  gid_t gid;
};

UserFiles user_files() {
  ensure_test_user();
  passwd* pw = ::getpwnam(SshdFixture::kUser);
  if (!pw || !pw->pw_dir) throw std::runtime_error("the test user has no home folder");
  fs::path ssh_dir = fs::path(pw->pw_dir) / ".ssh";
  return {ssh_dir, ssh_dir / "authorized_keys", pw->pw_uid, pw->pw_gid};
}

// Rewrites the user's authorized_keys under an exclusive lock; edit gets the lines and changes them.
template <class Edit>
void edit_authorized_keys(Edit edit) {
  UserFiles u = user_files();
  fs::create_directories(u.ssh_dir);
  // Dropbear refuses keys in a folder or file that others can write, or that another user owns.
  ::chown(u.ssh_dir.c_str(), u.uid, u.gid);
  ::chmod(u.ssh_dir.c_str(), 0700);
  int lock = ::open((u.ssh_dir / ".bv-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) throw std::runtime_error("cannot lock the test user's authorized_keys");
  ::flock(lock, LOCK_EX);
  std::vector<std::string> lines;
  {
    std::istringstream in(fs::exists(u.keys) ? read_file(u.keys) : std::string());
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) lines.push_back(l);
  }
  edit(lines);
  std::string out;
  for (auto& l : lines) out += l + "\n";
  fs::path tmp = u.keys.string() + ".tmp";
  write_file(tmp, out);
  ::chown(tmp.c_str(), u.uid, u.gid);
  ::chmod(tmp.c_str(), 0600);
  fs::rename(tmp, u.keys);
  ::flock(lock, LOCK_UN);
  ::close(lock);
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

void add_authorized_key(const std::string& line) {
  std::string l = trim(line);
  edit_authorized_keys([&](std::vector<std::string>& lines) { lines.push_back(l); });
}

void remove_authorized_key(const std::string& line) {
  std::string l = trim(line);
  edit_authorized_keys([&](std::vector<std::string>& lines) { std::erase(lines, l); });
}

DropbearFixture::DropbearFixture() : dir_("dropbear") {
  ensure_test_user();
  fs::path hk = dir_ / "host_key";
  fs::path uk = dir_ / "user_rsa";
  std::string q = "'";
  if (run_shell("dropbearkey -t ed25519 -f " + q + hk.string() + q + " >/dev/null 2>&1") != 0)
    throw std::runtime_error("dropbearkey failed");
  if (run_shell("ssh-keygen -q -t rsa -b 3072 -N '' -f " + q + uk.string() + q) != 0)
    throw std::runtime_error("ssh-keygen failed");
  rsa_key_ = read_file(uk);
  rsa_pub_ = trim(read_file(uk.string() + ".pub"));
  add_authorized_key(rsa_pub_);
  std::string log = (dir_ / "dropbear.log").string();
  // A port picked as free can be taken by another test's server before dropbear binds it: dropbear
  // then exits and the next port is tried; only a listener dropbear itself holds counts.
  for (int attempt = 0; attempt < 5 && !server_; ++attempt) {
    port_ = free_port();
    std::string listen = host_ + ":" + std::to_string(port_);
    server_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        "/bin/sh", "-c",
        "exec /usr/sbin/dropbear -F -E -p " + listen + " -r '" + hk.string() + "' -P '" +
            (dir_ / "pid").string() + "' 2>>'" + log + "'"});
    if (!wait_for_own_port(*server_, port_, std::chrono::seconds(30))) server_.reset();
  }
  if (!server_) {
    remove_authorized_key(rsa_pub_);
    throw std::runtime_error("dropbear did not start listening: " + read_file(log));
  }
}

DropbearFixture::~DropbearFixture() {
  server_.reset();
  try {
    remove_authorized_key(rsa_pub_);
  } catch (...) {
    // the key stays behind; it is this fixture's own throw-away key
  }
}

}  // namespace testsupport
