/*
 * Tests the vault's secret storage against a live Secret Service, and checks the text a caller
 * gets when no keychain can be reached. Most tests write through the vault and then look at the
 * raw keychain items, or plant raw items and read them through the vault, so the stored layout is
 * pinned as well as the answers. That layout is one main item per key, which holds either the
 * value itself or a header with a chunk count, beside numbered chunk items and possibly an item
 * under an older service name. The batch tests replay the same prepared states through the batched
 * and the one-key calls and compare both. The last test starts this same binary again as a child
 * with a dead bus address and parses what it prints.
 */
#include "vault/vault.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/keychain.hpp"
#include "util/ids.hpp"

namespace {

namespace kc = platform::keychain;

// std::get throws when make answers with anything but an Item, so a refused service or account
// name ends the test at once instead of passing as an absent item.
kc::Item raw_item(std::string_view service, std::string_view account) {
  return std::get<kc::Item>(kc::Item::make(service, account));
}
// Reads around the vault: chunk headers come back as stored, and an older item is seen without
// being copied forward, which vault::get_secret would do.
kc::ReadOutcome raw_read(std::string_view service, std::string_view account) {
  return raw_item(service, account).read();
}
// A failed ASSERT returns only from this helper. The failure is recorded, but the calling test
// goes on to its next line.
void raw_write(std::string_view service, std::string_view account, std::string_view value) {
  auto out = raw_item(service, account).write(value);
  ASSERT_TRUE(out.ok()) << out.message;
}
// Has to match the account names the vault gives its chunks. Numbering starts at 1, so the first
// chunk of "k" is "k#1".
std::string chunk(const std::string& key, int i) {
  return key + "#" + std::to_string(i);
}

// Runs against the Secret Service of the session bus (gnome-keyring in the test session). Each test
// uses its own random keys and removes every item it may have made.
class Vault : public ::testing::Test {
 protected:
  // key_ is set last, so a skipped test leaves it empty, and TearDown takes that as the sign that
  // there is nothing to remove.
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "no D-Bus session bus: run inside dbus-run-session with gnome-keyring-daemon unlocked";
    // The account is random and so not expected to exist: NotFound is the healthy answer here, and
    // only Failed means the service cannot be used.
    auto probe = raw_read(vault::kService, "probe-" + util::new_uuid());
    if (probe.status == kc::Status::Failed) GTEST_SKIP() << "no usable Secret Service: " << probe.message;
    key_ = "int-mail-" + util::new_uuid();
  }
  // Items are removed one by one instead of through delete_secret, so clean-up does not depend on
  // the code under test. The bound of 80 lies above the 70 chunks the sweep test plants, of which
  // the vault itself leaves 64 to 70 behind.
  void TearDown() override {
    if (key_.empty()) return;
    for (const auto& k : keys_used()) {
      (void)raw_item(vault::kService, k).remove();
      (void)raw_item(vault::kLegacyService, k).remove();
      for (int i = 1; i <= 80; ++i) (void)raw_item(vault::kService, chunk(k, i)).remove();
    }
  }
  // Virtual because TearDown works from this list: a derived fixture with other keys must name
  // them here or its items stay in the keychain.
  virtual std::vector<std::string> keys_used() const { return {key_, key_ + "-b"}; }
  std::string key_;
};

TEST_F(Vault, PlainValueRoundTripAndDelete) {
  ASSERT_TRUE(vault::set_secret(key_, "s3cr\xc3\xa9t"));
  auto got = vault::get_secret(key_);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "s3cr\xc3\xa9t");
  EXPECT_EQ(raw_read(vault::kService, key_).value, "s3cr\xc3\xa9t");
  // After the delete the read must fail as a missing secret, which callers can tell from a
  // keychain failure, and with exactly the text below.
  ASSERT_TRUE(vault::delete_secret(key_));
  auto gone = vault::get_secret(key_);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(vault::is_missing_secret(gone.error()));
  EXPECT_EQ(gone.error().message, "no secret stored for this entry \u2014 re-enter it to continue");
}

// The key is freshly made, so neither service nor any chunk holds an item for it: deleting nothing
// counts as success.
TEST_F(Vault, DeletingAKeyWithNoItemsSucceeds) {
  EXPECT_TRUE(vault::delete_secret(key_));
}

