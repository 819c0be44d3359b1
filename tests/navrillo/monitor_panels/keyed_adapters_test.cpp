// Every keyed list adapter of the panels through the shared table of list changes, each over its
// own row type: the rows it ends with, and the rows the views' persistent indexes stay on.
#include <gtest/gtest.h>

#include "keyed_list_cases.hpp"
#include "monitor_panels/detail/disk_entry_model.hpp"
#include "monitor_panels/detail/network_rows.hpp"
#include "monitor_panels/detail/transfer_rows.hpp"
#include "monitor_panels/ranked_process_list.hpp"

namespace navrillo {
namespace {

using test::keyId;
using test::runKeyedAdapter;
using test::word;

// The key of a row back from its identity: the names-to-UUIDs of the table's keys.
QString keyOf(const QUuid& id) {
  // keyId goes from a name to a UUID, so the way back is a search: each listed name is converted
  // again and compared. A key that is missing from this list comes back as "?", which no longer
  // matches the word the shared cases expect. A new key in the table has to be added here too, for
  // the two job adapters.
  for (const char* key : {"a", "b", "c", "d", "x", "y", "z"})
    if (keyId(key) == id) return key;
  return QStringLiteral("?");
}

TEST(KeyedAdapters, Connections) {
  ConnectionListModel model;
  runKeyedAdapter(
      model,
      [](const QString& key, int version) {
        NetworkConnection c;
        // Process id and protocol are the same for every row, so the local address alone tells
        // rows apart. The version travels as text in the process name, and the reader below turns
        // it back into a number.
        c.pid = 100;
        c.proto = "tcp";
        c.localAddress = key;
        c.process = QString::number(version);
        return c;
      },
      [](const NetworkConnection& c) { return word(c.localAddress, c.process.toInt()); });
}

TEST(KeyedAdapters, NameLookups) {
  DNSListModel model;
  runKeyedAdapter(
      model,
      [](const QString& key, int version) {
        DNSEntry e;
        e.host = key;
        e.count = version;
        return e;
      },
      [](const DNSEntry& e) { return word(e.host, int(e.count)); });
}

TEST(KeyedAdapters, FileJobs) {
  JobListModel model;
  runKeyedAdapter(
      model,
      [](const QString& key, int version) {
        NativeFileJobCenter::Job job;
        job.id = keyId(key);
        job.transferred = version;
        return job;
      },
      [](const NativeFileJobCenter::Job& job) { return word(keyOf(job.id), int(job.transferred)); });
}

TEST(KeyedAdapters, Downloads) {
  DownloadListModel model;
  runKeyedAdapter(
      model,
      [](const QString& key, int version) {
        DownloadManager::Job job;
        job.id = keyId(key);
        job.received = version;
        return job;
      },
      [](const DownloadManager::Job& job) { return word(keyOf(job.id), int(job.received)); });
}

TEST(KeyedAdapters, RankedProcesses) {
  RankedProcessModel model(QStringLiteral("cpu"));
  runKeyedAdapter(
      model,
      [](const QString& key, int version) {
        RankedProcess p;
        // The process id is the code of the key's first character, "a" giving 97, so one-letter
        // keys get distinct ids. The name carries the key as well, which spares the reader a
        // conversion back.
        p.usage.pid = key.at(0).unicode();
        p.usage.name = key;
        p.formatted = QString::number(version);
        return p;
      },
      [](const RankedProcess& p) { return word(p.usage.name, p.formatted.toInt()); });
}

TEST(KeyedAdapters, DiskEntries) {
  // The model is given the address of this set, so the set is declared first and is destroyed
  // after the model.
  const QSet<QString> selection;
  DiskEntryModel model(true, &selection, nullptr);
  runKeyedAdapter(
      model,
      [](const QString& key, int version) {
        DiskEntry e;
        // The prefix is three characters long, which is what mid(3) below cuts off: "/d/a" comes
        // back as "a". Changing one means changing the other.
        e.url = "/d/" + key;
        e.size = version;
        return e;
      },
      [](const DiskEntry& e) { return word(e.url.mid(3), int(e.size)); });
}

}  // namespace
}  // namespace navrillo
