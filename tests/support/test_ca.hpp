#pragma once
// A throwaway CA and a server certificate for 127.0.0.1, ::1 and localhost, made with openssl.
#include <filesystem>
#include <string>

namespace testsupport {

struct TestCa {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};

// Creates the files inside dir (once per dir). Throws when openssl fails.
TestCa make_test_ca(const std::filesystem::path& dir);

}  // namespace testsupport