// An empty value still makes an item, so reading it gives a value of length zero and not the
// missing-secret error.
TEST_F(Vault, EmptyValueIsStoredPlain) {
  ASSERT_TRUE(vault::set_secret(key_, ""));
  auto got = vault::get_secret(key_);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "");
}

// 3000 characters split as 1200 + 1200 + 600, so the header says 3 and no fourth chunk may exist.
// The letters run through the alphabet, so a piece cut at the wrong place would show.
TEST_F(Vault, LongValueIsChunkedAndReadBack) {
  std::string value;
  for (int i = 0; i < 3000; ++i) value += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(vault::set_secret(key_, value));
  // The literal is kept in two parts on purpose: written as one, the b would be read as another
  // hex digit of the \x01 escape and change the first byte.
  EXPECT_EQ(raw_read(vault::kService, key_).value, std::string("\x01") + "bv-chunks:3");
  EXPECT_EQ(raw_read(vault::kService, chunk(key_, 1)).value, value.substr(0, 1200));
  EXPECT_EQ(raw_read(vault::kService, chunk(key_, 2)).value, value.substr(1200, 1200));
  EXPECT_EQ(raw_read(vault::kService, chunk(key_, 3)).value, value.substr(2400));
  EXPECT_EQ(raw_read(vault::kService, chunk(key_, 4)).status, kc::Status::NotFound);
  auto got = vault::get_secret(key_);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, value);

  // A short value afterwards is stored plain and its old chunks go.
  ASSERT_TRUE(vault::set_secret(key_, "short"));
  EXPECT_EQ(raw_read(vault::kService, key_).value, "short");
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(raw_read(vault::kService, chunk(key_, i)).status, kc::Status::NotFound) << i;
  EXPECT_EQ(*vault::get_secret(key_), "short");
}

// The limit of 1200 counts characters, so chunk sizes in bytes vary. 1300 two-byte characters give
// 2400 and 200 bytes; 1201 four-byte ones give 4800 and 4.
TEST_F(Vault, ChunksSplitOnCharactersNotBytes) {
  std::string value;
  for (int i = 0; i < 1300; ++i) value += "\xc3\xa9";  // é, two bytes each
  ASSERT_TRUE(vault::set_secret(key_, value));
  EXPECT_EQ(raw_read(vault::kService, chunk(key_, 1)).value.size(), 2400u);
  EXPECT_EQ(raw_read(vault::kService, chunk(key_, 2)).value.size(), 200u);
  EXPECT_EQ(*vault::get_secret(key_), value);

  std::string wide;
  for (int i = 0; i < 1201; ++i) wide += "\xf0\x9f\x94\x91";  // four-byte character
  ASSERT_TRUE(vault::set_secret(key_, wide));
  EXPECT_EQ(raw_read(vault::kService, chunk(key_, 1)).value.size(), 4800u);
  EXPECT_EQ(raw_read(vault::kService, chunk(key_, 2)).value.size(), 4u);
  EXPECT_EQ(*vault::get_secret(key_), wide);
}

// Going from five chunks to two overwrites 1 and 2 and has to remove 3 to 5, which the new header
// no longer counts.
TEST_F(Vault, ShorterChunkedValueSweepsTheOldTail) {
  ASSERT_TRUE(vault::set_secret(key_, std::string(1200 * 4 + 5, 'x')));  // 5 chunks
  ASSERT_TRUE(vault::set_secret(key_, std::string(1201, 'y')));          // 2 chunks
  EXPECT_EQ(raw_read(vault::kService, key_).value, std::string("\x01") + "bv-chunks:2");
  for (int i = 3; i <= 5; ++i)
    EXPECT_EQ(raw_read(vault::kService, chunk(key_, i)).status, kc::Status::NotFound) << i;
  EXPECT_EQ(*vault::get_secret(key_), std::string(1201, 'y'));
}

