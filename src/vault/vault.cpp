#include "vault/vault.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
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

// What a batch read of a service found there just before: an account it does not list has no
// item, so removing it would only find nothing. Null when nothing is known.
using Known = const kc::ServiceContents*;
bool may_exist(Known known, const std::string& account) {
  return !known || known->values.count(account) || known->unsettled.count(account);
}

// Every key of a batch, locked in byte order (so two batches never wait on each other in a
// circle; single-key callers hold one lock at a time).
std::vector<std::unique_ptr<KeyLocks::Guard>> lock_all(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::unique_ptr<KeyLocks::Guard>> guards;
  guards.reserve(keys.size());
  for (auto& k : keys) guards.push_back(std::make_unique<KeyLocks::Guard>(key_locks(), std::move(k)));
  return guards;
}

// Removes chunk items from `first` upward until one is missing, never beyond kMaxSweptChunk.
void sweep_chunks(std::string_view key, std::uint64_t first, Known known = nullptr) {
  for (std::uint64_t i = first; i <= kMaxSweptChunk; ++i) {
    const std::string account = chunk_account(key, i);
    if (!may_exist(known, account)) return;
    auto chunk = item(kService, account);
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
void drop_legacy(std::string_view key, Known known_legacy = nullptr) {
  if (!may_exist(known_legacy, std::string(key))) return;
  auto legacy = item(kLegacyService, key);
  if (legacy) (void)legacy->remove();
}

// Writes value under the main service, split into chunks when it is too long for one item. The
// key's lock is held by the caller. `replaces_legacy`: the value is newer than the older service's.
// `known_main` / `known_legacy`: what a batch found in each service before (see Known).
util::Result<void> write_value(const kc::Item& main, std::string_view key, std::string_view value,
                               bool replaces_legacy, Known known_main = nullptr,
                               Known known_legacy = nullptr) {
  auto wrote = main.write(value);
  if (wrote.ok()) {
    sweep_chunks(key, 1, known_main);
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
    if (replaces_legacy) drop_legacy(key, known_legacy);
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
  sweep_chunks(key, chunks.size() + 1, known_main);
  return {};
}

// get_secret with the key's lock already held.
util::Result<std::string> get_locked(std::string_view key) {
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

// set_secret with the key's lock already held.
util::Result<void> set_locked(std::string_view key, std::string_view value, Known known_main = nullptr,
                              Known known_legacy = nullptr) {
  auto main = item(kService, key);
  if (!main) return util::fail(main.error());
  auto wrote = write_value(*main, key, value, true, known_main, known_legacy);
  if (wrote) drop_legacy(key, known_legacy);
  return wrote;
}

}  // namespace

// Both services as one batch read found them.
struct SeenKeychain {
  kc::ServiceContents main;
  std::optional<kc::ServiceContents> legacy;
  bool moved = false;  // a value was copied forward, so the reads no longer show the keychain
};
void SeenKeychainFree::operator()(SeenKeychain* s) const {
  delete s;
}

namespace {

// get_locked answered from the batch's reads of both services; any item the reads could not settle
// is read on its own. `legacy` is read on first need.
util::Result<std::string> get_known(const std::string& key, const kc::ServiceContents& main,
                                    std::optional<kc::ServiceContents>& legacy) {
  auto main_item = item(kService, key);
  if (!main_item) return util::fail(main_item.error());
  if (main.unsettled.count(key)) return get_locked(key);
  if (auto it = main.values.find(key); it != main.values.end()) {
    auto header = parse_chunk_header(it->second);
    if (!header) return util::fail(header.error());
    if (!*header) return it->second;
    std::string joined;
    for (std::uint64_t i = 1; i <= **header; ++i) {
      const std::string account = chunk_account(key, i);
      if (main.unsettled.count(account)) return get_locked(key);
      auto part = main.values.find(account);
      if (part == main.values.end()) return util::fail(std::string(kc::kNoItem));
      joined += part->second;
    }
    return joined;
  }
  if (!legacy) legacy = kc::read_service(kLegacyService);
  if (!legacy->ok() || legacy->unsettled.count(key)) return get_locked(key);
  auto old = legacy->values.find(key);
  if (old == legacy->values.end()) return util::fail(MissingSecret::error());
  if (write_value(*main_item, key, old->second, false, &main)) drop_legacy(key, &*legacy);
  return old->second;
}

// Chunk items are named "<key>#<n>", so a key holding '#' may name another key's chunk, which a
// write earlier in the batch changes behind the reads taken before it: such a batch goes key by key.
bool may_name_chunk(std::string_view key) {
  return key.find('#') != std::string_view::npos;
}

}  // namespace

util::Result<std::string> get_secret(std::string_view key) {
  KeyLocks::Guard guard(key_locks(), std::string(key));
  return get_locked(key);
}

util::Result<void> set_secret(std::string_view key, std::string_view value) {
  KeyLocks::Guard guard(key_locks(), std::string(key));
  return set_locked(key, value);
}

namespace {

// get_secrets_within, handing what it saw to `seen` when that is not null.
util::Result<std::vector<util::Result<std::string>>> read_batch(const std::vector<std::string>& keys,
                                                                std::chrono::milliseconds budget,
                                                                Seen* seen = nullptr) {
  std::vector<util::Result<std::string>> out;
  out.reserve(keys.size());
  if (keys.empty()) return out;
  auto guards = lock_all(keys);
  if (std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return may_name_chunk(k); })) {
    for (const auto& key : keys) out.push_back(get_locked(key));
    return out;
  }
  auto read = [&](std::string_view service) { return kc::read_service(service, budget); };
  Seen kept(new SeenKeychain);
  kc::ServiceContents& main = kept->main;
  main = read(kService);
  if (main.unreachable) return util::fail(main.message);
  std::optional<kc::ServiceContents>& legacy = kept->legacy;
  // A key named twice is answered once: its first answer may have moved it out of the older
  // service, which the reads taken before no longer show.
  std::unordered_map<std::string_view, std::size_t> first;
  for (const auto& key : keys) {
    if (auto seen = first.find(key); seen != first.end()) {
      out.push_back(out[seen->second]);
      continue;
    }
    first.emplace(key, out.size());
    if (main.ok() && !legacy && !main.values.count(key) && !main.unsettled.count(key)) {
      legacy = read(kLegacyService);
      if (legacy->unreachable) return util::fail(legacy->message);
    }
    out.push_back(main.ok() ? get_known(key, main, legacy) : get_locked(key));
    // Read on its own, or perhaps copied forward from the older service: the reads no longer show it.
    if (!main.ok() || main.unsettled.count(key) ||
        (!main.values.count(key) && (!legacy || !legacy->ok() || legacy->values.count(key) ||
                                     legacy->unsettled.count(key))))
      kept->moved = true;
  }
  // A value copied forward from the older service moved items the reads no longer show.
  if (seen && !kept->moved) *seen = std::move(kept);
  return out;
}

}  // namespace

util::Result<std::vector<util::Result<std::string>>> get_secrets_within(const std::vector<std::string>& keys,
                                                                        std::chrono::milliseconds budget) {
  return read_batch(keys, budget);
}

util::Result<std::vector<util::Result<std::string>>> get_secrets_within(const std::vector<std::string>& keys,
                                                                        std::chrono::milliseconds budget,
                                                                        Seen& seen) {
  seen.reset();
  return read_batch(keys, budget, &seen);
}

std::vector<util::Result<void>> set_secrets(const std::vector<KeyValue>& entries) {
  return set_secrets(entries, nullptr);
}

std::vector<util::Result<void>> set_secrets(const std::vector<KeyValue>& entries, const SeenKeychain* seen) {
  std::vector<util::Result<void>> out;
  out.reserve(entries.size());
  if (entries.empty()) return out;
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.emplace_back(e.key);
  auto guards = lock_all(keys);
  std::optional<kc::ServiceContents> read_main, read_legacy;
  if (!seen) read_main = kc::read_service(kService);
  if (!seen || !seen->legacy) read_legacy = kc::read_service(kLegacyService);
  const kc::ServiceContents& main = seen ? seen->main : *read_main;
  const kc::ServiceContents& legacy = read_legacy ? *read_legacy : *seen->legacy;
  const bool known =
      main.ok() && legacy.ok() &&
      std::none_of(entries.begin(), entries.end(), [](const KeyValue& e) { return may_name_chunk(e.key); });
  // A key written earlier in this batch has items the reads above do not show.
  std::unordered_set<std::string_view> written;
  std::vector<bool> fresh(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) fresh[i] = known && written.insert(entries[i].key).second;
  // The main items of the fresh keys go out in one batch; chunked values (the batch answers "too
  // long" for them) and keys named again go one at a time afterwards, in the batch's order, so
  // the last value of a key named twice is the one that stays.
  std::vector<kc::ItemValue> batch;
  std::vector<std::optional<kc::Outcome>> batched(entries.size());
  std::vector<std::size_t> batch_of;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (fresh[i]) {
      batch.push_back({kService, entries[i].key, entries[i].value});
      batch_of.push_back(i);
    }
  auto answers = kc::write_items(batch);
  for (std::size_t k = 0; k < batch_of.size(); ++k) batched[batch_of[k]] = std::move(answers[k]);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (!fresh[i]) {
      out.push_back(set_locked(e.key, e.value));
    } else if (batched[i]->ok()) {
      // What write_value and set_locked do after a one-item write.
      sweep_chunks(e.key, 1, &main);
      drop_legacy(e.key, &legacy);
      out.push_back({});
    } else if (batched[i]->status == kc::Status::TooLong) {
      out.push_back(set_locked(e.key, e.value, &main, &legacy));
    } else {
      out.push_back(util::fail(batched[i]->message));
    }
  }
  return out;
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
