#pragma once
// The table of every command name the front-end may call, with the module that owns its wrapper and
// whether it answers directly (without suspending) inside the per-call task.
#include <span>
#include <string_view>

namespace lib {

struct CommandRow {
  std::string_view name;
  std::string_view owner;  // the module that owns the wrapper
  bool direct = false;
};

std::span<const CommandRow> command_table();
const CommandRow* find_command(std::string_view name);

}  // namespace lib
