// The core's bundle export and import with the module's real snapshot entry points linked in: the
// module's files and settings travel through the sealed bundle and come back on import.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "backup/backup.hpp"
#include "backup/snapshot.hpp"
#include "foundation/user_defaults.hpp"
#include "support/memory_host.hpp"
#include "support/temp_dir.hpp"

namespace {

const std::string kPw = "bundle password";

// Reads straight from disk, so the checks after the import see the bytes the restore wrote and not
// an in-memory copy.
std::string navrillo_file(const std::filesystem::path& dir, const char* name) {
  return testsupport::read_file(dir / "Navrillo" / name);
}

TEST(NavrilloSection, ExportAndImportCarryTheModulesOwnState) {
  testsupport::TempDir dir;
  const std::filesystem::path data = dir.path();
  const QString folder = QString::fromStdString((data / "Navrillo").string());
  QDir().mkpath(folder);
  // The settings file lies beside the `Navrillo` folder, not in it, so its values can reach the
  // bundle only through the context's settings pointer and not as one of the folder's files.
  auto settings =
      std::make_shared<navrillo::UserDefaults>(QString::fromStdString((data / "settings.json").string()));
  settings->setValue("brevane.files.showHidden", true);
  settings->setValue("brevane.files.pinnedPaths", QJsonArray{"/srv", "/var/log"});
  navrillo::ModuleSnapshot::Context context;
  context.dataFolder = folder;
  // The context gets a raw pointer, so `settings` has to stay alive until the context is cleared
  // at the end of the test.
  context.settings = settings.get();
  navrillo::ModuleSnapshot::useContext(context);

  // Both owner fields are filled in here, so the nulls found after the import prove that the
  // restore cleared them.
  const std::string jobs =
      R"([{"id":"6F1C0C52-5B3E-4C55-9D61-2A0F6C1B9E01","ownerId":"u1","ownerStorePath":"/s","name":"Docs",)"
      R"("sourcePaths":["/a"],"target":{"mountPath":{"_0":"/mnt"}},"targetName":"M",)"
      R"("interval":{"daily":{}},"mode":"launchd","isEnabled":true}])";
  testsupport::write_file(data / "Navrillo" / "jobs.json", jobs);
  testsupport::write_file(data / "Navrillo" / "notes.json", "[\"a note\"]");

  util::Runtime rt(2);
  auto host = std::make_shared<testsupport::MemoryHost>(rt, data);
  util::AsyncMutex lock;
  auto store = std::make_shared<Store>(Store::load(data));
  ASSERT_TRUE(store->save());
  backup::Installation inst;
  // The installation holds the addresses of the local lock and store, so both must outlive the
  // export and the import run below.
  inst.store_lock = &lock;
  inst.store = &store;
  inst.data_dir = data;
  inst.logs = host;
  ASSERT_TRUE(inst.navrillo.present());  // the real entry points, not stand-ins

  auto out = util::run_sync(rt, backup::export_backup(inst, {backup::BackupMode::password, "nvl", kPw}));
  ASSERT_TRUE(out) << out.error().message;

  // Everything changes after the export ...
  testsupport::write_file(data / "Navrillo" / "jobs.json", "[]");
  std::filesystem::remove(data / "Navrillo" / "notes.json");
  settings->setValue("brevane.files.showHidden", false);

  // ... and the import brings the exported state back.
  auto in = util::run_sync(rt, backup::import_backup(inst, {out->bundle_path, std::nullopt, kPw}));
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_FALSE(in->navrillo_restore_failed);
  EXPECT_EQ(in->navrillo_secrets_failed, 0u);
  EXPECT_EQ(navrillo_file(data, "notes.json"), "[\"a note\"]");
  // The copy holds the `[]` written after the export, which is what the import found in place.
  EXPECT_EQ(navrillo_file(data, "jobs.json.pre-import.bak"), "[]");
  // A file that is not a JSON list gives an empty object here, so the checks below fail instead of
  // crashing.
  const QJsonObject job = QJsonDocument::fromJson(QByteArray::fromStdString(navrillo_file(data, "jobs.json")))
                              .array()
                              .at(0)
                              .toObject();
  EXPECT_EQ(job.value("name").toString(), "Docs");
  // Restored jobs carry no owner until the owner grants them again.
  EXPECT_TRUE(job.value("ownerId").isNull() && job.contains("ownerId"));
  EXPECT_TRUE(job.value("ownerStorePath").isNull() && job.contains("ownerStorePath"));
  // This value was switched to false after the export, so true can only come from the bundle;
  // `pinnedPaths` was left alone and must come through unchanged.
  EXPECT_EQ(settings->value("brevane.files.showHidden"), QJsonValue(true));
  EXPECT_EQ(settings->value("brevane.files.pinnedPaths"), QJsonValue(QJsonArray{"/srv", "/var/log"}));

  // The context is shared by the whole process and points into `settings`, so it is cleared before
  // that object goes.
  navrillo::ModuleSnapshot::useContext(std::nullopt);
  EXPECT_TRUE(host->drain());
  rt.stop();
}

}  // namespace