// The clean-up after a write has a fixed upper bound, whatever the old header says: with 70 chunks
// planted, 1 to 63 go and 64 to 70 stay. The plain main item refers to no chunks, so the leftovers
// do not change what is read.
TEST_F(Vault, SweepStopsAtSixtyThree) {
  for (int i = 1; i <= 70; ++i) raw_write(vault::kService, chunk(key_, i), "c");
  raw_write(vault::kService, key_, std::string("\x01") + "bv-chunks:70");
  ASSERT_TRUE(vault::set_secret(key_, "plain"));
  for (int i = 1; i <= 63; ++i)
    EXPECT_EQ(raw_read(vault::kService, chunk(key_, i)).status, kc::Status::NotFound) << i;
  for (int i = 64; i <= 70; ++i) EXPECT_TRUE(raw_read(vault::kService, chunk(key_, i)).ok()) << i;
  EXPECT_EQ(*vault::get_secret(key_), "plain");
}

// The two chunks stay the same throughout; only the count in the header changes, so each answer
// depends on how that count is parsed.
TEST_F(Vault, ChunkHeaderForms) {
  raw_write(vault::kService, chunk(key_, 1), "ab");
  raw_write(vault::kService, chunk(key_, 2), "cd");
  struct Case {
    std::string rest;
    std::optional<std::string> value;  // nullopt: corrupt header
  };
  // A count is decimal digits with at most one leading plus; blanks, a minus or trailing text make
  // the header corrupt. 18446744073709551616 is 2 to the 64th, one more than 64 bits can hold, and
  // must be refused, not wrapped to 0. A count of 1 ignores the second chunk, and 0 gives an empty
  // value without reading a chunk.
  const std::vector<Case> cases = {
      {"", std::nullopt},    {"+", std::nullopt},
      {"-", std::nullopt},   {"-1", std::nullopt},
      {"2x", std::nullopt},  {" 2", std::nullopt},
      {"++2", std::nullopt}, {"18446744073709551616", std::nullopt},
      {"+2", "abcd"},        {"2", "abcd"},
      {"1", "ab"},           {"0", ""},
  };
  for (const auto& c : cases) {
    raw_write(vault::kService, key_, std::string("\x01") + "bv-chunks:" + c.rest);
    auto got = vault::get_secret(key_);
    if (c.value) {
      ASSERT_TRUE(got) << c.rest << ": " << got.error().message;
      EXPECT_EQ(*got, *c.value) << c.rest;
    } else {
      ASSERT_FALSE(got) << c.rest;
      EXPECT_EQ(got.error().message, "corrupt chunked secret header") << c.rest;
    }
  }
  // A missing chunk is a keychain failure, not a missing secret.
  raw_write(vault::kService, key_, std::string("\x01") + "bv-chunks:3");
  // Chunks 1 and 2 exist but 3 does not: the read has to fail as a whole instead of returning the
  // partial "abcd".
  auto got = vault::get_secret(key_);
  ASSERT_FALSE(got);
  EXPECT_FALSE(vault::is_missing_secret(got.error()));
}

// Reading is not free of side effects here: the first get_secret moves the item to the main
// service, so the second one is answered from there.
TEST_F(Vault, LegacyValueIsReturnedCopiedAndDeletedWithTheKey) {
  raw_write(vault::kLegacyService, key_, "from-before");
  auto got = vault::get_secret(key_);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "from-before");
  EXPECT_EQ(raw_read(vault::kService, key_).value, "from-before");
  // Once copied forward the older item goes: it can never be read instead of a newer value.
  EXPECT_EQ(raw_read(vault::kLegacyService, key_).status, kc::Status::NotFound);
  EXPECT_EQ(*vault::get_secret(key_), "from-before");
  ASSERT_TRUE(vault::delete_secret(key_));
  EXPECT_EQ(raw_read(vault::kService, key_).status, kc::Status::NotFound);
  EXPECT_EQ(raw_read(vault::kLegacyService, key_).status, kc::Status::NotFound);
}

// The largest value one item may hold must survive the move: the main item afterwards has the
// value itself, not a chunk header.
TEST_F(Vault, LegacyValueAtTheItemLimitIsCopiedForward) {
  std::string at_limit(kc::kMaxItemChars, 'L');
  raw_write(vault::kLegacyService, key_, at_limit);
  EXPECT_EQ(*vault::get_secret(key_), at_limit);
  EXPECT_EQ(raw_read(vault::kService, key_).value, at_limit);
}

