/*
 * Checks writing keychain items in batches against writing them one at a time through the library.
 * Batches are stored with write_items, then read back by the direct read, the library read and, in
 * places, a plain libsecret listing, and the results must agree. Other tests cover what a batch
 * leaves known for the next read, a locked collection, and a keyring process that stops answering.
 * The answers of a batch are matched to its items by position.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "keyring_support.hpp"

using namespace keyring_support;

namespace {

// For names that make accepts: std::get throws if make returned its other alternative.
kc::Item item_of(const std::string& service, const std::string& account) {
  return std::get<kc::Item>(kc::Item::make(service, account));
}

// Every item of a service as libsecret lists it: label, attributes and value, one line each.
std::string listed(const std::string& service) {
  SecretService* ss = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
  // This text matches no listing a test expects, so a failed connection shows up as a mismatch.
  if (!ss) return "no service";
  GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(query, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  // Matching is on the service attribute alone, with no schema, so items are found whatever else
  // they carry. SECRET_SEARCH_ALL asks for every match instead of just one. Nothing is unlocked
  // here, as that flag is not passed.
  GList* found = secret_service_search_sync(
      ss, nullptr, query, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, nullptr);
  g_hash_table_unref(query);
  // Sorted sets, here for lines and below for attributes, make the text independent of the order
  // in which the service and the hash table give things back. Items alike in label, attributes and
  // value share one line.
  std::set<std::string> lines;
  for (GList* at = found; at; at = at->next) {
    auto* it = static_cast<SecretItem*>(at->data);
    gchar* label = secret_item_get_label(it);
    std::string line = std::string("label=") + (label ? label : "");
    g_free(label);
    GHashTable* attrs = secret_item_get_attributes(it);
    std::set<std::string> pairs;
    GHashTableIter iter;
    gpointer k, v;
    g_hash_table_iter_init(&iter, attrs);
    while (g_hash_table_iter_next(&iter, &k, &v))
      pairs.insert(std::string(static_cast<char*>(k)) + "=" + static_cast<char*>(v));
    g_hash_table_unref(attrs);
    for (const auto& p : pairs) line += " " + p;
    SecretValue* value = secret_item_get_secret(it);
    const gchar* text = value ? secret_value_get_text(value) : nullptr;
    line += std::string(" value=") + (text ? text : "<none>");
    if (value) secret_value_unref(value);
    lines.insert(line);
  }
  // Releases the list together with the items in it; the loop only borrowed them.
  g_list_free_full(found, g_object_unref);
  g_object_unref(ss);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

using KeychainWrite = KeychainRead;

// The good and the bad entries go in one batch, which shows that a refused item does not stop the
// others.
TEST_F(KeychainWrite, BatchWritesReadBackThroughEveryPath) {
  struct Case {
    std::string account;
    std::string value;
    kc::Status expect;
  };
  const std::vector<Case> cases = {
      {"plain", "plain-value", kc::Status::Ok},
      {"empty", "", kc::Status::Ok},
      {"unicode",
       "s\xc3\xa9"
       "cr\xe2\x82\xac"
       "t \xf0\x9f\x94\x91",
       kc::Status::Ok},
      {"one block", std::string(16, 'x'), kc::Status::Ok},
      {"block and one", std::string(17, 'y'), kc::Status::Ok},
      {"control characters", "line\none\ttab\x01\x7f", kc::Status::Ok},
      {"spaces around", "  padded  ", kc::Status::Ok},
      {"at the limit", std::string(kc::kMaxItemChars, 'L'), kc::Status::Ok},
      {"at the limit in characters",
       std::string(kc::kMaxItemChars / 2, 'a') +
           [] {
             // Each of these characters takes two bytes in UTF-8, so the value has more bytes than
             // kMaxItemChars but no more characters. It must be accepted, because the limit counts
             // characters.
             std::string s;
             for (std::size_t i = 0; i < kc::kMaxItemChars / 2; ++i) s += "\xc3\xa9";
             return s;
           }(),
       kc::Status::Ok},
      {"over the limit", std::string(kc::kMaxItemChars + 1, 'O'), kc::Status::TooLong},
      {"nul", std::string("be\0fore", 7), kc::Status::Failed},
      {"", "no account", kc::Status::Failed},
  };
  std::vector<kc::ItemValue> batch;
  for (const auto& c : cases) batch.push_back({service_, c.account, c.value});
  const auto answers = kc::write_items(batch);
  ASSERT_EQ(answers.size(), cases.size());

  const auto direct = kc::read_service(service_);
  const auto library = kc::read_service_through_library(service_);
  ASSERT_TRUE(direct.ok()) << direct.message;
  EXPECT_EQ(describe(direct), describe(library));
  std::size_t stored = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.account);
    EXPECT_EQ(answers[i].status, c.expect) << answers[i].message;
    // A refused entry must explain itself and leave nothing in the keychain. The continue also
    // keeps the empty account away from item_of.
    if (c.expect != kc::Status::Ok) {
      EXPECT_FALSE(answers[i].message.empty());
      EXPECT_EQ(direct.values.count(c.account), 0u);
      continue;
    }
    ++stored;
    const auto one = item_of(service_, c.account).read();
    ASSERT_TRUE(one.ok()) << one.message;
    EXPECT_EQ(one.value, c.value);
    ASSERT_TRUE(direct.values.count(c.account));
    EXPECT_EQ(direct.values.at(c.account), c.value);
  }
  // Nine of the twelve cases are stored; an equal count shows that the batch left no extra item
  // behind.
  EXPECT_EQ(direct.values.size(), stored);
  EXPECT_TRUE(direct.unsettled.empty());
}

// Label, attributes (the schema's name included) and value as the library's own write leaves them.
TEST_F(KeychainWrite, ItemsLookLikeTheLibrarysOwn) {
  const std::string other = service_ + "-library";
  ASSERT_TRUE(item_of(other, "acct").write("same value").ok());
  const auto answers = kc::write_items({{service_, "acct", "same value"}});
  ASSERT_TRUE(answers.at(0).ok()) << answers[0].message;
  std::string theirs = listed(other);
  // Puts this test's service name in place of the other one, in the label and the attributes, so
  // the two listings can be compared. The loop ends because each replacement shortens the text by
  // the eight characters of "-library".
  for (std::size_t at; (at = theirs.find(other)) != std::string::npos;)
    theirs.replace(at, other.size(), service_);
  EXPECT_EQ(listed(service_), theirs);
  // Two empty listings would be equal as well; this shows that there was a real item to compare.
  EXPECT_NE(theirs.find("xdg:schema=com.morvenly.brevane.Password"), std::string::npos) << theirs;
  clear_service(other);
}

TEST_F(KeychainWrite, WritesReplaceAndTheLastOfABatchStays) {
  ASSERT_TRUE(item_of(service_, "kept").write("by the library").ok());
  ASSERT_TRUE(item_of(service_, "twice").write("old").ok());
  const auto first = kc::write_items({{service_, "kept", "by the batch"}, {service_, "fresh", "one"}});
  for (const auto& a : first) EXPECT_TRUE(a.ok()) << a.message;
  // The account "twice" is at positions 0 and 2 with different values. Both writes must report
  // success, and the later one must be what remains.
  const auto second = kc::write_items(
      {{service_, "twice", "first"}, {service_, "fresh", "two"}, {service_, "twice", "second"}});
  for (const auto& a : second) EXPECT_TRUE(a.ok()) << a.message;
  // One item per account: the batch replaced what was there, whoever wrote it.
  EXPECT_EQ(listed(service_), "label=" + service_ + " fresh account=fresh service=" + service_ +
                                  " xdg:schema=com.morvenly.brevane.Password value=two\n"
                                  "label=" +
                                  service_ + " kept account=kept service=" + service_ +
                                  " xdg:schema=com.morvenly.brevane.Password value=by the batch\n"
                                  "label=" +
                                  service_ + " twice account=twice service=" + service_ +
                                  " xdg:schema=com.morvenly.brevane.Password value=second\n");
  EXPECT_EQ(item_of(service_, "kept").read().value, "by the batch");
}

// A batch write knows the account of every item it created or replaced: the next read needs no
// request about those items, and still sees what another program changes after the write.
TEST_F(KeychainWrite, ABatchsItemsNeedNoRequestOnTheNextRead) {
  ServiceCalls calls;
  if (!calls.error().empty()) GTEST_SKIP() << "the bus shows no calls to this process: " << calls.error();
  ASSERT_TRUE(kc::read_service(service_).ok());
  std::vector<kc::ItemValue> items;
  std::vector<std::string> accounts, values;
  for (int i = 0; i < 40; ++i) {
    accounts.push_back("a" + std::to_string(i));
    values.push_back("v" + std::to_string(i));
  }
  // Built only after accounts and values are complete, so no later push_back can move a string
  // that an item was made from.
  for (int i = 0; i < 40; ++i) items.push_back({service_, accounts[i], values[i]});
  for (const auto& o : kc::write_items(items)) ASSERT_TRUE(o.ok()) << o.message;
  // Replaced in a second batch, new ones beside them.
  const std::vector<kc::ItemValue> again = {{service_, "a3", "replaced"}, {service_, "b", "new"}};
  for (const auto& o : kc::write_items(again)) ASSERT_TRUE(o.ok()) << o.message;
  // Drops the requests counted so far, so the check below sees only those of the next read.
  calls.reset();
  const auto read = kc::read_service(service_);
  EXPECT_EQ(calls.attribute_requests(), 0);
  // Forty accounts from the first batch plus "b"; "a3" was replaced, not added.
  ASSERT_EQ(read.values.size(), 41u);
  EXPECT_EQ(read.values.at("a3"), "replaced");
  EXPECT_EQ(read.values.at("b"), "new");
  EXPECT_EQ(describe(read), describe(kc::read_service_through_library(service_)));

  // Renamed by another program after the batch: asked about again, and read under its new name.
  ASSERT_NO_FATAL_FAILURE(set_attributes(service_, "a7", {{"service", service_}, {"account", "renamed"}}));
  calls.reset();
  const auto after = kc::read_service(service_);
  // The one request is for the renamed item; the other forty are still known.
  EXPECT_EQ(calls.attribute_requests(), 1);
  EXPECT_EQ(after.values.at("renamed"), "v7");
  EXPECT_FALSE(after.values.count("a7"));
  EXPECT_EQ(describe(after), describe(kc::read_service_through_library(service_)));
}

TEST_F(OwnKeyring, ALockedCollectionAnswersAsTheLibraryDoes) {
  // Written while the collection is still open, so the reads at the end have a locked item to
  // report.
  ASSERT_TRUE(item_of(service_, "before").write("v").ok());
  ASSERT_NO_FATAL_FAILURE(lock_default_collection());
  const auto library = item_of(service_, "one").write("locked value");
  const auto batch = kc::write_items({{service_, "two", "locked value"}});
  ASSERT_EQ(batch.size(), 1u);
  // Compared with the library's own answer instead of a fixed status. The messages must match
  // although the accounts differ.
  EXPECT_EQ(batch[0].status, library.status);
  EXPECT_EQ(batch[0].message, library.message);
  EXPECT_EQ(describe(kc::read_service_through_library(service_)), describe(kc::read_service(service_)));
}

TEST_F(OwnKeyring, AFrozenServiceEndsTheBatchWithinItsBudget) {
  std::vector<std::string> accounts, values;
  std::vector<kc::ItemValue> batch;
  // More than one window of writes in flight (256), which is what the budget must cover; the
  // keyring's own cost per item grows with the items it holds, so no more than that.
  for (int i = 0; i < 300; ++i) {
    accounts.push_back("a" + std::to_string(i));
    values.push_back("value of " + accounts.back());
  }
  for (std::size_t i = 0; i < accounts.size(); ++i) batch.push_back({service_, accounts[i], values[i]});
  const pid_t pid = keyring_pid();
  ASSERT_GT(pid, 0);
  // A stopped process stays on the bus but sends neither a reply nor an error, so only the 700 ms
  // budget can end the call.
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  const auto frozen = kc::write_items(batch, std::chrono::milliseconds(700));
  // Resumed before the first assertion that could leave the test, so the keyring is not left
  // stopped.
  kill(pid, SIGCONT);
  ASSERT_EQ(frozen.size(), batch.size());
  // Every item gets an answer, including the 44 that lie beyond the first window of 256.
  for (const auto& a : frozen) {
    EXPECT_EQ(a.status, kc::Status::Failed);
    EXPECT_NE(a.message.find("could not be reached"), std::string::npos) << a.message;
  }
  // Once it runs again, the same batch goes through whole.
  for (const auto& a : kc::write_items(batch)) EXPECT_TRUE(a.ok()) << a.message;
  // Writes of the first batch that the keyring still handles after waking carry the same accounts
  // and values, so the count remains 300 either way. The account "a299" is the last of the batch,
  // beyond the first window.
  const auto back = kc::read_service(service_);
  ASSERT_EQ(back.values.size(), accounts.size());
  EXPECT_EQ(back.values.at("a299"), "value of a299");
}

}  // namespace
