// Holds every list of command names to each other: the page's command table (commands.ts), the
// preview backend's methods, the core's command table with its owner files, the access rules and
// the names a started core's dispatcher answers, with the file that registered each.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "invoke_access.hpp"
#include "lib/command_table.hpp"
#include "lib/core_host.hpp"
#include "native_files/bridge.hpp"
#include "native_files/file_operations.hpp"
#include "security.hpp"
#include "support/paths.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "support/start_options.hpp"

namespace {

using Names = std::set<std::string>;

std::filesystem::path source() { return testsupport::source_dir(); }

// The names in `a` that `b` lacks, for the failure message.
std::string missing(const Names& a, const Names& b) {
  std::string out;
  for (const auto& n : a)
    if (!b.count(n)) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "(none)" : out;
}

// method -> command name, from the lines `  method: ['command', 'key', ...],` of the page's table.
std::map<std::string, std::string> page_commands() {
  const std::string text = testsupport::read_file(source() / "webui/src/app/commands.ts");
  std::map<std::string, std::string> out;
  static const std::regex row(R"(^\s*(\w+):\s*\['(\w+)'[^\]]*\],?\s*$)");
  std::istringstream in(text);
  std::string line;
  for (bool inside = false; std::getline(in, line);) {
    if (line.find("export const COMMANDS = {") != std::string::npos)
      inside = true;
    else if (inside && line.rfind("}", 0) == 0)
      break;
    else if (std::smatch m; inside && std::regex_match(line, m, row)) {
      EXPECT_TRUE(out.emplace(m[1], m[2]).second) << "method listed twice: " << m[1];
    } else if (inside && line.find_first_not_of(" \t") != std::string::npos &&
               line.find("//") == std::string::npos) {
      ADD_FAILURE() << "commands.ts holds a line this test cannot read: " << line;
    }
  }
  return out;
}

// The page methods that call one of the window's own operations (`client.name = ... 'framework:...'`
// in client.ts): they reach the window, not the core, so the core's table does not list them.
Names window_operations() {
  const std::string text = testsupport::read_file(source() / "webui/src/app/client.ts");
  Names out;
  static const std::regex op(R"(^\s*client\.(\w+)\s*=.*'framework:\w+')");
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (std::smatch m; std::regex_search(line, m, op)) out.insert(m[1]);
  return out;
}

// The keys of the preview backend's method object: the lines at its first indent level, as the
// formatter writes them (`    async name(`, `    name(`, `    name:`).
Names preview_methods() {
  const std::string text = testsupport::read_file(source() / "webui/src/preview/demo.ts");
  Names out;
  static const std::regex key(R"(^    (?:async )?(\w+)\s*[(:])");
  std::istringstream in(text);
  std::string line;
  bool inside = false, closed = false;
  while (std::getline(in, line)) {
    if (!inside) {
      inside = line.find("const demo: any = {") != std::string::npos;
      continue;
    }
    if (line == "  };") {
      closed = true;
      break;
    }
    if (std::smatch m; std::regex_search(line, m, key)) out.insert(m[1]);
  }
  EXPECT_TRUE(inside && closed) << "the preview's method object was not found in demo.ts";
  return out;
}

TEST(CommandNames, PageTableRulesAndRegistrationsAgree) {
  // The core's table: each name once.
  Names table;
  for (const auto& r : lib::command_table()) EXPECT_TRUE(table.insert(std::string(r.name)).second) << r.name;

  // The page calls exactly the table's names, apart from those only the core itself offers.
  const Names kNotCalledByThePage = {"membership_login"};
  Names page;
  Names methods;
  for (const auto& [method, command] : page_commands()) {
    methods.insert(method);
    EXPECT_TRUE(page.insert(command).second) << "two page methods call " << command;
  }
  ASSERT_GT(page.size(), 100u);
  EXPECT_EQ(missing(page, table), "(none)") << "called by the page, missing from lib/command_table.cpp";
  Names expected_on_page;
  for (const auto& n : table)
    if (!kNotCalledByThePage.count(n)) expected_on_page.insert(n);
  EXPECT_EQ(missing(expected_on_page, page), "(none)") << "in the core's table, missing from commands.ts";

  // The preview answers page methods only (plus the page's own event and dialog helpers and the
  // window's own operations).
  const Names window_ops = window_operations();
  EXPECT_TRUE(window_ops.count("restartApp")) << "the window's operations were not found in client.ts";
  for (const auto& m : preview_methods()) {
    const bool helper = m.rfind("on", 0) == 0 || m.rfind("pick", 0) == 0 || window_ops.count(m);
    EXPECT_TRUE(methods.count(m) || helper) << "demo.ts answers " << m << ", which commands.ts does not list";
  }

  // The access rules and the sign-in exemptions name table commands only.
  const auto rules = invoke_access::ruled_commands();
  Names ruled(rules.begin(), rules.end());
  EXPECT_EQ(missing(ruled, table), "(none)") << "named by src/invoke_access.cpp, missing from the table";
  Names open_names(security::public_commands().begin(), security::public_commands().end());
  EXPECT_EQ(open_names.size(), security::public_commands().size());
  EXPECT_EQ(missing(open_names, table), "(none)") << "named by src/security.cpp, missing from the table";

  // The file operations shared by the page and the native file bridge are table commands, and the
  // bridge takes exactly those and its own "permissions".
  for (const auto& op : native_files::file_operations()) {
    EXPECT_TRUE(table.count(std::string(op.name))) << "file operation " << op.name << " is not in the table";
    EXPECT_TRUE(native_files::command_allowed(op.name)) << op.name;
  }
  EXPECT_EQ(native_files::file_operations().size(), 13u);
  EXPECT_TRUE(native_files::command_allowed("permissions"));
  EXPECT_FALSE(native_files::command_allowed("nvl_attach"));

  // A started core answers the table's names and the framework's version call, nothing else, and
  // each name is registered by the file its table row names (none for a feature not built here).
  testsupport::TempDir dir("names");
  testsupport::RecordingApp app;
  auto core = lib::start_core(app, testsupport::offline_start(dir.path().string()));
  ASSERT_TRUE(core) << core.error().message;
  Names answered;
  std::map<std::string, std::string> file_of;
  for (const auto& e : (*core)->commands()) {
    answered.insert(e.name);
    file_of[e.name] = e.registered_in;
  }
  Names expected_answered = table;
  expected_answered.insert("app_version");
  EXPECT_EQ(missing(answered, expected_answered), "(none)") << "registered, missing from the table";
  EXPECT_EQ(missing(expected_answered, answered), "(none)") << "in the table, not answered by the core";
  EXPECT_EQ(file_of["app_version"], "lib/core_host.cpp");
  std::size_t built = 0;
  for (const auto& r : lib::command_table()) {
    EXPECT_EQ(file_of[std::string(r.name)], r.owner)
        << r.name << ": registered in another file than its row says";
    built += !r.owner.empty();
  }
  EXPECT_GT(built, 80u);
  (*core)->shutdown();
}

}  // namespace
