/*
 * Exercises the download manager from name handling up to whole transfers, then the activity list
 * built from its jobs. The name tests run tables of input and expected result through the
 * manager's own functions. The DownloadTest fixture starts jobs against a local HTTP peer, saves
 * into a temporary folder and waits for the job and the shared job centre to come to rest before
 * it compares states, texts and files. The last test uses no network: it fills in transfers and
 * jobs by hand and checks the rows and the change signal that mirrorActivities causes.
 */
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <QDir>
#include <QTemporaryDir>

#include "cloud/activity_mirror.hpp"
#include "cloud/downloads.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

using D = DownloadManager;
using JS = D::Job::StateCase;

TEST(DownloadNamesTest, SanitizeKeepsNamesInsideTheFolder) {
  const QString longName(300, QLatin1Char('n'));
  struct Case {
    QString in;
    QString out;
  };
  // Percent escapes are decoded before the path is cut: "..%2F..%2Fetc%2Fpasswd" turns into
  // "../../etc/passwd" and only "passwd" stays. A backslash separates like a slash. A name with
  // nothing left, such as "." or blanks, gives the fallback, while ".." gives "_". The byte ff is
  // not valid UTF-8, so that name stays as written, escape included.
  const Case cases[] = {
      {QStringLiteral("a%20b.txt"), QStringLiteral("a b.txt")},
      {QStringLiteral("..%2F..%2Fetc%2Fpasswd"), QStringLiteral("passwd")},
      {QStringLiteral("..\\..\\win.ini"), QStringLiteral("win.ini")},
      {QStringLiteral(".hidden"), QStringLiteral("hidden")},
      {QStringLiteral("..."), QStringLiteral("_.")},
      {QStringLiteral(".."), QStringLiteral("_")},
      {QStringLiteral("."), QStringLiteral("fallback")},
      {QStringLiteral("  \t "), QStringLiteral("fallback")},
      {QStringLiteral("a\nb\r\u2028c.txt"), QStringLiteral("abc.txt")},
      {QStringLiteral("nul%00byte%07.txt"), QStringLiteral("nulbyte.txt")},
      {QStringLiteral("report\u202Efdp.exe"), QStringLiteral("reportfdp.exe")},
      {QStringLiteral("iso\u2066late\u2069"), QStringLiteral("isolate")},
      {QStringLiteral("bad%ffutf"), QStringLiteral("bad%ffutf")},
      {longName, QString(200, QLatin1Char('n'))},
  };
  for (const Case& c : cases) EXPECT_EQ(D::sanitize(c.in, QStringLiteral("fallback")), c.out) << c.in.toStdString();
  // 200 characters as seen: a letter with a combining accent counts once.
  QString accented;
  for (int i = 0; i < 250; ++i) accented += QStringLiteral("e\u0301");
  // The input has 250 pairs of a letter and its accent, 500 UTF-16 units. Keeping 200 pairs gives
  // 400 units; a cut by units would give 200 and could split a pair.
  EXPECT_EQ(D::sanitize(accented, {}).size(), 400);
}

TEST(DownloadNamesTest, FreeNamesAndContainment) {
  QTemporaryDir dir;
  const QString d = dir.path();
  test::writeFile(d + QStringLiteral("/report.pdf"));
  test::writeFile(d + QStringLiteral("/report 2.pdf"));
  test::writeFile(d + QStringLiteral("/notes"));
  // The counter starts at 2 and goes before the extension. "report.pdf" and "report 2.pdf" both
  // exist, so 3 is the first free number.
  EXPECT_EQ(D::uniqueURL(d, QStringLiteral("report.pdf")), d + QStringLiteral("/report 3.pdf"));
  EXPECT_EQ(D::uniqueURL(d, QStringLiteral("notes")), d + QStringLiteral("/notes 2"));
  EXPECT_EQ(D::uniqueURL(d, QStringLiteral("new.txt")), d + QStringLiteral("/new.txt"));
  EXPECT_TRUE(D::isContained(QStringLiteral("/dl/a.txt"), QStringLiteral("/dl")));
  EXPECT_TRUE(D::isContained(QStringLiteral("/dl/a.txt"), QStringLiteral("/dl/")));
  // The path is resolved before the comparison: "/dl/../etc/passwd" is really "/etc/passwd". The
  // next two cases rule out a plain prefix test, because "/dl2" begins with "/dl" but is another
  // folder, and a folder does not count as inside itself.
  EXPECT_FALSE(D::isContained(QStringLiteral("/dl/../etc/passwd"), QStringLiteral("/dl")));
  EXPECT_FALSE(D::isContained(QStringLiteral("/dl2/a.txt"), QStringLiteral("/dl")));
  EXPECT_FALSE(D::isContained(QStringLiteral("/dl"), QStringLiteral("/dl")));
}

