#pragma once
// The table of every command name the core answers for the page, with the source file that
// registers its wrapper and whether it answers directly (without suspending) inside the per-call
// task. A name whose feature is not built in this version has no file: the core answers it with
// "<name> is not available in this version yet". The command-name test holds this table, the
// page's list, the access rules and the registrations of a started core to each other.
#include <span>
#include <string_view>

namespace lib {

struct CommandRow {
  std::string_view name;
  std::string_view owner;  // "lib/file_commands.cpp"; empty when not built
  bool direct = false;
};

std::span<const CommandRow> command_table();

}  // namespace lib
