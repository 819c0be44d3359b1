// Apple ID token verification rate: the checks with the key set in hand (parsing the token and the
// key set, building the RSA key from n and e, RS256, the claims), beside OpenSSL's RS256 check
// alone of the same signature with the same key; and the whole verification as the sign-in runs
// it, fetching the key set anew each time from the HTTPS stand-in on loopback. The key comes from
// `openssl genrsa`, the key set and the token from the tests' signing script.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "applejwt/applejwt.hpp"
#include "http/http.hpp"
#include "support/http_fixture.hpp"
#include "support/memory_host.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"

namespace {

std::string run_out(const std::string& line) {
  std::string out;
  if (FILE* p = ::popen(line.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

struct Keys {
  testsupport::TempDir dir{"bv-bench-apple"};
  std::string key = (dir.path() / "apple.pem").string();
  std::string jwks;
  std::string token;
  const std::string nonce = "bench-nonce";

  Keys() {
    const std::string script =
        "/usr/bin/python3 " + testsupport::source_dir() + "/tests/core/support/apple_tokens.py ";
    run_out("openssl genrsa -out " + key + " 2048 2>/dev/null");
    jwks = run_out(script + "jwks " + key + " k1");
    const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                         (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
                         .count();
    const nlohmann::json claims = {{"iss", applejwt::kIssuer},
                                   {"aud", applejwt::kClientId},
                                   {"sub", "apple-user-1"},
                                   {"nonce", nonce},
                                   {"exp", exp}};
    token = run_out(script + "sign " + key + " '{\"alg\":\"RS256\",\"kid\":\"k1\"}' '" + claims.dump() + "'");
  }
};

Keys& keys() {
  static Keys k;
  return k;
}

void VerifyWithKeySetInHand(benchmark::State& state) {
  auto& k = keys();
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    auto r = applejwt::verify_with_keys(k.token, k.nonce, k.jwks, now);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
  }
  state.counters["verifications_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The floor: OpenSSL's RS256 check of the same signing input and signature, key already loaded.
void OpenSslRs256Alone(benchmark::State& state) {
  auto& k = keys();
  FILE* f = std::fopen(k.key.c_str(), "r");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (f) std::fclose(f);
  const auto last_dot = k.token.rfind('.');
  const std::string input = k.token.substr(0, last_dot);
  const auto signature = util::base64_decode(k.token.substr(last_dot + 1), util::Base64::url);
  if (!pkey || !signature) {
    state.SkipWithError("could not read the key or the signature");
    return;
  }
  for (auto _ : state) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const bool ok = EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                                     signature->size(), reinterpret_cast<const unsigned char*>(input.data()),
                                     input.size()) == 1;
    if (!ok) {
      state.SkipWithError("OpenSSL refused the signature");
      break;
    }
  }
  state.counters["verifications_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// As the sign-in runs it: the key set fetched over HTTPS for every verification.
void VerifyFetchingTheKeySet(benchmark::State& state) {
  auto& k = keys();
  testsupport::HttpServer server(
      {{"GET", "/auth/keys", 200, {{"Content-Type", "application/json"}}, k.jwks}});
  util::Runtime rt{2};
  http::Settings settings;
  settings.ca_file = server.ca_file();
  const std::string url = server.base_url() + "/auth/keys";
  applejwt::KeyFetch fetch = [&]() -> util::Task<util::Result<std::string>> {
    auto r = co_await util::blocking([&] { return http::perform({"GET", url, {}, std::nullopt}, settings); });
    if (!r) co_return util::fail(std::move(r).error());
    co_return std::move(r->body);
  };
  for (auto _ : state) {
    auto r = testsupport::run_task(rt, applejwt::verify(k.token, k.nonce, fetch));
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
  }
  state.counters["verifications_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  rt.stop();
}

}  // namespace

BENCHMARK(VerifyWithKeySetInHand)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslRs256Alone)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(VerifyFetchingTheKeySet)->MinTime(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
