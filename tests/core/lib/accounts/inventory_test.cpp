/*
 * Runs the inventory commands for servers, credentials and notifications against a whole core and
 * checks the effects where they land: in the reply, the store file, the log and the vault. A test
 * first registers an administrator, because the commands need a signed-in user, and some then log
 * in as a member to see the narrower view. The Core helpers split the outcomes: ok returns the
 * reply of a command that must succeed, err the text of a refusal. The last two tests cover a
 * patch nested too deeply and the exact reply text that the bridge sends for the server list.
 */
#include <algorithm>
#include <chrono>
#include <future>
#include <tuple>

#include "bridge/session.hpp"
#include "store/store.hpp"
#include "support/core_fixture.hpp"
#include "util/text.hpp"

using namespace core_test;

namespace {

// Only the name varies, so two calls with the same name give servers that differ just by their
// generated id. Notes are left out, which is why the reply is read with an empty default.
json server_input(const std::string& name) {
  return {{"name", name},   {"host", "10.0.0.1"}, {"tags", json::array()}, {"group", nullptr},
          {"os", "linux"},  {"source", "manual"}, {"isSandbox", false},    {"access", json::array()},
          {"metricSource", "ssh"}, {"pollIntervalSec", 60}};
}

// Serves as the input of add_auth and as the patch of update_auth. The patch must carry the secret
// field too, so keeping the old secret means passing a blank one.
json auth_input(const std::string& name, const std::string& secret, const std::string& kind = "password") {
  return {{"name", name}, {"kind", kind}, {"hint", "root"}, {"secret", secret}};
}

}  // namespace

TEST(Servers, AHugeNameIsCutInTheLog) {
  Core c;
  c.register_admin();
  const std::string huge(100'000, 'n');
  auto a = c.ok("add_server", {{"input", server_input(huge)}});
  c.ok("remove_server", {{"id", a["id"]}});
  const std::string shown = util::logged_text(huge);
  ASSERT_TRUE(c.log_has("Server removed"));
  // Taken after the removal entry has been seen, so the text holds the entries for both adding and
  // removing. The loop below steps past each hit and counts it once.
  const auto log = c.log_text();
  // Both entries name the server cut short; the full name is nowhere.
  std::size_t at = 0, found = 0;
  while ((at = log.find(shown, at)) != std::string::npos) ++found, at += shown.size();
  EXPECT_EQ(found, 2u);
  // The full name would contain a run of this many letters, so finding none shows that neither
  // entry holds it.
  EXPECT_EQ(log.find(huge.substr(0, util::kLoggedTextChars)), std::string::npos);
}

TEST(Servers, AddListUpdateRemove) {
  Core c;
  c.register_admin();
  auto a = c.ok("add_server", {{"input", server_input("alpha")}});
  // The same name again is accepted, because servers are told apart by id.
  auto b = c.ok("add_server", {{"input", server_input("alpha")}});
  EXPECT_EQ(a["id"].get<std::string>().rfind("srv-", 0), 0u);
  EXPECT_NE(a["id"], b["id"]);
  EXPECT_EQ(a["status"], "unknown");
  EXPECT_TRUE(a.value("notes", json::array()).empty());
  EXPECT_FALSE(a.contains("fromBrevane"));
  auto list = c.ok("list_servers");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["id"], b["id"]);
  EXPECT_TRUE(c.log_has("Server added"));
  EXPECT_TRUE(c.log_has("\"serverId\":\"" + a["id"].get<std::string>() + "\""));

  // Whole lists replace, null clears, foreign keys are dropped; id and team mark stay.
  json notes = json::array({{{"id", "n1"}, {"text", "hello"}, {"addedAt", "2026-01-01T00:00:00+00:00"}, {"updatedAt", "2026-01-02T00:00:00+00:00"}}});
  // Mixes fields that must be applied with id, fromBrevane and bogus, which must be ignored
  // without failing the command. The interval of 0 is a real value and must come back as 0, not as
  // absent.
  auto up = c.ok("update_server", {{"id", a["id"]},
                                   {"patch",
                                    {{"notes", notes},
                                     {"group", nullptr},
                                     {"patchIntervalHours", 0},
                                     {"jumpServerId", b["id"]},
                                     {"id", b["id"]},
                                     {"fromBrevane", true},
                                     {"bogus", 1}}}});
  EXPECT_EQ(up["id"], a["id"]);
  EXPECT_FALSE(up.contains("fromBrevane"));
  EXPECT_EQ(up["patchIntervalHours"], 0);
  EXPECT_EQ(up["jumpServerId"], b["id"]);
  EXPECT_FALSE(up.contains("bogus"));
  // The update changes the record in place, so "a" still stands before "b" in the file.
  auto disk = c.store_file()["servers"];
  EXPECT_EQ(disk[0]["id"], a["id"]);
  EXPECT_EQ(disk[1]["id"], b["id"]);

  // A patch that is not an object, or an empty one, changes nothing and answers the record as it
  // stands.
  for (const json& patch : {json::array({1}), json("x"), json::object()})
    EXPECT_EQ(c.ok("update_server", {{"id", a["id"]}, {"patch", patch}}), up) << patch.dump();
  // A wrong type, or null for the required name, refuses the patch, and the store file must stay
  // the same byte for byte. Null was fine for group above because that field is optional.
  const std::string before = c.store_text();
  for (const json& bad : {json{{"pollIntervalSec", "fast"}}, json{{"name", nullptr}}})
    EXPECT_FALSE(c.call("update_server", {{"id", a["id"]}, {"patch", bad}}).has_value()) << bad.dump();
  EXPECT_EQ(c.store_text(), before);
  EXPECT_EQ(c.err("update_server", {{"id", "srv-none"}, {"patch", json::object()}}), "server not found");

  EXPECT_EQ(c.ok("remove_server", {{"id", b["id"]}}), json(nullptr));
  auto left = c.store_file()["servers"];
  ASSERT_EQ(left.size(), 1u);
  // Removing "b" must also clear the reference "a" held to it as jump server. A missing key and a
  // null both count as cleared.
  EXPECT_FALSE(left[0].contains("jumpServerId") && !left[0]["jumpServerId"].is_null());
  EXPECT_EQ(left[0]["notes"], up["notes"]);
  // Removing an unknown id succeeds quietly. With no record to take a name from, the log entry
  // shows the id instead.
  EXPECT_EQ(c.ok("remove_server", {{"id", "srv-none"}}), json(nullptr));
  EXPECT_TRUE(c.log_has("\"title\":\"Server removed\""));
  EXPECT_TRUE(c.log_has("\"body\":\"srv-none\""));
}

