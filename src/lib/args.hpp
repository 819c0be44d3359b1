#pragma once
// Reads a command's arguments by camelCase key, with the sentences every wrapper answers:
//   "invalid args `key` for command `name`: <reader message>"
//   "... : command name missing required key key"
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/records.hpp"
#include "util/result.hpp"

namespace lib {

class Args {
 public:
  Args(std::string_view command, const nlohmann::json& payload) : command_(command), payload_(payload) {}

  template <class T>
  util::Result<T> required(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v || v->is_null()) return util::fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
    auto r = rec::from_value<T>(*v);
    if (!r) return util::fail(invalid(key, r.error().message));
    return r;
  }

  // Absent or null reads as none.
  template <class T>
  util::Result<std::optional<T>> optional(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>();
    auto r = rec::from_value<T>(*v);
    if (!r) return util::fail(invalid(key, r.error().message));
    return std::optional<T>(std::move(*r));
  }

  const nlohmann::json& payload() const { return payload_; }
  const std::string& command() const { return command_; }

 private:
  const nlohmann::json* find(std::string_view key) const {
    if (!payload_.is_object()) return nullptr;
    auto it = payload_.find(std::string(key));
    return it == payload_.end() ? nullptr : &*it;
  }
  std::string invalid(std::string_view key, const std::string& message) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + message;
  }
  std::string command_;
  const nlohmann::json& payload_;
};

}  // namespace lib