TEST(DownloadNamesTest, ContentDispositionNames) {
  struct Case {
    QByteArray header;
    std::optional<QString> name;
  };
  // Inside quotes a backslash escapes the quote, and a semicolon does not end the value. The
  // filename* form wins over filename and is decoded in its own charset: E2 82 AC is the euro sign
  // in UTF-8, E9 is é in ISO-8859-1. An empty name counts as no name.
  const Case cases[] = {
      {"attachment; filename=\"report.pdf\"", QStringLiteral("report.pdf")},
      {"attachment; filename=plain.txt", QStringLiteral("plain.txt")},
      {"attachment; filename=\"a\\\"b;c.txt\"; size=3", QStringLiteral("a\"b;c.txt")},
      {"attachment; filename=\"fallback.txt\"; filename*=UTF-8''%E2%82%AC%20rates.txt", QStringLiteral("€ rates.txt")},
      {"attachment; FILENAME*=iso-8859-1'en'caf%E9.txt", QStringLiteral("café.txt")},
      {"inline", std::nullopt},
      {"attachment; filename=\"\"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(D::suggestedFilename(c.header), c.name) << c.header.toStdString();
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peer.running()) GTEST_SKIP() << "the local HTTP server did not start";
    manager.setTransferTimeout(2000);
  }
  QUrl folder() const { return QUrl::fromLocalFile(dir.path()); }
  // Searches the list anew on each call, so a waiting loop sees the current state. An unknown id
  // gives a shared default job instead of a failure.
  const D::Job& job(const QUuid& id) const {
    for (const D::Job& j : manager.jobs())
      if (j.id == id) return j;
    static const D::Job none;
    return none;
  }
  // Bounded: every job ends well within the hang guard.
  bool settled(const QUuid& id) {
    // Both conditions are needed: a cancelled job reads as finished at once, while its work in the
    // centre may still be winding down.
    return test::waitUntil([&] { return job(id).state.isFinished() && center.runningCount() == 0; }, 20000);
  }
  // Hidden files are listed too, so a leftover with a leading dot would also fail the comparisons.
  // Sorting by name makes the result comparable with a fixed list.
  QStringList files() const {
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }
  // Dereferences the result unchecked, so it suits only addresses that the manager accepts.
  QUuid start(const QString& path) { return *manager.start(peer.url(path), folder()); }

  test::DownloadPeer peer;
  QTemporaryDir dir;
  NativeFileJobCenter center;
  // Built from center and therefore declared after it. Members are destroyed in reverse order, so
  // the manager goes first, while the centre, the folder and the peer still exist.
  D manager{center};
};