// Without a grant the listings answer an empty array rather than an error, while changing the
// inventory is refused outright.
TEST(Servers, MembersSeeOnlyGrantedServers) {
  Core c;
  c.register_admin();
  c.ok("add_server", {{"input", server_input("alpha")}});
  c.add_user("bob", "bob-password");
  c.login("bob", "bob-password");
  EXPECT_EQ(c.ok("list_servers"), json::array());
  EXPECT_EQ(c.ok("list_auths"), json::array());
  EXPECT_EQ(c.err("add_server", {{"input", server_input("beta")}}), "administrator permission required");
}

TEST(Credentials, SecretsLiveOnlyInTheVault) {
  Core c;
  c.register_admin();
  // The blanks and the newline at the ends must survive, so the secret may not be trimmed on its
  // way to the vault.
  const std::string secret1 = "  s3cr3t-with-blanks \n";
  auto a = c.ok("add_auth", {{"input", auth_input("prod root", secret1)}});
  const std::string id = a["id"];
  EXPECT_EQ(id.rfind("auth-", 0), 0u);
  EXPECT_EQ(secret(id), secret1);
  EXPECT_FALSE(a.contains("secret"));
  EXPECT_EQ(c.ok("list_auths"), json::array({a}));
  EXPECT_TRUE(c.log_has("\"body\":\"prod root (password)\""));
  EXPECT_EQ(c.ok("unreadable_secrets"), json::array());

  // A blank secret keeps the stored one.
  auto u = c.ok("update_auth", {{"id", id}, {"patch", auth_input("prod", " \t ", "ssh-key")}});
  EXPECT_EQ(u["name"], "prod");
  EXPECT_EQ(u["kind"], "ssh-key");
  EXPECT_EQ(secret(id), secret1);
  EXPECT_TRUE(c.log_has("Authentication updated"));
  // A missing secret field is an error, unlike a blank one, and the message names the argument and
  // the field.
  EXPECT_EQ(c.err("update_auth", {{"id", id}, {"patch", {{"name", "n"}, {"kind", "k"}, {"hint", "h"}}}}),
            "invalid args `patch` for command `update_auth`: missing field `secret`");
  EXPECT_EQ(c.err("update_auth", {{"id", "auth-none"}, {"patch", auth_input("x", "y")}}), "authentication not found");

  // Deleted behind the application's back: listed until a new secret is stored.
  ASSERT_TRUE(vault::delete_secret(id));
  EXPECT_EQ(c.ok("unreadable_secrets"), json::array({id}));
  const std::string secret2 = "second-secret-value";
  c.ok("update_auth", {{"id", id}, {"patch", auth_input("prod", secret2)}});
  EXPECT_EQ(secret(id), secret2);
  EXPECT_EQ(c.ok("unreadable_secrets"), json::array());

  for (const auto& s : {secret1, secret2}) {
    EXPECT_EQ(c.store_text().find(s), std::string::npos);
    EXPECT_EQ(c.log_text().find(s), std::string::npos);
  }
}