TEST_F(Vault, FailedChunkWriteLeavesNoHeaderToJoinOldChunks) {
  std::string first(3000, 'A');
  ASSERT_TRUE(vault::set_secret(key_, first));
  // The keychain refuses NUL characters, so the second chunk of this value fails to write.
  std::string second(3000, 'B');
  // Position 1500 lies in the second piece, characters 1200 to 2399, so the failure comes after
  // the first piece. Had the old header of 3 stayed, a read could join the new first chunk with
  // the old second and third.
  second[1500] = '\0';
  auto r = vault::set_secret(key_, second);
  ASSERT_FALSE(r);
  // The error text must not quote the secret; any run of the value's letters in it would be a leak
  // into logs or dialogs.
  EXPECT_EQ(r.error().message.find("BBBB"), std::string::npos);
  EXPECT_EQ(raw_read(vault::kService, key_).status, kc::Status::NotFound);
  auto got = vault::get_secret(key_);
  ASSERT_FALSE(got);
  EXPECT_TRUE(vault::is_missing_secret(got.error()));
  // A later successful write repairs the key.
  ASSERT_TRUE(vault::set_secret(key_, first));
  EXPECT_EQ(*vault::get_secret(key_), first);
}

// A write supersedes whatever the older service still holds, whether the write succeeds or a
// chunked write fails half-way: no later read may return the older value.
TEST_F(Vault, WritesSupersedeTheLegacyValue) {
  std::string broken(3000, 'B');
  broken[1500] = '\0';  // the keychain refuses NUL characters: the second chunk fails
  const struct {
    const char* name;
    std::string value;
    bool write_ok;
  } cases[] = {
      {"plain write", "newer", true},
      {"chunked write", std::string(3000, 'C'), true},
      {"failed chunked write", broken, false},
  };
  // All cases share one key, and the end of each round removes just the main item. The failed
  // write therefore starts over the chunks left by the chunked case, with no header above them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raw_write(vault::kLegacyService, key_, "superseded");
    EXPECT_EQ(vault::set_secret(key_, c.value).has_value(), c.write_ok);
    EXPECT_EQ(raw_read(vault::kLegacyService, key_).status, kc::Status::NotFound);
    auto got = vault::get_secret(key_);
    if (c.write_ok) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.value);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(vault::is_missing_secret(got.error()));
    }
    // Even with the main item gone, the older value stays gone.
    (void)raw_item(vault::kService, key_).remove();
    auto after = vault::get_secret(key_);
    // A missing secret or an error is fine here; the one answer ruled out is the superseded value.
    EXPECT_FALSE(after && *after == "superseded");
  }
}

TEST_F(Vault, ConcurrentWritersOfOneKeyNeverMixValues) {
  // Each value is 3607 copies of one letter, so four chunks. A read that joined chunks of two
  // writers would hold two letters and equal none of the four.
  std::vector<std::string> values;
  for (char c : std::string("PQRS")) values.emplace_back(1200 * 3 + 7, c);
  std::vector<std::thread> writers;
  for (const auto& v : values)
    writers.emplace_back([&, v] {
      for (int round = 0; round < 3; ++round) EXPECT_TRUE(vault::set_secret(key_, v));
    });
  // Only the reader thread appends to this until it is joined, so it needs no lock. Reads that
  // fail while writes are under way are left out; those that return a value must return a whole
  // one.
  std::vector<std::string> reads;
  std::thread reader([&] {
    for (int i = 0; i < 10; ++i)
      if (auto got = vault::get_secret(key_)) reads.push_back(*got);
  });
  for (auto& t : writers) t.join();
  reader.join();
  // With all writers joined, this read has to succeed, so the check below never runs on an empty
  // list.
  auto last = vault::get_secret(key_);
  ASSERT_TRUE(last) << last.error().message;
  reads.push_back(*last);
  for (const auto& r : reads) EXPECT_NE(std::find(values.begin(), values.end(), r), values.end());
}

// The second key begins with the whole first key, so deleting it with its three chunks must match
// exact account names, not a prefix.
TEST_F(Vault, KeysAreIndependent) {
  ASSERT_TRUE(vault::set_secret(key_, "one"));
  ASSERT_TRUE(vault::set_secret(key_ + "-b", std::string(2500, 'z')));
  EXPECT_EQ(*vault::get_secret(key_), "one");
  ASSERT_TRUE(vault::delete_secret(key_ + "-b"));
  EXPECT_EQ(*vault::get_secret(key_), "one");
  EXPECT_EQ(raw_read(vault::kService, chunk(key_ + "-b", 1)).status, kc::Status::NotFound);
}

