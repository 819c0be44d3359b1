#include "vault/vault.hpp"

#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/keychain.hpp"
#include "util/text.hpp"

namespace vault {
namespace kc = platform::keychain;
namespace {

// Writers (and readers) of one key take turns, so a chunked write is never interleaved with
// another write or a read of the same key. Locks live only while someone holds or waits for them.
class KeyLocks {
 public:
  class Guard {
   public:
    Guard(KeyLocks& owner, std::string key) : owner_(owner), key_(std::move(key)) { owner_.acquire(key_); }
    ~Guard() { owner_.release(key_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    KeyLocks& owner_;
    std::string key_;
  };

 private:
  struct Entry {
    bool held = false;
    std::size_t users = 0;
  };
  void acquire(const std::string& key) {
    std::unique_lock lock(mu_);
    Entry& e = entries_[key];
    ++e.users;
    cv_.wait(lock, [&] { return !e.held; });
    e.held = true;
  }
  void release(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    it->second.held = false;
    if (--it->second.users == 0) entries_.erase(it);
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Entry> entries_;  // node-based: references stay valid while others insert
};

KeyLocks& key_locks() {
  static KeyLocks locks;
  return locks;
}

std::string chunk_account(std::string_view key, std::uint64_t i) {
  return std::string(key) + "#" + std::to_string(i);
}

util::Result<kc::Item> item(std::string_view service, std::string_view account) {
  auto made = kc::Item::make(service, account);
  if (auto* bad = std::get_if<kc::Outcome>(&made)) return util::fail(bad->message);
  return std::get<kc::Item>(std::move(made));
}

// Removes chunk items from `first` upward until one is missing, never beyond kMaxSweptChunk.
void sweep_chunks(std::string_view key, std::uint64_t first) {
  for (std::uint64_t i = first; i <= kMaxSweptChunk; ++i) {
    auto chunk = item(kService, chunk_account(key, i));
    if (!chunk) return;
    auto out = chunk->remove();
    if (out.status == kc::Status::NotFound) return;
    // Another failure is skipped: the next number may still go.
  }
}

}  // namespace

bool is_missing_secret(const util::Error& e) {
  return e.message == MissingSecret::display;
}

util::Result<std::optional<std::uint64_t>> parse_chunk_header(std::string_view text) {
  if (!text.starts_with(kChunkTag)) return std::optional<std::uint64_t>{};
  std::string_view rest = text.substr(kChunkTag.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return util::fail("corrupt chunked secret header");
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc() || end != rest.data() + rest.size())
    return util::fail("corrupt chunked secret header");
  return std::optional<std::uint64_t>{n};
}

std::vector<std::string_view> split_chunks(std::string_view value) {
  std::vector<std::string_view> out;
  while (!value.empty()) {
    const std::size_t take = util::utf8_prefix_bytes(value, kChunkChars);
    out.push_back(value.substr(0, take));
    value.remove_prefix(take);
  }
  return out;
}

namespace {

// Removes the older service's item once the main service holds the key's value (or the key's
// value is gone): the older value is superseded and must never be read again.
void drop_legacy(std::string_view key) {
  auto legacy = item(kLegacyService, key);
  if (legacy) (void)legacy->remove();
}

// Writes value under the main service, split into chunks when it is too long for one item. The
// key's lock is held by the caller. `replaces_legacy`: the value is newer than the older service's.
util::Result<void> write_value(const kc::Item& main, std::string_view key, std::string_view value,
                               bool replaces_legacy) {
  auto wrote = main.write(value);
  if (wrote.ok()) {
    sweep_chunks(key, 1);
    return {};
  }
  if (wrote.status != kc::Status::TooLong) return util::fail(wrote.message);

  // Chunks first, header last: the header only ever counts chunks of the value it belongs to.
  // When any step fails the main item is removed, so a later read fails instead of joining chunks
  // of two different values. A new value also takes the older service's item with it, so that the
  // read cannot hand back a value older than the one this write replaced.
  auto chunks = split_chunks(value);
  auto abandon = [&](const std::string& message) -> util::Result<void> {
    (void)main.remove();
    if (replaces_legacy) drop_legacy(key);
    return util::fail(message);
  };
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    auto chunk = item(kService, chunk_account(key, i + 1));
    if (!chunk) return abandon(chunk.error().message);
    auto out = chunk->write(chunks[i]);
    if (!out.ok()) return abandon(out.message);
  }
  auto out = main.write(std::string(kChunkTag) + std::to_string(chunks.size()));
  if (!out.ok()) return abandon(out.message);
  sweep_chunks(key, chunks.size() + 1);
  return {};
}

}  // namespace

util::Result<std::string> get_secret(std::string_view key) {
  KeyLocks::Guard guard(key_locks(), std::string(key));
  auto main = item(kService, key);
  if (!main) return util::fail(main.error());
  auto got = main->read();
  if (got.ok()) {
    auto header = parse_chunk_header(got.value);
    if (!header) return util::fail(header.error());
    if (!*header) return std::move(got.value);
    std::string joined;
    for (std::uint64_t i = 1; i <= **header; ++i) {
      auto chunk = item(kService, chunk_account(key, i));
      if (!chunk) return util::fail(chunk.error());
      auto part = chunk->read();
      if (!part.ok()) return util::fail(part.message);
      joined += part.value;
    }
    return joined;
  }
  if (got.status != kc::Status::NotFound) return util::fail(got.message);

  auto legacy = item(kLegacyService, key);
  if (!legacy) return util::fail(legacy.error());
  auto old = legacy->read();
  if (!old.ok()) return util::fail(MissingSecret::error());
  // Copied forward (in chunks when needed); the older item goes only once the copy is complete,
  // so a failed copy leaves the value where it was.
  if (write_value(*main, key, old.value, false)) drop_legacy(key);
  return std::move(old.value);
}

util::Result<void> set_secret(std::string_view key, std::string_view value) {
  KeyLocks::Guard guard(key_locks(), std::string(key));
  auto main = item(kService, key);
  if (!main) return util::fail(main.error());
  auto wrote = write_value(*main, key, value, true);
  if (wrote) drop_legacy(key);
  return wrote;
}

util::Result<void> delete_secret(std::string_view key) {
  KeyLocks::Guard guard(key_locks(), std::string(key));
  auto main = item(kService, key);
  if (!main) return util::fail(main.error());
  auto out = main->remove();
  if (!out.ok() && out.status != kc::Status::NotFound) return util::fail(out.message);
  sweep_chunks(key, 1);
  auto legacy = item(kLegacyService, key);
  if (!legacy) return util::fail(legacy.error());
  out = legacy->remove();
  if (!out.ok() && out.status != kc::Status::NotFound) return util::fail(out.message);
  return {};
}

}  // namespace vault
