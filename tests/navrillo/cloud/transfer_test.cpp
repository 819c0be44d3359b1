/*
 * Checks the JSON form and identity of BackupTarget and the progress figures of Transfer, with no
 * files or network involved. Targets pass through read() and write(), so a test compares compact
 * JSON text on both sides; the malformed forms have to come back as an error. Fractions and
 * finished states are tested from a table, on records filled in by hand.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "cloud/transfer.hpp"
#include "foundation/support.hpp"

namespace navrillo {
namespace {

std::expected<BackupTarget, QString> read(const char* json) {
  // Text that does not parse becomes an empty object, so a typo in a test's JSON fails like {}
  // does, for its number of keys.
  return BackupTarget::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

QByteArray write(const BackupTarget& t) { return QJsonDocument(t.toJson()).toJson(QJsonDocument::Compact); }

TEST(BackupTargetTest, MountPathRoundTrips) {
  // The unknown key is ignored and is not written back, whereas two known keys are refused further
  // down.
  const auto t = read(R"({"mountPath":{"_0":"/media/usb/Back ups"},"other":1})");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(write(*t), QByteArray(R"({"mountPath":{"_0":"/media/usb/Back ups"}})"));
  EXPECT_EQ(t->id(), QStringLiteral("mount:/media/usb/Back ups"));
  EXPECT_EQ(t->mountURL(), QStringLiteral("/media/usb/Back ups"));
}

TEST(BackupTargetTest, RemoteReadsAnyCaseAndWritesUpperCase) {
  const auto t = read(R"({"remote":{"_0":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"}})");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(write(*t), QByteArray(R"({"remote":{"_0":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}})"));
  EXPECT_EQ(t->id(), QStringLiteral("remote:0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
  EXPECT_EQ(t->mountURL(), std::nullopt);
}

TEST(BackupTargetTest, MalformedFormsAreRefused) {
  struct Case {
    const char* json;
    const char* error;  // empty: any error
  };
  const Case cases[] = {
      {R"({})", "Invalid number of keys found, expected one."},
      {R"({"mountPath":{"_0":"/a"},"remote":{"_0":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}})",
       "Invalid number of keys found, expected one."},
      {R"({"mountPath":{}})", ""},
      {R"({"mountPath":{"_0":7}})", ""},
      {R"({"remote":{"_0":"not-a-uuid"}})", ""},
      {R"({"remote":{"_0":"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"}})", ""},
  };
  for (const Case& c : cases) {
    const auto t = read(c.json);
    ASSERT_FALSE(t.has_value()) << c.json;
    if (*c.error) {
      EXPECT_EQ(t.error(), QString::fromUtf8(c.error)) << c.json;
    }
  }
}

TEST(BackupTargetTest, EqualityAndHashFollowCaseAndValue) {
  const QUuid id = QUuid::createUuid();
  EXPECT_EQ(BackupTarget::remote(id), BackupTarget::remote(id));
  EXPECT_EQ(qHash(BackupTarget::remote(id)), qHash(BackupTarget::remote(id)));
  // Paths are compared as text; a trailing slash makes another target.
  EXPECT_NE(BackupTarget::mountPath(QStringLiteral("/a")), BackupTarget::mountPath(QStringLiteral("/a/")));
  EXPECT_NE(BackupTarget::mountPath({}), BackupTarget::remote(QUuid()));
}

TEST(TransferTest, FractionAndFinishedStates) {
  using S = Transfer::StateCase;
  struct Case {
    S state;
    qint64 transferred, total;
    double fraction;
    bool finished;
  };
  // 50 of 200 gives 0.25, 300 of 200 is held at 1, and a total of 0 or -1 gives 0 unless the
  // transfer is completed.
  const Case cases[] = {
      {S::completed, 0, 0, 1.0, true}, {S::running, 0, 0, 0.0, false},  {S::running, 50, 200, 0.25, false},
      {S::failed, 300, 200, 1.0, true}, {S::queued, 0, -1, 0.0, false}, {S::cancelled, 0, 0, 0.0, true},
  };
  for (const Case& c : cases) {
    Transfer t;
    t.state = {c.state, {}};
    t.transferred = c.transferred;
    t.total = c.total;
    EXPECT_DOUBLE_EQ(t.fraction(), c.fraction) << int(c.state);
    EXPECT_EQ(t.state.isFinished(), c.finished) << int(c.state);
  }
}

}  // namespace
}  // namespace navrillo
