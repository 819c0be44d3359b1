// Copies and moves between two file systems through the file-system service: the temporary folder
// and a small tmpfs mounted for the test alone. Each test runs itself again in a child process that
// has its own mount namespace (and, when not root, its own user namespace), so the mount is never
// seen outside it and goes when the child ends. Where the machine allows neither, the test skips and
// says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/file_system.hpp"
#include "sparse.hpp"
#include "support.hpp"

extern char** environ;

namespace navrillo {
namespace {

using test::readFile;
using test::writeFile;

constexpr const char* kMountVariable = "NAVRILLO_SECOND_FS";
constexpr int kSkipped = 77;

struct ChildRun {
  bool skipped = false;
  int status = -1;
  std::string output;
};

void say(int fd, const char* text) {
  if (::write(fd, text, std::strlen(text)) < 0) return;
}

// Runs this test binary again, filtered to `test`, inside a private mount namespace where a tmpfs of
// `size` is mounted on a fresh folder, named to the child in NAVRILLO_SECOND_FS. Bounded: a child
// that does not finish in time is killed.
ChildRun runWithPrivateTmpfs(const std::string& test, const char* size) {
  ChildRun run;
  char dir[] = "/tmp/navrillo-second-fs-XXXXXX";
  if (!::mkdtemp(dir)) {
    run.skipped = true;
    run.output = "no folder to mount on";
    return run;
  }
  // Everything the child needs is made before fork: after it, only system calls.
  const std::string self = QCoreApplication::applicationFilePath().toStdString();
  const std::string filter = "--gtest_filter=" + test;
  const std::string mountVar = std::string(kMountVariable) + "=" + dir;
  const std::string options = std::string("size=") + size + ",mode=0700";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, kMountVariable, std::strlen(kMountVariable)) != 0) env.emplace_back(*e);
  env.push_back(mountVar);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const std::string uidMap = "0 " + std::to_string(uid) + " 1\n";
  const std::string gidMap = "0 " + std::to_string(gid) + " 1\n";

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::rmdir(dir);
    run.output = "pipe failed";
    return run;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    auto writeMap = [](const char* path, const std::string& text) {
      const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
      if (fd < 0) return false;
      const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
      ::close(fd);
      return ok;
    };
    if (uid == 0) {
      if (::unshare(CLONE_NEWNS) != 0) {
        say(2, "this machine refuses a private mount namespace (unshare CLONE_NEWNS)");
        ::_exit(kSkipped);
      }
    } else if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeMap("/proc/self/setgroups", "deny") ||
               !writeMap("/proc/self/uid_map", uidMap) || !writeMap("/proc/self/gid_map", gidMap)) {
      say(2, "this machine refuses unprivileged user and mount namespaces");
      ::_exit(kSkipped);
    }
    // Nothing mounted in here may travel back to the machine's own mount table.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      say(2, "the mount namespace cannot be made private");
      ::_exit(kSkipped);
    }
    if (::mount("tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      say(2, "mounting a tmpfs is not allowed here");
      ::_exit(kSkipped);
    }
    ::execve(argv[0], argv, envp.data());
    say(2, "the test binary could not be started again");
    ::_exit(127);
  }
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::rmdir(dir);
    run.output = "fork failed";
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  bool timedOut = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, int(std::min<long long>(left, 1000))) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    run.output.append(buf, size_t(n));
  }
  ::close(out[0]);
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::rmdir(dir);
  if (timedOut) {
    run.output += "\n(the child did not finish within 90 s and was stopped)";
    return run;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kSkipped) {
    run.skipped = true;
    return run;
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string currentTest() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// In the parent: runs the current test in the child and reports its outcome; returns the mount
// point in the child, where the body runs.
#define IN_PRIVATE_TMPFS(size)                                                    \
  const QString mount = qEnvironmentVariable(kMountVariable);                     \
  if (mount.isEmpty()) {                                                          \
    const ChildRun child = runWithPrivateTmpfs(currentTest(), size);              \
    if (child.skipped) GTEST_SKIP() << "no second file system: " << child.output; \
    EXPECT_EQ(child.status, 0) << child.output;                                   \
    return;                                                                       \
  }                                                                               \
  ASSERT_TRUE(onTmpfs(mount)) << "the child's folder is not the tmpfs mounted for it"

bool onTmpfs(const QString& path) {
  struct statfs fs {};
  return ::statfs(QFile::encodeName(path).constData(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

qint64 freeBytes(const QString& path) {
  struct statvfs v {};
  if (::statvfs(QFile::encodeName(path).constData(), &v) != 0) return -1;
  return qint64(v.f_bfree) * qint64(v.f_frsize);
}

TEST(SecondFileSystem, MovesAndCopiesAcrossWithoutReplacingAnything) {
  IN_PRIVATE_TMPFS("1m");
  QTemporaryDir local;
  ASSERT_FALSE(onTmpfs(local.path()));
  auto here = [&](const QString& rel) { return local.filePath(rel); };
  auto there = [&](const QString& rel) { return mount + QLatin1Char('/') + rel; };

  writeFile(here("tree/a.txt"), "aaa");
  writeFile(here("tree/sub/b.txt"), "bb");
  ASSERT_EQ(::symlink("a.txt", QFile::encodeName(here("tree/link")).constData()), 0);
  auto moved = FileSystemService::move({here("tree")}, mount);
  ASSERT_TRUE(moved) << moved.error().localizedDescription().toStdString();
  EXPECT_FALSE(QFileInfo::exists(here("tree")));
  EXPECT_EQ(readFile(there("tree/a.txt")), QByteArray("aaa"));
  EXPECT_EQ(readFile(there("tree/sub/b.txt")), QByteArray("bb"));
  EXPECT_EQ(QFileInfo(there("tree/link")).symLinkTarget(), there("tree/a.txt"));

  // A name taken on the other side keeps both: the moved file takes the next free name.
  writeFile(there("note.txt"), "old");
  writeFile(here("note.txt"), "new");
  ASSERT_TRUE(FileSystemService::move({here("note.txt")}, mount));
  EXPECT_EQ(readFile(there("note.txt")), QByteArray("old"));
  EXPECT_EQ(readFile(there("note 2.txt")), QByteArray("new"));
  EXPECT_FALSE(QFileInfo::exists(here("note.txt")));

  writeFile(here("kept.txt"), "k");
  ASSERT_TRUE(FileSystemService::copy({here("kept.txt"), here("kept.txt")}, mount));
  EXPECT_EQ(readFile(here("kept.txt")), QByteArray("k"));
  EXPECT_EQ(readFile(there("kept.txt")), QByteArray("k"));
  EXPECT_EQ(readFile(there("kept 2.txt")), QByteArray("k"));

  // And back again.
  ASSERT_TRUE(FileSystemService::move({there("tree")}, local.path()));
  EXPECT_FALSE(QFileInfo::exists(there("tree")));
  EXPECT_EQ(readFile(here("tree/sub/b.txt")), QByteArray("bb"));
}

TEST(SecondFileSystem, ACopyThatRunsOutOfRoomLeavesNothingBehindAndTheSourceWhole) {
  IN_PRIVATE_TMPFS("256k");
  QTemporaryDir local;
  auto here = [&](const QString& rel) { return local.filePath(rel); };
  auto there = [&](const QString& rel) { return mount + QLatin1Char('/') + rel; };
  const QByteArray big(1 << 20, 'x');
  writeFile(here("big.bin"), big);
  writeFile(here("tree/first.txt"), "1");
  writeFile(here("tree/second.bin"), big);
  const qint64 before = freeBytes(mount);
  ASSERT_GT(before, 0);

  struct Case {
    const char* name;
    QString source;
    bool move;
  };
  const Case cases[] = {{"move a file", here("big.bin"), true},
                        {"copy a file", here("big.bin"), false},
                        {"move a folder", here("tree"), true},
                        {"copy a folder", here("tree"), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.move ? FileSystemService::move({c.source}, mount) : FileSystemService::copy({c.source}, mount);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ENOSPC);
    EXPECT_FALSE(r.error().localizedDescription().isEmpty());
    // The partial copy is gone, and with it every byte it took.
    EXPECT_FALSE(QFileInfo::exists(there(FileSystemService::lastComponent(c.source))));
    EXPECT_EQ(QDir(mount).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    EXPECT_EQ(freeBytes(mount), before);
    EXPECT_EQ(readFile(here("big.bin")), big);
    EXPECT_EQ(readFile(here("tree/first.txt")), QByteArray("1"));
    EXPECT_EQ(readFile(here("tree/second.bin")), big);
  }
}

// An item on another volume goes to that volume's own trash folder at its top, with its path
// recorded relative to the top: a shared .Trash/$uid when .Trash is a folder with the sticky bit,
// else .Trash-$uid made for this user alone. Where neither can be made, nothing moves.
// A sparse file larger than the whole volume fits when its holes stay holes; a move stopped half-way
// leaves the source where it was and nothing on the volume.
TEST(SecondFileSystem, ASparseFileMovesOntoAVolumeSmallerThanItsLengthAndAStoppedMoveKeepsIt) {
  IN_PRIVATE_TMPFS("8m");
  QTemporaryDir local;
  auto here = [&](const QString& rel) { return local.filePath(rel); };
  const qint64 mib = qint64(1) << 20;
  const QList<test::Extent> extents = {{0, 4096}, {40 * mib, 2 * mib}};
  ASSERT_TRUE(test::makeSparse(here("disk.img"), 256 * mib, extents));
  const auto source = test::dataHash(here("disk.img"), extents);

  std::atomic<bool> stop{false};
  FileSystemService::setChunkHook([&] { stop = true; });
  const CopyControl control{[&] { return stop.load(); }, {}};
  const auto stopped = FileSystemService::move({here("disk.img")}, mount, nullptr, &control);
  FileSystemService::setChunkHook({});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), ECANCELED);
  EXPECT_EQ(test::dataHash(here("disk.img"), extents), source);
  EXPECT_TRUE(QDir(mount).isEmpty());

  qint64 told = 0;
  const CopyControl counting{{}, [&](qint64 bytes) { told += bytes; }};
  QList<QString> landed;
  const auto moved = FileSystemService::move({here("disk.img")}, mount, &landed, &counting);
  ASSERT_TRUE(moved) << moved.error().localizedDescription().toStdString();
  EXPECT_FALSE(QFileInfo::exists(here("disk.img")));
  ASSERT_EQ(landed, QList<QString>{mount + "/disk.img"});
  EXPECT_EQ(test::dataHash(landed[0], extents), source);
  EXPECT_LE(test::allocated(landed[0]), 4 * mib);
  EXPECT_EQ(told, 256 * mib) << "the bytes done of a move across are those of its copy";
}

TEST(SecondFileSystem, TrashOnAnotherVolumeUsesThatVolumesTrashFolder) {
  IN_PRIVATE_TMPFS("1m");
  auto there = [&](const QString& rel) { return mount + QLatin1Char('/') + rel; };
  const QString own = QStringLiteral(".Trash-") + QString::number(::getuid());
  const QString shared = QStringLiteral(".Trash/") + QString::number(::getuid());
  const auto info = [&](const QString& trash, const QString& entry) {
    const QByteArray text = readFile(there(trash + "/info/" + entry + ".trashinfo"));
    return text.left(text.indexOf("\nDeletionDate="));
  };

  writeFile(there(own), "a file where the trash folder belongs");
  writeFile(there("sub/a.txt"), "a");
  auto blocked = FileSystemService::moveToTrash({there("sub/a.txt")});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().localizedDescription(),
            "“a.txt” could not be moved to the Trash: the trash folder of this volume cannot be created");
  EXPECT_EQ(readFile(there("sub/a.txt")), QByteArray("a"));
  ASSERT_TRUE(QFile::remove(there(own)));

  const struct {
    const char* name;
    const char* source;
    int sharedMode;  // of .Trash, 0 for none
    QString trash;
  } cases[] = {{"own folder", "sub/a.txt", 0, own},
               {"shared folder with the sticky bit", "b.txt", 01777, shared},
               {"shared folder without it", "c.txt", 0777, own}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sharedMode) {
      QDir().mkpath(there(".Trash"));
      ASSERT_EQ(::chmod(QFile::encodeName(there(".Trash")).constData(), mode_t(c.sharedMode)), 0);
    }
    writeFile(there(c.source), c.source);
    auto r = FileSystemService::moveToTrash({there(c.source)});
    ASSERT_TRUE(r) << r.error().localizedDescription().toStdString();
    const QString entry = FileSystemService::lastComponent(c.source);
    EXPECT_EQ(readFile(there(c.trash + "/files/" + entry)), QByteArray(c.source));
    EXPECT_EQ(info(c.trash, entry), "[Trash Info]\nPath=" + QByteArray(c.source));
    EXPECT_EQ(QFileInfo(there(c.trash)).permissions() & 0x0077, 0) << "other users see nothing of it";
  }
}

}  // namespace
}  // namespace navrillo