// The batched read and write give each key what the one-key calls give, and leave the keychain as
// they would: every case is set up, answered by the batch, then set up again and answered key by
// key, and both the answers and the items left behind are compared.
class VaultBatch : public Vault {
 protected:
  // The setup takes the key as a parameter and is called once per run, so it must build its state
  // from nothing both times.
  struct Case {
    const char* name;
    std::function<void(const std::string& key)> setup;
  };
  std::string key_of(std::size_t i) const { return key_ + "-" + std::to_string(i); }
  // Covers every slot up to kMaxCases, not only those a test fills, so clear and TearDown need not
  // know the size of its table.
  std::vector<std::string> keys_used() const override {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < kMaxCases; ++i) keys.push_back(key_of(i));
    return keys;
  }
  // Both runs of a test use the same keys, so whatever the first run left has to go before the
  // second is set up.
  void clear() {
    for (const auto& k : keys_used()) {
      (void)raw_item(vault::kService, k).remove();
      (void)raw_item(vault::kLegacyService, k).remove();
      for (int i = 1; i <= 8; ++i) (void)raw_item(vault::kService, chunk(k, i)).remove();
    }
  }
  // What is left of a key in both services, chunks included, as text for comparing.
  std::string items_of(const std::string& key) {
    // The key is cut from each account name, leaving lines such as "@service=value" and
    // "#1@service=value". Absent and failed reads get different marks, so one cannot pass for the
    // other.
    std::string out;
    auto add = [&](std::string_view service, const std::string& account) {
      auto r = raw_read(service, account);
      out += account.substr(key.size()) + "@" + std::string(service) + "=" +
             (r.ok()                             ? r.value
              : r.status == kc::Status::NotFound ? "<none>"
                                                 : "<failed>") +
             "\n";
    };
    add(vault::kService, key);
    add(vault::kLegacyService, key);
    for (int i = 1; i <= 4; ++i) add(vault::kService, chunk(key, i));
    return out;
  }
  // Turns a result into text that compares in one step: a value, a missing secret and any other
  // error stay apart, and the error's wording counts too.
  static std::string answer(const util::Result<std::string>& r) {
    return r ? "value:" + *r
             : (vault::is_missing_secret(r.error()) ? "missing" : "error:" + r.error().message);
  }
  static constexpr std::size_t kMaxCases = 12;
};

