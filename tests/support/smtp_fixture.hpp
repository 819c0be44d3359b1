#pragma once
// A real SMTP server for tests: Debian's aiosmtpd on 127.0.0.1 with a handler that stores every
// received message, optionally with STARTTLS or implicit TLS under a throwaway CA.
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/peer_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace testsupport {

struct ReceivedMail {
  std::string mail_from;
  std::vector<std::string> rcpt_tos;
  std::string raw;         // the message as it arrived (CRLF line ends)
  nlohmann::json headers;  // name -> list of decoded values
  std::string body;        // decoded text body
  bool tls = false;
  std::string header(const std::string& name) const;  // first value or ""
};

class SmtpServer {
 public:
  enum class Tls { None, StartTls, Implicit };
  explicit SmtpServer(Tls tls = Tls::None);
  ~SmtpServer();
  int port() const { return port_; }
  // The CA that signed the server certificate (TLS modes only).
  std::string ca_file() const { return ca_.ca_cert.string(); }
  // Messages received so far, in arrival order.
  std::vector<ReceivedMail> received() const;
  // Waits until at least n messages arrived (or the limit passed) and returns them.
  // A silent peer: stops (SIGSTOP) the server, so connections are accepted by the kernel but never
  // answered; thaw (and the fixture's end) continues it.
  void freeze();
  void thaw();
  std::vector<ReceivedMail> wait_for(std::size_t n,
                                     std::chrono::seconds limit = std::chrono::seconds(30)) const;

 private:
  TempDir dir_{"bv-smtp"};
  TestCa ca_;
  int port_ = 0;
  std::unique_ptr<PeerProcess> proc_;
  bool frozen_ = false;
};

}  // namespace testsupport
