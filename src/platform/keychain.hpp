#pragma once
// The keychain on Linux: generic-password items in the Secret Service (through libsecret), each
// identified by the attributes "service" and "account". Every call blocks on D-Bus; callers run it
// on the blocking pool.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "util/text.hpp"

namespace platform::keychain {

// The longest value one item takes, counted in characters (UTF-8 sequences; a broken sequence
// counts as one). Longer values are refused as too long, and the vault splits them into several items.
inline constexpr std::size_t kMaxItemChars = 1200;

// The sentence of a read or delete that finds no item.
inline constexpr std::string_view kNoItem = "keychain: no item for this entry";

enum class Status {
  Ok,
  NotFound,  // read and delete: no item for this service and account
  TooLong,   // write: the value is longer than kMaxItemChars
  Failed,    // anything else; the message says what
};

struct Outcome {
  Status status = Status::Ok;
  std::string message;  // the keychain's own sentence; never contains a value
  bool ok() const { return status == Status::Ok; }
};

struct ReadOutcome {
  Status status = Status::Ok;
  std::string message;
  std::string value;  // set when status is Ok
  bool ok() const { return status == Status::Ok; }
};

// An item address: a service and an account. Making one fails for an empty service or account,
// or for text holding a NUL character, which the keychain cannot store as an attribute.
class Item {
 public:
  static std::variant<Item, Outcome> make(std::string_view service, std::string_view account);

  ReadOutcome read() const;
  // Creates the item or replaces its value.
  Outcome write(std::string_view value) const;
  Outcome remove() const;

  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }

 private:
  Item(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}
  std::string service_;
  std::string account_;
};

// Every item of one service, read in a single search: unlocking what is locked and loading all
// values in one request, instead of one search and one request per account.
struct ServiceContents {
  Status status = Status::Ok;
  std::string message;
  // By account, the value read() would give for that account (its first item in search order).
  std::unordered_map<std::string, std::string> values;
  // Accounts with an item whose value did not come back (still locked, or not text): only a read
  // of their own can say what that item holds.
  std::unordered_set<std::string> unsettled;
  // The service stayed silent for the read's bound: it is frozen or gone, and asking it again item
  // by item would only wait on it once more per item.
  bool unreachable = false;
  bool ok() const { return status == Status::Ok; }
  ServiceContents() = default;
  ServiceContents(ServiceContents&&) = default;
  ServiceContents& operator=(ServiceContents&&) = default;
  ~ServiceContents();
};
// How long one read_service may go without any answer from the Secret Service before it fails. A
// read that keeps getting answers goes on however long it takes (a process that knows no item yet
// asks each item's attributes, which a busy service with many items answers slowly but steadily);
// one that gets none for this long ends with the service's "stopped answering" sentence.
inline constexpr std::chrono::milliseconds kReadServiceBudget{60000};
ServiceContents read_service(std::string_view service, std::chrono::milliseconds budget = kReadServiceBudget);
// The same read through libsecret's search, one item proxy at a time; read_service falls back to
// it for what it does not handle itself (locked items, a service without the encrypted session).
ServiceContents read_service_through_library(std::string_view service);

// Keeps which keychain item holds which account in `file` (in the data folder, 0600; item paths
// and account names only, never a value), so that the first read after a start need not ask the
// Secret Service about every item again. The file is believed only for the same running service
// (its process and that process's start), and only as far as the service's announcements of
// created, changed and deleted items leave it: each one strikes its item out of the file at once.
// A missing, damaged or other service's file is learned anew. Empty: nothing is kept.
void remember_items_in(std::filesystem::path file);

// Forgets which item holds which account, as a process that has read nothing yet: the next read
// asks about every item again, or takes what the file of remember_items_in holds. A seam for tests
// and benchmarks of a first read after a start; no production path calls it.
void forget_items();

// One item of a batch write: its address and its new value.
struct ItemValue {
  std::string_view service;
  std::string_view account;
  std::string_view value;
};
// How long a batch write may go without any answer from the Secret Service before it ends; a slow
// service that keeps answering is waited for, a frozen one is not.
inline constexpr std::chrono::milliseconds kWriteItemsStall{30000};
// Many writes at once, each answer what Item::write gives for that item (created or replaced, the
// same label and attributes), in the order of `items`. The requests go out together over D-Bus;
// a locked or missing default collection, a prompt or a refused request goes through the library
// instead. Once the service stops answering, every write not yet answered fails.
std::vector<Outcome> write_items(const std::vector<ItemValue>& items,
                                 std::chrono::milliseconds stall = kWriteItemsStall);

// Characters as the keychain counts them for kMaxItemChars (a broken sequence counts as one).
using util::char_count;

}  // namespace platform::keychain