TEST_F(VaultBatch, ReadAgreesWithOneKeyReads) {
  // 2404 characters make three chunks, each with different content, so chunks joined in the wrong
  // order would change the answer.
  const std::string long_value = std::string(1200, 'a') + std::string(1200, 'b') + "tail";
  const std::vector<Case> cases = {
      {"plain", [](const std::string& k) { raw_write(vault::kService, k, "plain-value"); }},
      {"empty", [](const std::string& k) { raw_write(vault::kService, k, ""); }},
      {"chunked", [&](const std::string& k) { ASSERT_TRUE(vault::set_secret(k, long_value)); }},
      {"nothing stored", [](const std::string&) {}},
      {"older service only", [](const std::string& k) { raw_write(vault::kLegacyService, k, "older"); }},
      {"older service, long enough to chunk when copied",
       [&](const std::string& k) {
         raw_write(vault::kLegacyService, k, std::string(kc::kMaxItemChars, 'L'));
       }},
      {"both services: the main one wins and the older item stays",
       [](const std::string& k) {
         raw_write(vault::kService, k, "main");
         raw_write(vault::kLegacyService, k, "older");
       }},
      {"a chunk missing",
       [](const std::string& k) {
         raw_write(vault::kService, k, std::string("\x01") + "bv-chunks:2");
         raw_write(vault::kService, chunk(k, 1), "first");
       }},
      {"a corrupt header",
       [](const std::string& k) { raw_write(vault::kService, k, std::string("\x01") + "bv-chunks:x"); }},
      {"zero chunks",
       [](const std::string& k) { raw_write(vault::kService, k, std::string("\x01") + "bv-chunks:0"); }},
      {"orphan chunks under a missing key",
       [](const std::string& k) {
         raw_write(vault::kService, chunk(k, 1), "orphan");
         raw_write(vault::kLegacyService, k, "older");
       }},
  };
  // Keys past this bound would be missed by clear and TearDown, so a longer table needs a larger
  // kMaxCases.
  ASSERT_LE(cases.size(), kMaxCases);
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < cases.size(); ++i) keys.push_back(key_of(i));
  // This entry has no case of its own: the loops below run to cases.size(), so it is asked for but
  // not set up again.
  keys.push_back(key_of(0));  // a key asked for twice gets the same answer twice

  // The leftovers are read after the answers because a read itself can change the keychain, by
  // moving an older item to the main service.
  auto run = [&](bool batched) {
    clear();
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i].setup(keys[i]);
    std::vector<std::string> answers;
    if (batched) {
      auto batch = vault::get_secrets_within(keys, kc::kReadServiceBudget);
      // ADD_FAILURE because ASSERT cannot be used in a lambda that returns a value. The empty list
      // below then leaves no answers, and the size check after both runs stops the test before
      // anything is indexed.
      if (!batch) ADD_FAILURE() << batch.error().message;
      for (const auto& r : batch.value_or(std::vector<util::Result<std::string>>{})) answers.push_back(answer(r));
    } else {
      for (const auto& k : keys) answers.push_back(answer(vault::get_secret(k)));
    }
    std::vector<std::string> left;
    for (std::size_t i = 0; i < cases.size(); ++i) left.push_back(items_of(keys[i]));
    return std::pair{answers, left};
  };
  const auto [batch_answers, batch_left] = run(true);
  const auto [single_answers, single_left] = run(false);
  ASSERT_EQ(batch_answers.size(), keys.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(batch_answers[i], single_answers[i]);
    EXPECT_EQ(batch_left[i], single_left[i]);
  }
  EXPECT_EQ(batch_answers.back(), batch_answers.front());
  // The figures themselves, so that agreeing on a wrong answer does not pass.
  EXPECT_EQ(batch_answers[0], "value:plain-value");
  // These numbers are positions in the cases table, so a case inserted in the middle shifts them:
  // 2 is the chunked value, 7 the missing chunk, 8 the corrupt header.
  EXPECT_EQ(batch_answers[2], "value:" + long_value);
  EXPECT_EQ(batch_answers[3], "missing");
  EXPECT_EQ(batch_answers[4], "value:older");
  EXPECT_EQ(batch_answers[6], "value:main");
  EXPECT_EQ(batch_answers[7], "error:" + std::string(kc::kNoItem));
  EXPECT_EQ(batch_answers[8], "error:corrupt chunked secret header");
  // This looks at what the one-key run left, since it came last; the loop above has already
  // compared that with the batch's leftovers.
  EXPECT_EQ(raw_read(vault::kLegacyService, keys[4]).status, kc::Status::NotFound);
  EXPECT_EQ(raw_read(vault::kService, keys[4]).value, "older");
}