TEST(Credentials, RemoveDeletesTheSecretOnlyAfterTheSave) {
  Core c;
  c.register_admin();
  auto a = c.ok("add_auth", {{"input", auth_input("db", "db-secret-1")}});
  const std::string id = a["id"];
  // Puts a directory with content where the store file belongs, so the next save fails.
  std::filesystem::remove(c.store_path());
  std::filesystem::create_directories(c.store_path() / "in-the-way");
  EXPECT_FALSE(c.call("remove_auth", {{"id", id}}).has_value());
  // The failed save must leave the secret alone. Deleting it first would leave a saved credential
  // whose secret is gone.
  EXPECT_EQ(secret(id), "db-secret-1");
  // With the path free again the same command goes through, and now the secret goes too.
  std::filesystem::remove_all(c.store_path());

  EXPECT_EQ(c.ok("remove_auth", {{"id", id}}), json(nullptr));
  EXPECT_FALSE(secret(id));
  EXPECT_TRUE(c.store_file()["auths"].empty());
  EXPECT_EQ(c.ok("remove_auth", {{"id", "auth-none"}}), json(nullptr));
  EXPECT_TRUE(c.log_has("\"body\":\"auth-none\""));
  EXPECT_TRUE(c.log_has("\"title\":\"Authentication removed\""));
}

TEST(Notifications, CapReadMarksAndCounts) {
  Core c;
  c.register_admin();
  EXPECT_EQ(c.ok("unread_count"), 0);
  json first;
  // Fills the list to exactly its cap of 200. The one pushed after the loop is number 201 and must
  // drop the oldest, "t0", whose id was kept in first.
  for (int i = 0; i < 200; ++i) {
    auto n = c.ok("push_notification",
                  {{"input", {{"kind", "k"}, {"title", "t" + std::to_string(i)}, {"body", "b"}, {"severity", "info"}}}});
    if (i == 0) first = n;
  }
  EXPECT_EQ(first["id"].get<std::string>().rfind("notif-", 0), 0u);
  EXPECT_TRUE(first["readAt"].is_null());
  EXPECT_EQ(c.ok("list_notifications").size(), 200u);
  auto newest = c.ok("push_notification",
                     {{"input", {{"kind", "k"}, {"title", "newest"}, {"body", "b"}, {"severity", "warn"}}}});
  auto list = c.ok("list_notifications");
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list[0]["id"], newest["id"]);
  for (const auto& n : list) EXPECT_NE(n["id"], first["id"]);
  EXPECT_EQ(c.store_file()["notifications"].size(), 200u);
  EXPECT_TRUE(c.log_has("\"title\":\"newest\""));

  EXPECT_EQ(c.ok("unread_count"), 200);
  c.ok("mark_notification_read", {{"id", newest["id"]}});
  auto read_at = c.ok("list_notifications")[0]["readAt"];
  ASSERT_TRUE(read_at.is_string());
  // Lets the clock move on, so a second mark that wrote a new time would show. The first read time
  // must stay.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  c.ok("mark_notification_read", {{"id", newest["id"]}});
  EXPECT_EQ(c.ok("list_notifications")[0]["readAt"], read_at);
  EXPECT_EQ(c.ok("mark_notification_read", {{"id", "notif-none"}}), json(nullptr));
  EXPECT_EQ(c.ok("unread_count"), 199);

  c.ok("mark_all_notifications_read");
  auto all = c.ok("list_notifications");
  // Marking everything read skips what was already read: the newest entry keeps its own time, and
  // the other 199 share a single one.
  EXPECT_EQ(all[0]["readAt"], read_at);
  const json shared = all[1]["readAt"];
  ASSERT_TRUE(shared.is_string());
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i]["readAt"], shared);
  EXPECT_EQ(c.ok("unread_count"), 0);

  c.add_user("bob", "bob-password");
  c.login("bob", "bob-password");
  EXPECT_EQ(c.err("unread_count"), "administrator permission required");
}

