// The listing parsers of each package manager, the upgrade lines and the exit-status sentences,
// on output in the managers' documented formats and on output that fits none of them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include "patch/apply.hpp"
#include "patch/scan.hpp"
#include "support/sshd_fixture.hpp"

namespace models {
// Readable failure output for the parser tables.
inline void PrintTo(const PatchUpdate& p, std::ostream* os) {
  *os << rec::to_compact(p);
}
}  // namespace models

namespace {

using models::PatchUpdate;
using List = std::vector<PatchUpdate>;

// The values fill the record in its field order, so an entry counts as a security update only
// where a row says so.
PatchUpdate u(std::string name, std::string current, std::string candidate, bool security = false) {
  return {std::move(name), std::move(current), std::move(candidate), security};
}

// The part before the slash is the name, and the suites after it decide the security flag: openssl
// lists jammy-security and is marked, curl lists only jammy-updates and is not. Lines without a
// slash or with nothing before it give no entry. The old version is freed of repeated markers,
// closing brackets and a carriage return, so libfoo's comes out as "1:0.9".
TEST(PatchParsers, Apt) {
  const std::string text =
      "Listing... Done\n"
      "openssl/jammy-updates,jammy-security 3.0.2-0ubuntu1.15 amd64 [upgradable from: 3.0.2-0ubuntu1.14]\r\n"
      "curl/jammy-updates 7.81.0-1ubuntu1.16 amd64 [upgradable from: 7.81.0-1ubuntu1.15]\n"
      "/jammy 1.0 amd64 [upgradable from: 0.9]\n"  // no name
      "noslash 1.0 [upgradable from: 0.9]\n"
      "libfoo/stable 2:1.0~rc1 all [upgradable from:[upgradable from: 1:0.9]]]\n";
  EXPECT_EQ(patch::parse_apt(text),
            (List{u("openssl", "3.0.2-0ubuntu1.14", "3.0.2-0ubuntu1.15", true),
                  u("curl", "7.81.0-1ubuntu1.15", "7.81.0-1ubuntu1.16"), u("libfoo", "1:0.9", "2:1.0~rc1")}));
}

TEST(PatchParsers, DnfCheckUpdateAndSecurityMerge) {
  // A long name stands alone on its line and takes its version from the indented line below.
  // "orphan-token" has no architecture suffix, so it opens no entry and the 9.9 after it is
  // dropped. Everything from "Obsoleting Packages" on is left out, which is why grub2-tools is not
  // expected.
  const std::string text =
      "\n"
      "openssl-libs.x86_64            1:3.0.7-25.el9          baseos\n"
      "very-long-package-name.noarch\n"
      "                               1.2-3.el9               appstream\n"
      "orphan-token\n"
      "                               9.9                     appstream\n"  // nothing pending
      "kernel.x86_64 5.14.0-362.el9 baseos\n"
      "Obsoleting Packages\n"
      "grub2-tools.x86_64 1:2.06-70.el9 baseos\n";
  auto list = patch::parse_dnf_check_update(text);
  // This listing gives no installed version, so the current version stays empty. The architecture
  // is cut from the name, while the epoch "1:" stays in the candidate.
  EXPECT_EQ(list, (List{u("openssl-libs", "", "1:3.0.7-25.el9"), u("very-long-package-name", "", "1.2-3.el9"),
                        u("kernel", "", "5.14.0-362.el9")}));
  // The merge sets flags on the entries already in the list and adds none. An advisory without a
  // package label, or with a label that holds no version, must leave the list as it was.
  patch::merge_dnf_security(list,
                            "FEDORA-2023-1a2b3c Important/Sec. openssl-libs-1:3.0.9-2.fc38.x86_64\n"
                            "FEDORA-2023-ffff   bugfix         kernel-5.14.0-362.el9.x86_64\n"
                            "RHSA-1 Moderate/Sec.\n"
                            "RHSA-2 Low/Sec. nodigit\n");
  // The advisory names 1:3.0.9-2.fc38 while the list has 1:3.0.7-25.el9, yet the entry is marked:
  // the name decides, not the version.
  EXPECT_TRUE(list[0].security);
  EXPECT_FALSE(list[1].security);
  // The kernel does appear among the advisories, but as a bugfix, and only the "/Sec." kinds
  // count.
  EXPECT_FALSE(list[2].security);
}

TEST(PatchParsers, DnfSecurityNamesWithDigitsOfTheirOwn) {
  // The advisory label is name-[epoch:]version-release.arch; the name itself may hold "-<digit>".
  struct Case {
    const char* listed;
    const char* advisory_label;
  } cases[] = {
      {"java-17-openjdk-headless", "java-17-openjdk-headless-1:17.0.9.0.9-3.el9.x86_64"},
      {"dotnet-runtime-8.0", "dotnet-runtime-8.0-8.0.1-1.el9_3.x86_64"},
      {"gcc-toolset-12-gcc", "gcc-toolset-12-gcc-12.2.1-7.el9.x86_64"},
      {"python3.11-libs", "python3.11-libs-3.11.5-1.el9_3.noarch"},
      {"libstdc++", "libstdc++-11.4.1-2.1.el9.x86_64"},
      {"foo", "foo-1.0-1"},  // no arch: the dot before the release's dash stays in the version
  };
  for (const auto& c : cases) {
    // The three extra entries are the names a cut at the first "-<digit>" would give:
    // "java-17-openjdk-headless-1:17..." would shrink to "java" and "gcc-toolset-12-gcc-12..." to
    // "gcc-toolset". The list is built anew for each case because the merge changes it in place.
    List list{u(c.listed, "", "1"), u("java", "", "1"), u("dotnet-runtime", "", "1"),
              u("gcc-toolset", "", "1")};
    patch::merge_dnf_security(list, fmt::format("RHSA-2024:1 Important/Sec. {}\n", c.advisory_label));
    // Collecting every marked name, instead of looking at the first entry alone, also catches a
    // flag set on one of the shorter names.
    std::vector<std::string> marked;
    for (const auto& e : list)
      if (e.security) marked.push_back(e.name);
    EXPECT_EQ(marked, std::vector<std::string>{c.listed}) << c.advisory_label;
  }
}

TEST(PatchParsers, ZypperApkPacmanBrew) {
  // Only rows with status "v" count, so the heading, the rule and the "i" row for vim disappear. A
  // row without its architecture cell is still read, and one with an empty name is kept under that
  // empty name.
  EXPECT_EQ(patch::parse_zypper("S | Repository | Name | Current Version | Available Version | Arch\n"
                                "--+------------+------+-----------------+-------------------+-------\n"
                                "v | Main Update | curl | 8.0.1-1.1 | 8.0.1-1.2 | x86_64\n"
                                "v | Main | | 1 | 2\n"
                                "i | Main | vim | 9 | 9.1 | x86_64\n"),
            (List{u("curl", "8.0.1-1.1", "8.0.1-1.2"), u("", "1", "2")}));
  // The last two dashes separate name from version and release: "py3-foo-bar-2.0-r0" gives
  // "py3-foo-bar" and "2.0-r0". A left side without a version, or a missing right side, gives no
  // entry.
  EXPECT_EQ(patch::parse_apk("busybox-1.36.1-r15 < 1.36.1-r19\n"
                             "foo < 1.2\n"
                             "py3-foo-bar-2.0-r0 < 2.1-r0\n"
                             "musl-1.2.4-r1 <\n"
                             "no marker here\n"),
            (List{u("busybox", "1.36.1-r15", "1.36.1-r19"), u("py3-foo-bar", "2.0-r0", "2.1-r0")}));
  // Text after the new version, such as "[ignored]", does not matter, but the arrow must be
  // exactly "->" and have a version behind it.
  EXPECT_EQ(patch::parse_pacman("linux 6.6.1.arch1-1 -> 6.6.2.arch1-1\n"
                                "glibc 2.38-7 -> 2.39-1 [ignored]\n"
                                "bad 1 => 2\n"
                                "short ->\n"),
            (List{u("linux", "6.6.1.arch1-1", "6.6.2.arch1-1"), u("glibc", "2.38-7", "2.39-1")}));
  // With several installed versions the first one in the parentheses is reported, so "(8.4.0,
  // 8.5.0)" gives 8.4.0. The candidate is the first word after "<". A line lacking the name, the
  // parentheses or the candidate is skipped.
  EXPECT_EQ(patch::parse_brew("curl (8.4.0, 8.5.0) < 8.6.0\n"
                              "foo (1.0) < 1.1\n"
                              "bar (1.0, 1.0.1) < 1.1 extra\n"
                              "nocandidate (1.0) < \n"
                              "noparen 1.0 < 1.1\n"
                              " (1.0) < 2\n"),
            (List{u("curl", "8.4.0", "8.6.0"), u("foo", "1.0", "1.1"), u("bar", "1.0", "1.1")}));
}

TEST(PatchParsers, WingetWithAndWithoutSourceColumn) {
  const std::string with_source =
      "Name               Id                    Version   Available  Source\n"
      "-----------------------------------------------------------------------\n"
      "Mozilla Firefox    Mozilla.Firefox       119.0     120.0.1    winget\n"
      "Git                Git.Git               2.42.0    2.43.0     winget\n"
      "2 upgrades available.\n";
  // Spaces inside a name keep it in one piece, and the closing count of upgrades is not taken for
  // a row.
  EXPECT_EQ(patch::parse_winget(with_source),
            (List{u("Mozilla Firefox", "119.0", "120.0.1"), u("Git", "2.42.0", "2.43.0")}));
  const std::string without_source =
      "noise before the table\n"
      "Name            Id              Version  Available\n"
      "---------------------------------------------------\n"
      "\n"
      "7-Zip 23.01     7zip.7zip       23.01    24.05\n"
      "1 upgrades available.\n";
  // Lines before the heading and the blank line after the rule are passed over. The name itself
  // ends in a version here, and it stays part of the name.
  EXPECT_EQ(patch::parse_winget(without_source), (List{u("7-Zip 23.01", "23.01", "24.05")}));
  EXPECT_TRUE(patch::parse_winget("Git Git.Git 2.42.0 2.43.0\n").empty());  // no header
  // An installed version known only by a bound is one cell: the Id stays out of the name.
  const std::string bounded =
      "Name           Id             Version    Available      Source\n"
      "----------------------------------------------------------------\n"
      "Google Chrome  Google.Chrome  < 121.0    121.0.6167.85  winget\n"
      "Zoom           Zoom.Zoom      > 5.0      5.17.5         winget\n"
      "Go             GoLang.Go      < 1.21     1.21.5\n";
  // The bound is kept as text in the current version. The last row has no source cell although the
  // heading names that column, and its candidate is still found.
  EXPECT_EQ(patch::parse_winget(bounded), (List{u("Google Chrome", "< 121.0", "121.0.6167.85"),
                                                u("Zoom", "> 5.0", "5.17.5"), u("Go", "< 1.21", "1.21.5")}));
}

TEST(PatchParsers, HostileOutputIsReadLineByLineWithoutFailing) {
  std::string junk = "\xff\xfe\x80 garbage\n";
  // The length is passed because the literal begins with NUL; without it nothing would be
  // appended.
  junk += std::string("\0\0\n", 3);
  junk += std::string(100000, 'x') + "\n";
  // These lines consist of the parsers' own separators with little or nothing between them, so a
  // parser that trusts a separator to have text on both sides would fail here.
  junk += "a/b\n|||||\n<<<\n -> -> ->\n ( < \n";
  for (auto parse : {patch::parse_apt, patch::parse_dnf_check_update, patch::parse_zypper, patch::parse_apk,
                     patch::parse_pacman, patch::parse_brew, patch::parse_winget})
    EXPECT_TRUE(parse(junk).empty());
  std::string big;
  for (int i = 0; i < 5000; ++i)
    big += fmt::format("pkg{}/stable-security 1.{} amd64 [upgradable from: 1.{}]\n", i, i + 1, i);
  auto list = patch::parse_apt(big);
  // A fatal check, since the next line reads index 4999. With i = 4999 the generated line upgrades
  // from 1.4999 to 1.5000, so the last entry also shows that order is kept.
  ASSERT_EQ(list.size(), 5000u);
  EXPECT_EQ(list[4999], u("pkg4999", "1.4999", "1.5000", true));
}

// One check against the real apt of this machine, read only (no list refresh, nothing installed).
TEST(PatchParsers, AptParserReadsThisMachinesRealListing) {
  if (testsupport::run_shell("command -v apt >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "apt is not installed here";
  // One listing (apt costs seconds of CPU), counted here line by line as grep would.
  const std::string text = testsupport::shell_output("LC_ALL=C apt list --upgradable 2>/dev/null");
  // Both conditions are needed to agree with the parser, which drops a line that has the marker
  // but no slash.
  std::size_t expected = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.find("[upgradable from:") != std::string::npos && line.find('/') != std::string::npos) ++expected;
  EXPECT_EQ(patch::parse_apt(text).size(), expected);
  // On a machine with nothing to upgrade both counts are zero and this loop has nothing to check.
  for (const auto& p : patch::parse_apt(text)) EXPECT_FALSE(p.name.empty() || p.candidate.empty());
}

TEST(PatchParsers, ListExitSentences) {
  // The success flag decides, not the number: with it set, exit status 100 and some output still
  // give no complaint.
  EXPECT_EQ(patch::check_list_exit("apt", true, 100u, "x"), std::nullopt);
  EXPECT_EQ(patch::check_list_exit("pacman", false, 2u, "  error: no db  \n"),
            "pacman list command failed (exit Some(2)): error: no db");
  // Without an exit status the sentence says None, and with no output it ends right after the
  // colon and space.
  EXPECT_EQ(patch::check_list_exit("zypper", false, std::nullopt, ""),
            "zypper list command failed (exit None): ");
  auto long_tail = patch::check_list_exit("apk", false, 1u, std::string(1000, 'e'));
  // Of 1000 characters 300 remain, with an ellipsis in front to show the cut.
  EXPECT_EQ(*long_tail, "apk list command failed (exit Some(1)): …" + std::string(300, 'e'));
  // The first manager found ends the script, so the order is a preference: a machine with both dnf
  // and yum reports dnf. The final "true" gives exit status 0 and no output when none is found.
  EXPECT_EQ(patch::probe_script(),
            "command -v apt-get >/dev/null 2>&1 && { echo apt-get; exit 0; }; "
            "command -v dnf >/dev/null 2>&1 && { echo dnf; exit 0; }; "
            "command -v yum >/dev/null 2>&1 && { echo yum; exit 0; }; "
            "command -v zypper >/dev/null 2>&1 && { echo zypper; exit 0; }; "
            "command -v apk >/dev/null 2>&1 && { echo apk; exit 0; }; "
            "command -v pacman >/dev/null 2>&1 && { echo pacman; exit 0; }; "
            "command -v brew >/dev/null 2>&1 && { echo brew; exit 0; }; true");
  EXPECT_EQ(patch::pm_label("apt-get"), "apt");
  // Labels are looked up by the exact command name the probe prints, so neither the label "apt"
  // nor a name in capitals is recognised.
  EXPECT_EQ(patch::pm_label("apt"), "unknown");
  EXPECT_EQ(patch::pm_label("DNF"), "unknown");
}

TEST(PatchApply, UpgradeLinesAndRefusals) {
  // "--assumeno" makes dnf and yum exit with a failure status after declining the upgrade, hence
  // the "|| true" on their dry runs. The two emerge rows fix the order of the checks: a
  // security-only request is refused first, with the label "unknown", and only a full update gets
  // as far as the refusal that names emerge.
  struct Case {
    const char* raw;
    bool security, dry;
    const char* line;  // or the refusal
    bool refused;
  } cases[] = {
      {"apt-get", false, false, "DEBIAN_FRONTEND=noninteractive apt-get -y upgrade", false},
      {"apt-get", false, true, "apt-get -s upgrade", false},
      {"apt-get", true, false, "unattended-upgrade -v", false},
      {"apt-get", true, true, "unattended-upgrade --dry-run -v", false},
      {"dnf", false, false, "dnf -y upgrade", false},
      {"yum", false, true, "yum -y --assumeno upgrade || true", false},
      {"dnf", true, false, "dnf -y upgrade --security", false},
      {"yum", true, true, "yum -y --assumeno upgrade --security || true", false},
      {"zypper", false, false, "zypper -n up", false},
      {"zypper", false, true, "zypper -n up -D", false},
      {"apk", false, true, "apk upgrade -s", false},
      {"pacman", false, false, "pacman -Syu --noconfirm", false},
      {"pacman", false, true, "pacman -Qu", false},
      {"brew", false, false, "brew upgrade", false},
      {"winget", false, false, "winget upgrade --all --silent", false},
      {"winget", false, true, "winget upgrade", false},
      {"zypper", true, false, "security-only apply is not supported by zypper", true},
      {"winget", true, true, "security-only apply is not supported by winget", true},
      {"emerge", true, false, "security-only apply is not supported by unknown", true},
      {"emerge", false, false, "unsupported package manager: emerge", true},
  };
  for (const auto& c : cases) {
    auto r = patch::apply_command(c.raw, c.security, c.dry);
    EXPECT_EQ(r ? *r : r.error().message, c.line) << c.raw << c.security << c.dry;
    // The text comparison takes a command or a refusal alike, so this check makes sure it came
    // back as the right one.
    EXPECT_EQ(!r, c.refused) << c.raw;
  }
  // The second argument is the dry run, and it wins over security.
  EXPECT_EQ(patch::mode_label(true, true), "Dry run");
  EXPECT_EQ(patch::mode_label(true, false), "Security update");
  EXPECT_EQ(patch::mode_label(false, false), "Full update");
}

}  // namespace