TEST(DownloadStartTest, AddressesAreCheckedBeforeAnythingStarts) {
  NativeFileJobCenter center;
  D manager(center);
  const QUrl into = QUrl::fromLocalFile(QStringLiteral("/tmp"));
  using E = D::StartError;
  struct Case {
    const char* address;
    std::optional<E> error;
    const char* name;
  };
  // Surrounding blanks are trimmed and the scheme may be in capitals. An address ending in a slash
  // has no last part to name the file, so it becomes "download". A missing scheme is a bad URL; a
  // bad scheme is one that is present but not accepted.
  const Case cases[] = {
      {"  https://example.org/files/a%20b.txt\n", std::nullopt, "a b.txt"},
      {"HTTPS://example.org/x.bin", std::nullopt, "x.bin"},
      {"http://example.org/dir/", std::nullopt, "download"},
      {"ftp://example.org/a.txt", E::badScheme, ""},
      {"example.org/a.txt", E::badURL, ""},
      {"", E::badURL, ""},
      {"http://exa mple.org/", E::badURL, ""},
  };
  for (const Case& c : cases) {
    const auto r = manager.start(QString::fromUtf8(c.address), into);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.address;
      EXPECT_EQ(r.error(), *c.error) << c.address;
    } else {
      ASSERT_TRUE(r.has_value()) << c.address;
      // The manager lists its newest job first, so first() is the one just started in each round.
      EXPECT_EQ(manager.jobs().first().fileName, QString::fromUtf8(c.name));
      EXPECT_EQ(manager.jobs().first().state.value, JS::running);
    }
  }
  // The destination must be a local folder; a web address there is refused although the source is
  // fine.
  const auto r = manager.start(QStringLiteral("https://example.org/a"), QUrl(QStringLiteral("https://example.org/")));
  EXPECT_EQ(r.error(), E::noDestination);
  EXPECT_EQ(D::messageKey(E::badScheme), QStringLiteral("download.error.scheme"));
  // Nothing was fetched: the jobs are cancelled before their turn.
  manager.cancelAll();
  for (const D::Job& j : manager.jobs()) EXPECT_EQ(j.state.value, JS::cancelled);
}

TEST_F(DownloadTest, SavesTheBodyAndRecordsWhereItCameFrom) {
  const QUuid id = start(QStringLiteral("/file/hello.txt"));
  ASSERT_TRUE(settled(id));
  ASSERT_EQ(job(id).state.value, JS::completed) << job(id).state.text.toStdString();
  const QString saved = dir.filePath(QStringLiteral("hello.txt"));
  EXPECT_EQ(job(id).state.text, saved);
  EXPECT_EQ(test::readFile(saved), QByteArray("hello"));
  EXPECT_EQ(job(id).received, 5);
  EXPECT_EQ(job(id).expected, 5);
  EXPECT_EQ(files(), QStringList{QStringLiteral("hello.txt")}) << "no staging file is left";
  char origin[512] = {};
  const ssize_t n = ::getxattr(QFile::encodeName(saved).constData(), "user.xdg.origin.url", origin, sizeof origin);
  // A file system without user attributes skips the rest of the test; the checks above have
  // already run. With any other error n is -1, which makes QByteArray read up to the first zero,
  // so the zeroed buffer gives an empty value and the comparison fails.
  if (n < 0 && errno == ENOTSUP) GTEST_SKIP() << "this file system keeps no user attributes";
  EXPECT_EQ(QByteArray(origin, int(n)), peer.url(QStringLiteral("/file/hello.txt")).toUtf8());
  EXPECT_EQ(center.jobs().first().state.value, NativeFileJobCenter::StateCase::completed);
}