TEST_F(VaultBatch, WriteAgreesWithOneKeyWrites) {
  const std::string long_value(3000, 'W');
  const std::vector<Case> cases = {
      {"new key", [](const std::string&) {}},
      {"chunked value replaced",
       [&](const std::string& k) { ASSERT_TRUE(vault::set_secret(k, long_value)); }},
      {"plain value replaced by a chunked one",
       [](const std::string& k) { raw_write(vault::kService, k, "old"); }},
      {"older service item superseded",
       [](const std::string& k) { raw_write(vault::kLegacyService, k, "older"); }},
      {"key written twice in the batch",
       [&](const std::string& k) { ASSERT_TRUE(vault::set_secret(k, "x")); }},
  };
  // Values pair with the cases by position. The fifth key starts with "x", gets three chunks from
  // long_value, then the extra entry below.
  std::vector<std::string> keys, values = {"fresh", "short now", long_value, "newer", long_value};
  for (std::size_t i = 0; i < cases.size(); ++i) keys.push_back(key_of(i));
  std::vector<vault::KeyValue> entries;
  for (std::size_t i = 0; i < cases.size(); ++i) entries.push_back({keys[i], values[i]});
  // Entries for one key must take effect in list order: the later short value wins, and the chunks
  // of the earlier long one must be gone.
  entries.push_back({keys[4], "second and last"});

  auto run = [&](bool batched) {
    clear();
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i].setup(keys[i]);
    if (batched) {
      // Each entry has its own result, so one failed write is reported without hiding the others.
      for (const auto& r : vault::set_secrets(entries)) EXPECT_TRUE(r) << r.error().message;
    } else {
      for (const auto& e : entries) EXPECT_TRUE(vault::set_secret(e.key, e.value));
    }
    std::vector<std::string> left;
    for (const auto& k : keys) left.push_back(items_of(k) + answer(vault::get_secret(k)));
    return left;
  };
  const auto batch_left = run(true);
  const auto single_left = run(false);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(batch_left[i], single_left[i]);
  }
  EXPECT_EQ(*vault::get_secret(keys[1]), "short now");
  EXPECT_EQ(raw_read(vault::kService, chunk(keys[1], 1)).status, kc::Status::NotFound);
  EXPECT_EQ(*vault::get_secret(keys[4]), "second and last");
  EXPECT_EQ(raw_read(vault::kService, chunk(keys[4], 1)).status, kc::Status::NotFound);
  EXPECT_EQ(raw_read(vault::kLegacyService, keys[3]).status, kc::Status::NotFound);
}

// Needs no keychain, so it runs without the fixture. 2401 characters give 1200, 1200 and 1, and
// the empty string gives no pieces at all. In the count, the stray byte \xff is one character
// beside the three valid ones.
TEST(VaultSplit, PiecesOfTwelveHundredCharacters) {
  EXPECT_TRUE(vault::split_chunks("").empty());
  auto parts = vault::split_chunks(std::string(2401, 'q'));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2].size(), 1u);
  EXPECT_EQ(kc::char_count("a\xc3\xa9\xf0\x9f\x94\x91\xff"), 4u);
}

}  // namespace

namespace {

// Runs in a child process started by the test below, with a session bus address where no bus
// listens: prints what a read answers.
TEST(KeychainUnavailableProbe, Child) {
  // In a normal run the variable is unset and this test skips itself; the parent sets it for the
  // child alone.
  if (!std::getenv("BV_KEYCHAIN_PROBE")) GTEST_SKIP() << "runs only as the child of KeychainUnavailable";
  auto got = vault::get_secret("probe-unreachable");
  // The leading newline puts the marker on a line of its own, apart from the test runner's output,
  // and the parent reads up to the next newline.
  std::printf("\nANSWER:%s\n", got ? "ok" : got.error().message.c_str());
}

// A missing or unreachable keychain is explained (what is wrong, what to do), with the library's
// own text after ": ".
TEST(KeychainUnavailable, SaysWhatToDoAndKeepsTheLibraryText) {
  char self[4096];
  // readlink writes no terminating NUL and returns the length, so one byte of the buffer is held
  // back for the terminator set below.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // A separate process lets the bus address change without touching this one's environment. The
  // time limit keeps a hanging child from blocking the run, and stderr is merged in so that a
  // failure shows all the child said.
  const std::string cmd =
      std::string(
          "env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bv-bus BV_KEYCHAIN_PROBE=1 "
          "timeout 60 '") +
      self + "' --gtest_filter=KeychainUnavailableProbe.Child 2>&1";
  FILE* child = ::popen(cmd.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t got = std::fread(buf, 1, sizeof buf, child)) out.append(buf, got);
  ::pclose(child);
  const auto at = out.find("ANSWER:");
  ASSERT_NE(at, std::string::npos) << out;
  // The 7 is the length of "ANSWER:"; the answer is what stands between the marker and the end of
  // its line.
  const std::string answer = out.substr(at + 7, out.find('\n', at) - at - 7);
  const std::string lead =
      "the system keychain is not running or could not be reached: start the desktop keyring (gnome-keyring "
      "or "
      "KWallet) and unlock it, then try again: ";
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  ASSERT_EQ(answer.rfind(lead, 0), 0u) << answer;
  EXPECT_GT(answer.size(), lead.size());  // the library's text follows
}

}  // namespace
