// The server list in pages: the pages joined are the list whoever reads it and however it is cut, a
// kept reading stays the list it was when it began, and it is its reader's alone.
#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "lib/server_listings.hpp"
#include "support/core_fixture.hpp"

using namespace core_test;

namespace {

json paged_server_input(const std::string& name) {
  return {{"name", name},         {"host", "10.0.0.1"},      {"tags", json::array({"t\"ag", name})},
          {"group", nullptr},     {"os", "linux"},           {"source", "manual"},
          {"isSandbox", false},   {"access", json::array()}, {"metricSource", "none"},
          {"pollIntervalSec", 60}};
}

json page_args(std::int64_t offset, std::int64_t limit, const char* listing) {
  json args = {{"offset", offset}, {"limit", limit}};
  if (listing) args["listing"] = listing;
  return args;
}

// Every page of the list, `limit` at a time; a kept reading (listing "") reads the pages after the
// first from the reading the first one named.
json all_pages(Core& c, std::int64_t limit, bool kept, std::vector<json>* answers = nullptr) {
  json joined = json::array();
  std::string listing;
  for (std::int64_t offset = 0;; offset += limit) {
    const char* name = !kept ? nullptr : listing.c_str();
    json page = c.ok("list_servers_page", page_args(offset, limit, name));
    if (answers) answers->push_back(page);
    for (auto& s : page["servers"]) joined.push_back(s);
    if (kept && offset == 0) listing = page["listing"].get<std::string>();
    if (offset + limit >= page["total"].get<std::int64_t>()) break;
  }
  return joined;
}

struct PagedFleet {
  Core c;
  std::vector<std::string> ids;
  std::vector<std::string> granted;
  PagedFleet() {
    c.register_admin();
    for (const char* name :
         {"plain", "quote \" and back\\slash", "caf\xC3\xA9", "bad \xFF byte", "five", "six", "seven"})
      ids.push_back(c.ok("add_server", {{"input", paged_server_input(name)}})["id"]);
    const std::string bob = c.add_user("bob", "bob password 1")["id"];
    granted = {ids[1], ids[2], ids[4], ids[6]};
    c.ok("set_user_access",
         {{"userId", bob}, {"serverIds", granted}, {"level", "read"}, {"features", {"metrics"}}});
    c.settle();
  }
};

}  // namespace

TEST(ServerPages, ThePagesJoinedAreTheList) {
  PagedFleet f;
  for (const auto& [user, password] :
       {std::tuple<std::string, std::string>{"admin", kAdminPassword}, {"bob", "bob password 1"}}) {
    f.c.ok("logout");
    f.c.login(user, password);
    const json list = f.c.ok("list_servers");
    ASSERT_EQ(list.size(), user == "admin" ? 7u : 4u);
    for (bool kept : {false, true})
      for (std::int64_t limit : {1, 2, 3, 4, 7, 100}) {
        SCOPED_TRACE(user + (kept ? " kept, limit " : " live, limit ") + std::to_string(limit));
        std::vector<json> answers;
        EXPECT_EQ(all_pages(f.c, limit, kept, &answers), list);
        for (const auto& a : answers) EXPECT_EQ(a["total"], list.size());
        // A page that reaches the end names no reading to come back to; a live read never keeps one.
        const bool one_page = limit >= static_cast<std::int64_t>(list.size());
        EXPECT_EQ(answers.front()["listing"] == "", !kept || one_page);
      }
    // Past the end there are no servers, only the count.
    for (const char* listing : {static_cast<const char*>(nullptr), ""}) {
      const json beyond = f.c.ok("list_servers_page", page_args(50, 10, listing));
      EXPECT_EQ(beyond["servers"], json::array());
      EXPECT_EQ(beyond["total"], list.size());
    }
  }
}