TEST_F(DownloadTest, RedirectsNamesAndFailures) {
  // Takes the name beforehand, so the redirected download has to move on to "report 2.pdf".
  test::writeFile(dir.filePath(QStringLiteral("report.pdf")), "old");
  struct Case {
    QString path;
    JS state;
    QString result;  // the saved name, or the failure text
  };
  const QString escape = QStringLiteral("/cd?h=") + QString::fromLatin1(QUrl::toPercentEncoding(
                                                          "attachment; filename=\"../../etc/passwd\""));
  // The literal is split after \x1f because a hex escape takes in every hex digit that follows,
  // and the "b" would become part of it. The bytes e2 80 ae are U+202E in UTF-8, which is dropped
  // along with the control characters.
  const QString control = QStringLiteral("/cd?h=") + QString::fromLatin1(QUrl::toPercentEncoding(
                                                           "attachment; filename=\"a\x01\x1f" "b\xe2\x80\xae.txt\""));
  // Decodes to "../.profile"; cutting the path leaves ".profile", and the leading dot goes last.
  const QString dotted = QStringLiteral("/cd?h=") +
                         QString::fromLatin1(QUrl::toPercentEncoding("attachment; filename*=UTF-8''..%2F.profile"));
  const Case cases[] = {
      {QStringLiteral("/redirect"), JS::completed, QStringLiteral("report 2.pdf")},
      {QStringLiteral("/missing"), JS::failed, QStringLiteral("HTTP 404")},
      {escape, JS::completed, QStringLiteral("passwd")},
      {control, JS::completed, QStringLiteral("ab.txt")},
      {dotted, JS::completed, QStringLiteral("profile")},
  };
  for (const Case& c : cases) {
    const QUuid id = start(c.path);
    ASSERT_TRUE(settled(id)) << c.path.toStdString();
    EXPECT_EQ(job(id).state.value, c.state) << c.path.toStdString() << " " << job(id).state.text.toStdString();
    if (c.state == JS::completed) {
      EXPECT_EQ(job(id).fileName, c.result);
      EXPECT_EQ(job(id).state.text, dir.filePath(c.result));
    } else {
      EXPECT_EQ(job(id).state.text, c.result);
    }
  }
  // The failed download adds no file. "report 2.pdf" sorts before "report.pdf" because a space
  // comes before a dot.
  EXPECT_EQ(files(), (QStringList{QStringLiteral("ab.txt"), QStringLiteral("passwd"), QStringLiteral("profile"),
                                  QStringLiteral("report 2.pdf"), QStringLiteral("report.pdf")}));
  // The centre keeps its jobs in starting order, unlike the manager's list, so index 1 is the
  // second case, "/missing".
  EXPECT_EQ(center.jobs()[1].state.value, NativeFileJobCenter::StateCase::failed);
}

TEST_F(DownloadTest, BodyWithoutLengthKeepsExpectedAtZero) {
  const QUuid id = start(QStringLiteral("/nolength"));
  ASSERT_TRUE(settled(id));
  EXPECT_EQ(job(id).state.value, JS::completed);
  // Zero stands for an unknown length, and the fraction then stays 0.0 even after completion.
  EXPECT_EQ(job(id).expected, 0);
  EXPECT_EQ(job(id).fraction(), 0.0);
  EXPECT_EQ(test::readFile(dir.filePath(QStringLiteral("nolength"))), QByteArray("abc"));
}

TEST_F(DownloadTest, CancellingAHugeBodyStopsItAndLeavesNothing) {
  const QUuid id = start(QStringLiteral("/huge"));
  ASSERT_TRUE(test::waitUntil([&] { return job(id).received > (1 << 20); }));
  // 10 GiB does not fit in 32 bits, so the value is widened before the shift.
  EXPECT_EQ(job(id).expected, qint64(10) << 30);
  // The centre knows the job by the manager's id, and cancelling it there changes the manager's
  // job before the call returns.
  center.cancel(id);
  EXPECT_EQ(job(id).state.value, JS::cancelled);
  ASSERT_TRUE(settled(id));
  EXPECT_TRUE(test::waitUntil([&] { return files().isEmpty(); })) << files().join(QLatin1Char(',')).toStdString();
  // Checked again after the work has ended, since its late result must not replace the cancelled
  // state.
  EXPECT_EQ(job(id).state.value, JS::cancelled);
}

TEST_F(DownloadTest, FrozenServerEndsInTheTimeOut) {
  peer.freeze();
  const QUuid id = start(QStringLiteral("/file/late.txt"));
  // The time-out is 2 s; the guard only keeps a broken build from hanging.
  ASSERT_TRUE(settled(id));
  peer.thaw();
  EXPECT_EQ(job(id).state.value, JS::failed);
  EXPECT_EQ(job(id).state.text, QStringLiteral("The request timed out."));
  EXPECT_TRUE(files().isEmpty());
}

