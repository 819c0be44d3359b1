/*
 * Runs aiosmtpd as a child process on a loopback port and reads back what it received through a
 * folder of JSON files. The constructor hands that folder to the sink as its last argument;
 * received() parses the files there and wait_for() polls received(). freeze() and thaw() signal
 * the same process, with frozen_ recording whether it is stopped.
 */
#include "support/smtp_fixture.hpp"

#include <signal.h>

#include "support/paths.hpp"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;

// Header names match without regard to case, so "subject" finds "Subject". The casts matter
// because tolower is undefined for negative char values.
std::string ReceivedMail::header(const std::string& name) const {
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    std::string k = it.key();
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return it.value().empty() ? "" : it.value()[0].get<std::string>();
  }
  return "";
}

SmtpServer::SmtpServer(Tls tls) {
  fs::create_directories(dir_ / "mail");
  std::vector<std::string> argv = {"/usr/bin/python3", "-m", "aiosmtpd", "-n"};
  // Another process can take the port between free_port() and the server's bind, so each of up to
  // five attempts picks a new one.
  for (int attempt = 0; attempt < 5 && !proc_; ++attempt) {
    port_ = free_port();
    std::vector<std::string> a = argv;
    a.push_back("-l");
    a.push_back("127.0.0.1:" + std::to_string(port_));
    a.push_back("-c");
    a.push_back("smtp_sink.Sink");
    if (tls != Tls::None) {
      ca_ = make_test_ca(dir_ / "ca");
      a.push_back(tls == Tls::StartTls ? "--tlscert" : "--smtpscert");
      a.push_back(ca_.server_cert.string());
      a.push_back(tls == Tls::StartTls ? "--tlskey" : "--smtpskey");
      a.push_back(ca_.server_key.string());
    }
    a.push_back((dir_ / "mail").string());
    auto p = std::make_unique<PeerProcess>(
        a, std::map<std::string, std::string>{
               {"PYTHONPATH", source_dir() + "/tests/support"}});
    if (wait_for_own_port(*p, port_, std::chrono::seconds(15))) proc_ = std::move(p);
  }
  if (!proc_) throw std::runtime_error("aiosmtpd did not start");
}

// A stopped process would not act on a SIGTERM until continued, so this runs before proc_ is
// destroyed.
SmtpServer::~SmtpServer() { thaw(); }

void SmtpServer::freeze() {
  if (proc_ && !frozen_ && ::kill(proc_->pid(), SIGSTOP) == 0) frozen_ = true;
}

void SmtpServer::thaw() {
  if (proc_ && frozen_) ::kill(proc_->pid(), SIGCONT);
  frozen_ = false;
}

std::vector<ReceivedMail> SmtpServer::received() const {
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  for (const auto& e : fs::directory_iterator(dir_ / "mail"))
    if (e.path().extension() == ".json") files.emplace_back(e.last_write_time(), e.path());
  // Pairs compare by write time first; the path only breaks ties.
  std::sort(files.begin(), files.end());
  std::vector<ReceivedMail> out;
  for (const auto& [t, p] : files) {
    auto j = nlohmann::json::parse(read_file(p));
    ReceivedMail m;
    m.mail_from = j["mail_from"].get<std::string>();
    m.rcpt_tos = j["rcpt_tos"].get<std::vector<std::string>>();
    m.raw = j["raw"].get<std::string>();
    m.headers = j["headers"];
    m.body = j["body"].get<std::string>();
    m.tls = j["tls"].get<bool>();
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<ReceivedMail> SmtpServer::wait_for(std::size_t n, std::chrono::seconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto got = received();
    // Running out of time is not an error: the caller gets fewer than n messages and must check
    // the size.
    if (got.size() >= n || std::chrono::steady_clock::now() > deadline) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

}  // namespace testsupport
