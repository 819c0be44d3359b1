/*
 * Checks how cloud folders are recognised, first from a directory name alone and then by running
 * the detector over a made-up system. The detection tests build a home directory, a mount table, a
 * GVfs directory and an rclone config inside a temporary directory, and hand their paths to the
 * detector as its roots. Whatever a test needs has to be written before detect() is called.
 * Results are compared field by field, because two mounts are equal as soon as their ids are.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "cloud/mounts.hpp"
#include "foundation/support.hpp"

namespace navrillo {
namespace {

TEST(CloudProviderTest, DirectoryNamesGiveProviderAndAccount) {
  struct Case {
    const char* name;
    CloudProvider provider;
    std::optional<QString> account;
  };
  // The first hyphen parts provider from account, so "a-b-c" stays whole. A number after the
  // provider goes into the account: "Personal (2)", or "#3" when there is none. An account that
  // only repeats the directory's own name is dropped, even in other case, so "Dropbox2-dropbox2"
  // leaves "#2".
  const Case cases[] = {
      {"GoogleDrive-Work", CloudProvider::googleDrive, QStringLiteral("Work")},
      {"Box-Box", CloudProvider::box, std::nullopt},
      {"OneDrive2-Personal", CloudProvider::oneDrive, QStringLiteral("Personal (2)")},
      {"Dropbox3", CloudProvider::dropbox, QStringLiteral("#3")},
      {"Nextcloud-Home", CloudProvider::other, QStringLiteral("Home")},
      {"SomeDrive-Team", CloudProvider::other, QStringLiteral("Team")},
      {"ProtonDrive-a-b-c", CloudProvider::protonDrive, QStringLiteral("a-b-c")},
      {"YandexDisk", CloudProvider::yandex, std::nullopt},
      {"Dropbox2-dropbox2", CloudProvider::dropbox, QStringLiteral("#2")},
  };
  for (const Case& c : cases) {
    const ProviderAndAccount got = providerFromDirectoryName(QString::fromUtf8(c.name));
    EXPECT_EQ(got.provider, c.provider) << c.name;
    EXPECT_EQ(got.account, c.account) << c.name;
  }
  EXPECT_EQ(title(CloudProvider::other), QStringLiteral("Cloud"));
  EXPECT_EQ(tint(CloudProvider::mega), 0xD9272Eu);
  EXPECT_EQ(allCloudProviders().size(), 10);
}

// The two mounts differ in every field but the first.
TEST(CloudMountTest, IdentityIsTheIdAlone) {
  const CloudMount a{QStringLiteral("/h/Dropbox"), CloudProvider::dropbox, std::nullopt, QStringLiteral("/h/Dropbox")};
  const CloudMount b{QStringLiteral("/h/Dropbox"), CloudProvider::box, QStringLiteral("x"), QStringLiteral("/other")};
  EXPECT_EQ(a, b);
}

// SetUp() creates only the home directory. The other three roots are just paths until a test
// writes them, so detection also has to cope with their absence.
class MountDetectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    roots.home = dir.filePath(QStringLiteral("home"));
    roots.mountInfo = dir.filePath(QStringLiteral("mountinfo"));
    roots.gvfs = dir.filePath(QStringLiteral("run/gvfs"));
    roots.rcloneConfig = dir.filePath(QStringLiteral("rclone.conf"));
    QDir().mkpath(roots.home);
  }
  QString home(const QString& rel) const { return roots.home + QLatin1Char('/') + rel; }
  void mountInfo(const QStringList& lines) { test::writeFile(roots.mountInfo, lines.join(QLatin1Char('\n')).toUtf8()); }
  QStringList ids() const {
    QStringList out;
    for (const CloudMount& m : CloudMountDetector::detect(roots)) out << m.id;
    return out;
  }
  QTemporaryDir dir;
  CloudMountDetector::Roots roots;
};

TEST_F(MountDetectionTest, NothingFoundGivesEmptyList) { EXPECT_TRUE(CloudMountDetector::detect(roots).isEmpty()); }

TEST_F(MountDetectionTest, HomeFolderListedOnceEvenThroughALink) {
  QDir().mkpath(home(QStringLiteral("Cloud/dropbox-sync")));
  // QFile::link() takes the existing target first and the new link second.
  QFile::link(home(QStringLiteral("Cloud/dropbox-sync")), home(QStringLiteral("Dropbox")));
  QDir().mkpath(home(QStringLiteral("Google Drive")));
  // A FUSE mount reached first under its mount point; the home link to it is not listed again.
  mountInfo({QStringLiteral("40 30 0:50 / %1 rw - fuse.rclone box-main: rw").arg(home(QStringLiteral("Cloud/dropbox-sync")))});
  // The provider comes from the type of the remote, dropbox, although its name starts with "box";
  // the name becomes the account.
  test::writeFile(roots.rcloneConfig, "[box-main]\ntype = dropbox\n");
  const QList<CloudMount> got = CloudMountDetector::detect(roots);
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(got[0].provider, CloudProvider::dropbox);
  EXPECT_EQ(got[0].account, QStringLiteral("box-main"));
  EXPECT_EQ(got[0].id, home(QStringLiteral("Cloud/dropbox-sync")));
  EXPECT_EQ(got[1].provider, CloudProvider::googleDrive);
  EXPECT_EQ(got[1].subtitle(), std::nullopt);
}

// Three of the six mounts count: sshfs is no cloud drive, /srv/elsewhere lies outside the home
// directory and ext4 is not FUSE. The results come in order of mount point, not of the table's
// lines.
TEST_F(MountDetectionTest, FuseMountsUnderHomeByTypeAndRcloneRemote) {
  test::writeFile(roots.rcloneConfig, "[work]\ntype = drive\nscope = drive\n\n[photos]\ntype = onedrive\n[arch]\ntype = s3\n");
  for (const char* d : {"mnt/work", "mnt/my photos", "mnt/od", "mnt/ssh"}) QDir().mkpath(home(QString::fromUtf8(d)));
  // After the lone hyphen come the file system type and the source. The remote's name ends before
  // "{" or ":", so "photos{a1b2}:Pictures" is looked up as [photos].
  mountInfo({
      QStringLiteral("40 30 0:50 / %1 rw,nosuid - fuse.rclone work: rw,user_id=0").arg(home(QStringLiteral("mnt/work"))),
      // Blanks in a mount point are written as \040.
      QStringLiteral("41 30 0:51 / %1\\040photos rw - fuse.rclone photos{a1b2}:Pictures rw")
          .arg(home(QStringLiteral("mnt/my"))),
      QStringLiteral("42 30 0:52 / %1 rw - fuse.onedriver onedriver rw").arg(home(QStringLiteral("mnt/od"))),
      QStringLiteral("43 30 0:53 / %1 rw - fuse.sshfs host:/ rw").arg(home(QStringLiteral("mnt/ssh"))),
      QStringLiteral("44 30 0:54 / /srv/elsewhere rw - fuse.rclone arch: rw"),
      QStringLiteral("45 30 8:1 / %1 rw - ext4 /dev/sda1 rw").arg(home(QStringLiteral("mnt"))),
  });
  const QList<CloudMount> got = CloudMountDetector::detect(roots);
  ASSERT_EQ(got.size(), 3);
  EXPECT_EQ(got[0].url, home(QStringLiteral("mnt/my photos")));
  EXPECT_EQ(got[0].provider, CloudProvider::oneDrive);
  EXPECT_EQ(got[0].account, QStringLiteral("photos"));
  EXPECT_EQ(got[1].provider, CloudProvider::oneDrive);
  // The onedriver type alone gives the provider, and its source names no account.
  EXPECT_EQ(got[1].account, std::nullopt);
  EXPECT_EQ(got[2].provider, CloudProvider::googleDrive);
  EXPECT_EQ(got[2].account, QStringLiteral("work"));
}

TEST_F(MountDetectionTest, OnlineAccountsDrivesThroughGvfs) {
  for (const char* d : {"google-drive:host=gmail.com,user=alice", "onedrive:host=live.com,user=bob%40live.com",
                        "sftp:host=example.org", "dav:host=cloud.example.org,ssl=true,user=carol"})
    QDir().mkpath(roots.gvfs + QLatin1Char('/') + QString::fromUtf8(d));
  // The name fits, but this is a plain file and not a directory, so it must not be listed.
  test::writeFile(roots.gvfs + QStringLiteral("/google-drive:host=x.com,user=file"));
  const QList<CloudMount> got = CloudMountDetector::detect(roots);
  ASSERT_EQ(got.size(), 3);
  EXPECT_EQ(got[0].provider, CloudProvider::other);
  EXPECT_EQ(got[0].account, QStringLiteral("carol@cloud.example.org"));
  EXPECT_EQ(got[1].provider, CloudProvider::googleDrive);
  EXPECT_EQ(got[1].account, QStringLiteral("alice@gmail.com"));
  EXPECT_EQ(got[2].provider, CloudProvider::oneDrive);
  EXPECT_EQ(got[2].account, QStringLiteral("bob@live.com"));
}

}  // namespace
}  // namespace navrillo