TEST_F(DownloadTest, QueuedDownloadCancelledNeverConnects) {
  {
    // Keeps the centre's slots occupied until the closing brace, so the download started below has
    // to queue.
    test::HeldSlots held(center);
    const QUuid id = start(QStringLiteral("/file/never.txt"));
    test::waitUntil([&] { return center.jobs().size() == 3; });
    center.cancel(id);
    EXPECT_EQ(job(id).state.value, JS::cancelled);
  }
  const QUuid later = start(QStringLiteral("/file/after.txt"));
  ASSERT_TRUE(settled(later));
  // The later download shows that the queue has moved on; only its request reached the peer, so
  // the cancelled one never connected.
  EXPECT_EQ(peer.requests(), QStringList{QStringLiteral("/file/after.txt")});
}

TEST_F(DownloadTest, CancelAllStopsRunningJobs) {
  const QUuid id = start(QStringLiteral("/huge"));
  ASSERT_TRUE(test::waitUntil([&] { return job(id).received > 0; }));
  manager.cancelAll();
  EXPECT_EQ(job(id).state.value, JS::cancelled);
  EXPECT_TRUE(test::waitUntil([&] { return center.runningCount() == 0 && files().isEmpty(); }));
}

TEST(ActivityMirrorTest, RowsFollowOtherKindsThenTransfersThenDownloads) {
  ActivityCenter activity;
  activity.begin(Activity::Kind::copy, QStringLiteral("copying"), {}, 0.5);
  Transfer running;
  running.id = QUuid::createUuid();
  running.source = QStringLiteral("/home/u/Photos");
  running.targetName = QStringLiteral("USB");
  running.state = {Transfer::StateCase::running, {}};
  Transfer measured = running;
  measured.id = QUuid::createUuid();
  measured.total = 4;
  measured.transferred = 1;
  Transfer done = running;
  done.id = QUuid::createUuid();
  done.state = {Transfer::StateCase::completed, {}};
  D::Job download;
  download.id = QUuid::createUuid();
  download.url = QUrl(QStringLiteral("https://files.example.org/a.zip"));
  download.fileName = QStringLiteral("a.zip");
  D::Job finished = download;
  finished.id = QUuid::createUuid();
  finished.state = {JS::failed, QStringLiteral("HTTP 500")};

  int published = 0;
  // Connected after begin(), so only signals from the mirroring are counted.
  QObject::connect(&activity, &ActivityCenter::activitiesChanged, [&] { ++published; });
  // The ended transfer and the failed download get no row. The copy row stays first, then the
  // transfers in their given order: one without a known fraction, one at 1 of 4, or 0.25.
  mirrorActivities(activity, {running, done, measured}, {finished, download});
  const QList<Activity>& rows = activity.activities();
  ASSERT_EQ(rows.size(), 4);
  EXPECT_EQ(rows[0].kind, Activity::Kind::copy);
  EXPECT_EQ(rows[1], (Activity{running.id, Activity::Kind::backup, QStringLiteral("Photos"), QStringLiteral("USB"),
                               std::nullopt, false}));
  EXPECT_EQ(rows[2].fraction, 0.25);
  EXPECT_EQ(rows[3], (Activity{download.id, Activity::Kind::download, QStringLiteral("a.zip"),
                               QStringLiteral("files.example.org"), std::nullopt, false}));
  EXPECT_EQ(published, 1);
  // The rows carry the ids of their transfers and downloads, so a second pass over the same input
  // gives equal rows and no signal.
  mirrorActivities(activity, {running, done, measured}, {finished, download});
  EXPECT_EQ(published, 1) << "an unchanged list is not published again";
}

}  // namespace
}  // namespace navrillo
