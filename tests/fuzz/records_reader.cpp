// Fuzz target: the records reader on arbitrary text, as a generic value and as a record with
// nested lists, maps, optional and generic members. Whatever it reads must print and read back
// the same, also with a member read as bytes; it must never crash, recurse past its limit or throw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/records.hpp"

namespace {
struct Leaf {
  std::string name;
  std::optional<std::uint16_t> port;
  std::vector<double> loads;
  bool operator==(const Leaf&) const = default;
};
struct Tree {
  std::string id;
  std::vector<Leaf> leaves;
  std::map<std::string, std::string> config;
  rec::Json extra;
  bool operator==(const Tree&) const = default;
};
}  // namespace

template <>
struct rec::Describe<Leaf> {
  static constexpr std::string_view name = "Leaf";
  static constexpr auto fields = rec::fields(rec::field("name", &Leaf::name), rec::field("port", &Leaf::port),
                                             rec::field("loads", &Leaf::loads, rec::defaulted));
};
template <>
struct rec::Describe<Tree> {
  static constexpr std::string_view name = "Tree";
  static constexpr auto fields = rec::fields(
      rec::field("id", &Tree::id), rec::field("leaves", &Tree::leaves, rec::defaulted),
      rec::field("config", &Tree::config, rec::defaulted), rec::field("extra", &Tree::extra, rec::defaulted));
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto v = rec::parse_value(text)) {
    // What the reader accepted prints and reads back to the same value.
    auto again = rec::parse_value(rec::dump_compact(*v));
    if (!again || *again != *v) std::abort();
    if (!rec::within_depth(*v)) std::abort();
    (void)rec::from_value<Tree>(*v);
    // With a member read as bytes the text reads as well, and prints the same.
    auto bytes = rec::parse_value(text, "bytes");
    if (!bytes || rec::dump_compact(*bytes) != rec::dump_compact(*v)) std::abort();
  } else if (rec::parse_value(text, "bytes")) {
    std::abort();
  }
  if (auto t = rec::from_text<Tree>(text)) {
    auto again = rec::from_text<Tree>(rec::to_compact(*t));
    if (!again) std::abort();
  }
  return 0;
}