TEST(ServerPages, AKeptReadingIsTheListAsItWasWhenItBegan) {
  PagedFleet f;
  const json before = f.c.ok("list_servers");
  const json first = f.c.ok("list_servers_page", page_args(0, 3, ""));
  const std::string listing = first["listing"];
  ASSERT_FALSE(listing.empty());
  // Changes after the reading began: one server goes, one comes, one is renamed.
  f.c.ok("remove_server", {{"id", f.ids[0]}});
  f.c.ok("add_server", {{"input", paged_server_input("eight")}});
  f.c.ok("update_server", {{"id", f.ids[5]}, {"patch", {{"name", "renamed"}}}});
  json joined = first["servers"];
  for (std::int64_t offset = 3; offset < 7; offset += 3) {
    const json page = f.c.ok("list_servers_page", page_args(offset, 3, listing.c_str()));
    EXPECT_EQ(page["total"], 7);
    EXPECT_EQ(page["listing"], listing);
    for (auto& s : page["servers"]) joined.push_back(s);
  }
  EXPECT_EQ(joined, before);
  // Its last page was read: the reading is gone, and a new one holds the changes.
  EXPECT_EQ(f.c.err("list_servers_page", page_args(3, 3, listing.c_str())),
            "the server listing is no longer kept; list the servers again");
  EXPECT_EQ(all_pages(f.c, 3, true), f.c.ok("list_servers"));
  EXPECT_EQ(f.c.ok("list_servers").size(), 7u);
}

TEST(ServerPages, AReadingIsItsReadersAlone) {
  PagedFleet f;
  const std::string listing = f.c.ok("list_servers_page", page_args(0, 2, ""))["listing"];
  f.c.ok("logout");
  f.c.login("bob", "bob password 1");
  EXPECT_EQ(f.c.err("list_servers_page", page_args(2, 2, listing.c_str())),
            "the server listing is no longer kept; list the servers again");
  EXPECT_EQ(f.c.err("list_servers_page", page_args(2, 2, "listing-made-up")),
            "the server listing is no longer kept; list the servers again");
  f.c.ok("logout");
  f.c.login("admin", kAdminPassword);
  EXPECT_EQ(f.c.ok("list_servers_page", page_args(2, 2, listing.c_str()))["servers"].size(), 2u);
}

TEST(ServerPages, OnlyAPageThereCanBeIsRead) {
  PagedFleet f;
  for (const auto& [offset, limit, sentence] :
       {std::tuple<std::int64_t, std::int64_t, std::string>{-1, 5, "offset must not be negative"},
        {0, 0, "limit must be at least 1"},
        {0, -3, "limit must be at least 1"}}) {
    SCOPED_TRACE(sentence);
    EXPECT_EQ(f.c.err("list_servers_page", page_args(offset, limit, nullptr)), sentence);
    EXPECT_EQ(f.c.err("list_servers_page", page_args(offset, limit, "")), sentence);
  }
}

// The readings kept: a few at most, the newest kept, each found by its name and its reader only.
TEST(ServerPages, TheNewestReadingsAreKept) {
  lib::ServerListings listings;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < lib::ServerListings::kKept + 2; ++i) {
    auto l = std::make_shared<lib::ServerListing>();
    l->user_id = "u1";
    l->text = "{\"n\":" + std::to_string(i) + "},";
    l->starts = {0, l->text.size()};
    l->made = std::chrono::steady_clock::now();
    names.push_back(listings.keep(l));
  }
  EXPECT_EQ(listings.kept(), lib::ServerListings::kKept);
  EXPECT_EQ(listings.find(names[0], "u1"), nullptr);
  EXPECT_EQ(listings.find(names[1], "u1"), nullptr);
  ASSERT_NE(listings.find(names.back(), "u1"), nullptr);
  EXPECT_EQ(listings.find(names.back(), "u1")->page(0, 5), "[{\"n\":4}]");
  EXPECT_EQ(listings.find(names.back(), "u2"), nullptr);
  listings.release(names.back());
  EXPECT_EQ(listings.find(names.back(), "u1"), nullptr);
  EXPECT_EQ(listings.kept(), lib::ServerListings::kKept - 1);
}
