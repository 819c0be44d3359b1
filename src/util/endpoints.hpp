#pragma once
// The outbound base URLs of the core, with the real services as defaults. Tests build one that
// points at loopback servers and trusts their throwaway CA; production never widens it.
#include <chrono>
#include <optional>
#include <string>

namespace util {

struct Endpoints {
  // AI providers (key test): the API base without a trailing slash.
  std::string anthropic_api = "https://api.anthropic.com";
  std::string openai_api = "https://api.openai.com";
  std::string gemini_api = "https://generativelanguage.googleapis.com";
  std::string deepseek_api = "https://api.deepseek.com";

  // Cloudflare's API v4 base (REST under it, GraphQL at "/graphql"), without a trailing slash, and
  // the time limits of each of its requests.
  std::string cloudflare_api = "https://api.cloudflare.com/client/v4";
  std::chrono::milliseconds cloudflare_connect_timeout{10000};
  std::chrono::milliseconds cloudflare_request_timeout{30000};

  // The RDAP bootstrap service: "/domain/NAME" redirects to the registry's RDAP server, and a TLD
  // without one answers 404 with an empty body. The time limit covers a whole query.
  std::string rdap_bootstrap = "https://rdap.org";
  std::chrono::milliseconds rdap_request_timeout{15000};
  // Apple's identity service (key set at "/auth/keys", authorisation page at "/auth/authorize"),
  // the maker's service (organisation sync, tickets, the Sign in with Apple relay), and the
  // rhythm of polling that relay.
  std::string apple_id = "https://appleid.apple.com";
  std::string maker_service = "https://api.morvenly.com";
  std::chrono::milliseconds apple_poll_interval{2000};
  std::chrono::milliseconds apple_poll_deadline{180000};

  // A CA bundle trusted instead of the system store (tests' throwaway CA). Verification of
  // the peer and its host name stays on either way.
  std::optional<std::string> extra_ca_file;

  // The defaults: the real services and the system trust store only.
  static const Endpoints& production();
};

}  // namespace util