// A patch nested far deeper than any reader takes, given straight to the core (not through the
// page's bridge, which refuses it earlier): the command answers a sentence and the core lives on.
TEST(Inventory, DeeplyNestedPatchesAreRefusedWithASentence) {
  Core c;
  c.register_admin("admin");
  const std::string server_id =
      c.ok("add_server", {{"input", server_input("web")}})["id"].get<std::string>();
  // Both commands get a server id, although one of them deals with mail rules. The refusal
  // concerns the patch, so the id plays no part in the expected text.
  for (const char* command : {"update_server", "update_mail_rule"}) {
    SCOPED_TRACE(command);
    // Built in a loop by following a pointer to the innermost array. The pointer stays valid
    // because each push goes into that array and never into one of its parents.
    json deep = json::array();
    json* cur = &deep;
    for (int i = 0; i < 100000; ++i) {
      cur->push_back(json::array());
      cur = &cur->back();
    }
    json args = json::object();
    args["id"] = server_id;
    args["patch"] = json::object();
    // Copying a JSON value recurses once per level, and at 100,000 levels that could exhaust the
    // stack in the test itself.
    args["patch"]["name"] = std::move(deep);  // moved, never copied
    EXPECT_EQ(c.err(command, std::move(args)),
              "invalid args `patch` for command `" + std::string(command) + "`: recursion limit exceeded");
  }
  // A normal command afterwards shows that the core still answers and that the server is still
  // there.
  EXPECT_EQ(c.ok("list_servers").size(), 1u);
}

// The page reads the server list as the reply text of the generic value of the listed records,
// whoever asks and however the core writes it: names that need quoting, a byte that is no UTF-8, a
// member who sees part of the fleet, and a second call that writes into room the first one sized.
TEST(Servers, TheListingsReplyIsTheTextOfTheGenericValue) {
  Core c;
  c.register_admin();
  // The blanks after \x01, \xA9 and \xFF are needed: a hex escape takes in all hex digits that
  // follow, so "\x01end" would swallow the "e".
  const std::vector<std::string> names = {"plain",
                                          "quote \" and back\\slash",
                                          "tab\tnew\nline \x01 end",
                                          "caf\xC3\xA9 \xE2\x98\x83",
                                          "bad \xFF byte",
                                          "c:\\dir\\"};
  std::vector<std::string> ids;
  for (const auto& name : names) {
    json input = server_input(name);
    input["tags"] = json::array({"t\"ag", name});
    ids.push_back(c.ok("add_server", {{"input", input}})["id"]);
  }
  const std::string bob = c.add_user("bob", "bob password 1")["id"];
  // Gives bob the names with quotes, control characters and the invalid byte, and leaves gaps
  // between them, so his list is a true subset in store order.
  const std::vector<std::string> granted = {ids[1], ids[2], ids[4]};
  c.ok("set_user_access",
       {{"userId", bob}, {"serverIds", granted}, {"level", "read"}, {"features", {"metrics"}}});
  // The store text is parsed on the next line to build the expected reply, so it has to hold the
  // servers added above.
  c.settle();
  const auto store = rec::from_text<Store>(c.store_text());
  ASSERT_TRUE(store);

  // Sends a raw invoke message through a new bridge session and returns what comes back. The
  // callback holds the promise by reference, so the promise is declared before the session. It
  // takes one value, so the session may answer just once.
  const auto reply_text = [&c] {
    std::promise<std::string> reply;
    auto got = reply.get_future();
    auto session =
        bridge::Session::create(*c.core, "main", [&reply](std::string t) { reply.set_value(std::move(t)); });
    session->receive(R"({"t":"invoke","id":1,"name":"list_servers","args":"{}"})");
    EXPECT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return got.get();
  };
  // An empty list means no filter, which is the administrator's case. The reply is a small JSON
  // header, a newline, then the records as compact JSON.
  const auto expected = [&store](const std::vector<std::string>& only) {
    std::vector<models::Server> list;
    for (const auto& s : store->servers)
      if (only.empty() || std::find(only.begin(), only.end(), s.id) != only.end()) list.push_back(s);
    return "{\"id\":1,\"ok\":true,\"t\":\"reply\"}\n" + rec::dump_compact(rec::to_value(list));
  };
  for (const auto& [user, password, only] :
       {std::tuple<std::string, std::string, std::vector<std::string>>{"admin", kAdminPassword, {}},
        {"bob", "bob password 1", granted}}) {
    SCOPED_TRACE(user);
    c.ok("logout");
    c.login(user, password);
    EXPECT_EQ(reply_text(), expected(only));
    EXPECT_EQ(reply_text(), expected(only));
  }
}
