// The module's state for the host's backup bundles: its four data files, its settings and the
// secrets its remote accounts refer to, as one JSON document; and the restore, which checks the
// whole document (the secrets included) before it writes anything and puts the files back as they
// were when a write fails. The host reaches both through C entry points.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "navrillo_abi.h"

namespace navrillo {

class UserDefaults;

// The module's keychain items, by reference ("remote.<UUID>.secret" and so on).
struct SnapshotSecrets {
  std::function<std::optional<QString>(const QString& reference)> get;
  std::function<bool(const QString& value, const QString& reference)> set;
};

struct ModuleSnapshot {
  static constexpr qint64 kMaxFile = 33554432;
  static constexpr qint64 kMaxSnapshot = 134217728;
  static const QStringList& fileNames();  // in the order a snapshot is built

  struct Context {
    QString dataFolder;                           // NavrilloStorage::directory()
    UserDefaults* settings = nullptr;             // the module's settings store
    std::shared_ptr<UserDefaults> ownedSettings;  // keeps `settings` alive when the context made it
    // The module's keychain store in the process context. Absent (a context without a keychain):
    // a snapshot or restore that would carry secrets is refused rather than leaving them out.
    std::optional<SnapshotSecrets> secrets;
  };
  // What the C entry points use: the registered context, else one over the standard folders.
  static void useContext(std::optional<Context> context);
  static Context processContext();

  // The snapshot's bytes, or nothing when a data file is over 32 MiB, a setting is of a kind the
  // document cannot carry, or accounts have secrets this build cannot read.
  static std::optional<QByteArray> build(const Context& context);
  // -1 when refused or when writing the files failed (they are then as before); otherwise the
  // number of secrets that could not be written.
  static int restore(const QByteArray& data, const Context& context);
};

}  // namespace navrillo
