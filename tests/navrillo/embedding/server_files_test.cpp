// The file bridge, the server files model and its operations, and the browser, against a stand-in
// core that answers through bv_files_reply from a timer.
#include <gtest/gtest.h>
#include <malloc.h>

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include "embedding/detail/server_lists.hpp"
#include "embedding/native_files_rpc.hpp"
#include "embedding/server_files_model.hpp"
#include "embedding/server_files_view.hpp"
#include "fake_core.hpp"
#include "foundation/kit/environment.hpp"
#include "keyed_list_cases.hpp"
#include "tools/job_queue.hpp"

namespace navrillo {
namespace {

using test::Answer;
using test::FakeCore;
using test::Request;
using test::waitUntil;

// Builds one listing entry as the core sends it. The path is the folder, a slash and the name, so
// row("a", "/srv") has the path "/srv/a". The modified time is fixed, so the same arguments give
// an equal row and a reload sees no change in it.
QJsonObject row(const QString& name, const QString& folder, bool dir = false, qint64 size = 1) {
  return {{"name", name}, {"path", folder + "/" + name}, {"isDir", dir}, {"isSymlink", false},
          {"size", size}, {"modified", 1700000000}};
}

// Replies are passed straight to NativeFilesRPC::reply, and the callback has to run before that
// returns, since no event loop turns here. The FakeCore has no responder and queues its own "no
// answer" for the same ids, but those wait in timers and cannot get in first.
TEST(NativeFilesRPC, TurnsRepliesIntoValuesAndErrors) {
  FakeCore core;
  // The count is static and shared by the whole program, so the test compares it with its starting
  // number and not with zero.
  const qsizetype waiting = NativeFilesRPC::pendingCount();
  // A value is the exact compact JSON the caller receives; without one an error is expected. Code
  // 0 and an empty description mean "not compared". The cases show that a text error wins over a
  // value beside it, that an error which is not text is ignored, and that an object with neither
  // reads as null.
  struct Case {
    const char* reply;
    std::optional<QByteArray> value;
    QString domain;
    int code;
    QString description;
  } cases[] = {
      {R"({"value":"/home/ann"})", QByteArray(R"("/home/ann")"), {}, 0, {}},
      {R"({"value":null})", QByteArray("null"), {}, 0, {}},
      {R"({})", QByteArray("null"), {}, 0, {}},
      {R"({"value":[1,{"a":true}]})", QByteArray(R"([1,{"a":true}])"), {}, 0, {}},
      {R"({"error":"Sign in to use files.","value":1})", {}, FilesError::kDomain, 1, "Sign in to use files."},
      {R"({"error":7})", QByteArray("null"), {}, 0, {}},
      {R"([1,2])", {}, FilesError::kCocoaDomain, 4864, FilesError::corrupt().localizedDescription},
      {R"(not json)", {}, "JSONParse", 0, {}},
  };
  for (const Case& c : cases) {
    std::optional<FilesReply> got;
    const QString id = NativeFilesRPC::call("sftp_open", {{"serverId", "s"}}, [&](FilesReply r) { got = r; });
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toUpper());
    NativeFilesRPC::reply(id, c.reply);
    ASSERT_TRUE(got.has_value()) << c.reply;
    if (c.value) {
      ASSERT_TRUE(got->has_value()) << c.reply;
      EXPECT_EQ(**got, *c.value) << c.reply;
    } else {
      ASSERT_FALSE(got->has_value()) << c.reply;
      EXPECT_EQ(got->error().domain, c.domain) << c.reply;
      if (c.code) {
        EXPECT_EQ(got->error().code, c.code) << c.reply;
      }
      if (!c.description.isEmpty()) {
        EXPECT_EQ(got->error().localizedDescription, c.description);
      }
    }
  }
  // The request body: compact JSON with exactly the command and its arguments.
  ASSERT_FALSE(core.requests().isEmpty());
  EXPECT_EQ(core.requests().first().command, "sftp_open");
  EXPECT_EQ(core.requests().first().args, (QJsonObject{{"serverId", "s"}}));
  EXPECT_EQ(NativeFilesRPC::pendingCount(), waiting);
}

// Withdrawing a call finishes it at once: its callback gets a cancellation error, and that is the
// one time it runs.
TEST(NativeFilesRPC, AWithdrawnCallDropsItsLateReply) {
  FakeCore core;
  core.respond([](const Request&) { return Answer::held(); });
  int calls = 0;
  std::optional<FilesReply> got;
  const QString id = NativeFilesRPC::call("sftp_list", {}, [&](FilesReply r) {
    ++calls;
    got = r;
  });
  NativeFilesRPC::cancel(id);
  EXPECT_EQ(core.cancelled(), QStringList{id});
  // FakeCore::answer sends for any id, held or not, so it can play a reply that was already on its
  // way when the call was withdrawn.
  core.answer(id, Answer::ok(QJsonArray{}));
  waitUntil([&] { return NativeFilesRPC::pendingCount() == 0; });
  // The wait above can end before the timer has fired, as the withdrawn call may already be gone
  // from the count. This turn delivers the late reply, so a second run of the callback would show
  // in calls.
  QCoreApplication::processEvents();
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(got && !got->has_value());
  EXPECT_TRUE(got->error().isCancellation);
}

// childPath accepts exactly one path component and otherwise gives nothing: an empty name, a dot
// name, a slash or a NUL inside the name, or an empty folder. This keeps a name sent by a server
// from leading out of the chosen folder.
TEST(ServerFilesPaths, NamesAndParents) {
  struct Case {
    QString folder, name;
    std::optional<QString> child;
  } cases[] = {
      {"/home/ann", "a.txt", QString("/home/ann/a.txt")},
      {"/home/ann/", "a.txt", QString("/home/ann/a.txt")},
      {"/", "etc", QString("/etc")},
      {"/home", "", std::nullopt},
      {"/home", ".", std::nullopt},
      {"/home", "..", std::nullopt},
      {"/home", "../x", std::nullopt},
      {"/home", "a/b", std::nullopt},
      {"/home", QString("a") + QChar(u'\0') + "b", std::nullopt},
      {"", "a", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(childPath(c.folder, c.name), c.child) << c.folder.toStdString() << " " << c.name.toStdString();
  // A trailing slash is not a component of its own, so "/a/b/" goes to "/a" and not to "/a/b". The
  // root is its own parent, and a text without a slash falls back to the root.
  EXPECT_EQ(parentPath("/a/b/"), "/a");
  EXPECT_EQ(parentPath("/a"), "/");
  EXPECT_EQ(parentPath("/"), "/");
  EXPECT_EQ(parentPath("plain"), "/");
}

TEST(ServerFilesModel, SortsFoldersFirstThenNamesNumerically) {
  // The third field marks a folder, so A and b lead, ordered without regard to case. Plain
  // character order would put file10 before file9, because '1' is below '9'.
  QList<NativeFileRow> rows{{"file10", "/f10"}, {"b", "/b", true}, {"file9", "/f9"}, {"A", "/A", true}};
  QStringList names;
  for (const NativeFileRow& r : NativeServerFilesModel::sorted(rows)) names.append(r.name);
  EXPECT_EQ(names, (QStringList{"A", "b", "file9", "file10"}));
  // Runs of digits compare as numbers and letters without case: 2 is below 10, so "a2b" precedes
  // "A10b". Leading zeros carry no weight, which makes "File007" equal to "file7". Where one name
  // is the start of the other, the shorter comes first.
  EXPECT_LT(compareNames("a2b", "A10b"), 0);
  EXPECT_EQ(compareNames("File007", "file7"), 0);
  EXPECT_GT(compareNames("file", "fil"), 0);
}

// A listing gives back every row as it was added, whether its name ends its path (and shares its
// text) or not, and two rows are the same only when every field is.
TEST(ServerFilesModel, AListingKeepsEveryRowAsItWasAdded) {
  // The rows differ in how name and path relate: the path ends in the name, differs from it,
  // equals it, or one of the two is empty. The last name has 70000 characters, more than a 16-bit
  // length can count (65535), and each of them takes three bytes in UTF-8.
  const QList<NativeFileRow> added{
      {"a.txt", "/srv/a.txt", false, false, 1, 2},
      {"shown", "/srv/elsewhere", true, false, 0, 0},
      {"", "/srv/", false, true, 3, 4},
      {"/srv/x", "/srv/x", false, false, std::numeric_limits<quint64>::max(), 5},
      {"tail", "", false, false, 6, 7},
      {QString(70000, QChar(u'\u202e')), "/srv/" + QString(70000, QChar(u'\u202e')), false, false, 8, 9},
  };
  const NativeFileRows rows(added);
  ASSERT_EQ(rows.size(), added.size());
  QList<NativeFileRow> back;
  for (const NativeFileRow& r : rows) back << r;
  EXPECT_EQ(back, added);
  const NativeFileRows other{{"a.txt", "/srv/a.txt", false, true, 1, 2},
                             {"a.txt", "/srv/a.txt", false, false, 1, 2}};
  // Row 0 of the other listing differs from this row 0 in its fourth field alone, and that is
  // enough to make them different. Its row 1 agrees in every field.
  EXPECT_FALSE(rows.sameRow(0, other, 0));
  EXPECT_TRUE(rows.sameRow(0, other, 1));
  EXPECT_FALSE(rows.sameRow(1, other, 1));
}

// Sizes and times past what 64 bits hold (servers send all ones for "unknown", 2^64 as a double) are
// the largest value; fractions, negatives and text are refused.
TEST(ServerFilesModel, DecodesHugeSizesAndTimesAsTheLargestValue) {
  // This is 18446744073709551615, one below 2^64. The case 1e19 lies between the signed 64-bit
  // limit of about 9.22e18 and this value, so it comes through exactly only if the number is not
  // squeezed through a signed type.
  constexpr quint64 most = std::numeric_limits<quint64>::max();
  struct Case {
    const char* number;
    std::optional<quint64> value;
  } cases[] = {
      {"0", 0},
      {"4294967296", 4294967296ull},
      {"1e19", 10000000000000000000ull},
      {"18446744073709551615", most},
      {"18446744073709551616", most},
      {"1e300", most},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"\"7\"", std::nullopt},
  };
  for (const Case& c : cases) {
    // The same number stands in size and modified, so one case covers both fields. It is pasted in
    // as text because building it with QJsonValue could already round or change it.
    const QByteArray json =
        QByteArray(R"([{"name":"a","path":"/a","isDir":false,"isSymlink":false,"size":)") + c.number +
        R"(,"modified":)" + c.number + "}]";
    const auto rows = decodeRows(json);
    // One bad number refuses the whole listing; the decoder does not return the rows it could
    // read.
    if (!c.value) {
      EXPECT_FALSE(rows.has_value()) << c.number;
      continue;
    }
    ASSERT_TRUE(rows.has_value()) << c.number;
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(rows->first().size, *c.value) << c.number;
    EXPECT_EQ(rows->first().modified, *c.value) << c.number;
  }
}

// A server and a local folder the stand-in core lists; everything it is asked is recorded.
class ServerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before a test body creates a model. The responder calls the fixture at the time of each
    // request, so a test can change the listings, rights or overrides between two requests.
    core.respond([this](const Request& r) { return answer(r); });
  }

  // Overrides come first, then the standard answers. A folder missing from remote or local lists
  // as empty, because QHash::value returns a default array, and a command not named here succeeds
  // with null. That is how mkdir, rename, remove and the transfers succeed without changing the
  // listings.
  Answer answer(const Request& r) {
    if (auto it = overrides.find(r.command); it != overrides.end()) return it.value()(r);
    if (r.command == "permissions")
      return Answer::ok(QJsonObject{{"writable", writable}, {"member", member}});
    if (r.command == "sftp_open") return Answer::ok("/srv");
    if (r.command == "local_home") return Answer::ok("/home/ann");
    if (r.command == "sftp_list") return Answer::ok(remote.value(r.args.value("path").toString()));
    if (r.command == "local_list") return Answer::ok(local.value(r.args.value("path").toString()));
    return Answer::ok();
  }

  // Runs start to its end. The replies come from timers, so waitUntil has to turn the event loop
  // before the callback can set done.
  void started(NativeServerFilesModel& model) {
    bool done = false;
    model.start([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
  }

  // As a fixture member the core outlives the models and views declared in the test bodies, so
  // whatever they send while being destroyed still finds it.
  FakeCore core;
  // The file jobs the model runs and the browser lists.
  NativeFileJobCenter center;
  bool writable = true;
  bool member = true;
  // The name "a" is on both sides and collides in a transfer either way, while "b" exists only
  // locally. The folder "docs" is listed after "a", so a test sees whether the model sorted the
  // rows.
  QHash<QString, QJsonArray> remote{{"/srv", {row("a", "/srv"), row("docs", "/srv", true)}},
                                    {"/srv/docs", {row("inner", "/srv/docs")}}};
  QHash<QString, QJsonArray> local{{"/home/ann", {row("a", "/home/ann"), row("b", "/home/ann")}}};
  // Keyed by command name. An entry replaces the standard answer until the test removes it.
  QHash<QString, std::function<Answer(const Request&)>> overrides;
};

TEST_F(ServerFiles, StartOpensBothSidesWithTheWorkspaceToken) {
  NativeServerFilesModel model("srv-1", "tok-1", center);
  started(model);
  // The exact order matters: rights first, then the two start folders, then their listings, which
  // need the folder paths from the earlier replies.
  EXPECT_EQ(core.commands(),
            (QStringList{"permissions", "sftp_open", "local_home", "sftp_list", "local_list"}));
  // The local commands carry the server id and the token as well, not only the sftp ones.
  for (const Request& r : core.requests()) {
    EXPECT_EQ(r.args.value("serverId"), "srv-1");
    EXPECT_EQ(r.args.value("contextToken"), "tok-1");
  }
  EXPECT_EQ(model.path(true), "/srv");
  EXPECT_EQ(model.path(false), "/home/ann");
  // The core lists "a" first, so finding "docs" here means the rows were sorted on arrival.
  EXPECT_EQ(model.rows(true).first().name, "docs");
  EXPECT_EQ(model.rows(false).size(), 2);
  EXPECT_FALSE(model.busy());
  EXPECT_TRUE(model.writable());
}

TEST_F(ServerFiles, ListingFailuresKeepWhatWasShown) {
  NativeServerFilesModel model("srv-1", "tok-1", center);
  started(model);
  model.setSelection(true, {"/srv/a"});
  // Either side may be the one that fails. The server's rows and its selection must stay even when
  // only the local listing went wrong.
  for (const char* failing : {"sftp_list", "local_list"}) {
    overrides[failing] = [](const Request&) { return Answer::fail("could not read /srv: gone"); };
    bool done = false;
    model.refresh([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(model.error(), QString("could not read /srv: gone")) << failing;
    EXPECT_EQ(model.rows(true).size(), 2) << failing;
    EXPECT_EQ(model.selection(true), QSet<QString>{"/srv/a"}) << failing;
    overrides.clear();
  }
  // A listing whose row lacks a member fails whole.
  QJsonArray broken{
      QJsonObject{{"name", "x"}, {"path", "/srv/x"}, {"isDir", false}, {"size", 1}, {"modified", 0}}};
  overrides["sftp_list"] = [&](const Request&) { return Answer::ok(broken); };
  bool done = false;
  model.refresh([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  // The row has no isSymlink. The listing is reported as corrupt instead of being shown with a
  // guessed value.
  EXPECT_EQ(model.error(), FilesError::corrupt().localizedDescription);
  // A refresh that succeeds clears the error and both selections.
  overrides.clear();
  done = false;
  model.refresh([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_FALSE(model.error().has_value());
  EXPECT_TRUE(model.selection(true).isEmpty());
}

TEST_F(ServerFiles, AStopDuringStartAppliesNothingThatArrivesLater) {
  overrides["sftp_open"] = [](const Request&) { return Answer::held(); };
  NativeServerFilesModel model("srv-1", "tok-1", center);
  model.start();
  // A held request here means that start has got past the rights and is waiting for the server's
  // folder, which is the moment the stop has to interrupt.
  ASSERT_TRUE(waitUntil([&] { return !core.held().isEmpty(); }));
  model.stop();
  EXPECT_EQ(core.commands().last(), "sftp_close");
  core.answer(core.held().first().id, Answer::ok("/srv"));
  // The request for local_home shows that the late sftp_open reply was taken in and the sequence
  // went on. Waiting for it makes sure the checks below run after that reply, not before it.
  ASSERT_TRUE(waitUntil([&] { return core.commands().contains("local_home"); }));
  QTest::qWait(0);
  // These turns let the local_home answer arrive too. Neither folder may be set by it, and no
  // listing may follow.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(model.path(true).isEmpty());
  EXPECT_TRUE(model.root(false).isEmpty());
  EXPECT_FALSE(core.commands().contains("sftp_list"));
  EXPECT_TRUE(model.member());  // the rights were not applied either
}

TEST_F(ServerFiles, UpStopsAtTheStartFolderForAMember) {
  NativeServerFilesModel model("srv-1", "tok-1", center);
  started(model);
  core.clear();
  bool done = false;
  // At "/srv", the start folder, there is nowhere to go: the callback runs before up returns, and
  // the core is not asked anything.
  model.up(true, [&] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_TRUE(core.requests().isEmpty());
  done = false;
  // The path is given with a trailing slash, and going up from it must reach "/srv", not
  // "/srv/docs" once more.
  model.navigate("/srv/docs/", true, [&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  done = false;
  model.up(true, [&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(model.path(true), "/srv");
}

// Answers the browser's questions as a test script says.
struct ScriptedDialogs : ServerFilesDialogs {
  // The defaults refuse everything: cancel, no name, no removal, no replacement. A test has to opt
  // in to whatever it wants to happen.
  Collision collision = Collision::cancel;
  std::optional<QString> name;
  bool remove = false;
  QList<int> collisionCounts;
  QStringList prompts;
  Collision askCollision(int count) override {
    collisionCounts.append(count);
    return collision;
  }
  std::optional<QString> askName(const QString& message, const QString&, const QString& initial) override {
    // Stored as the message, a colon and the initial text, for example "Rename:b", so one
    // comparison checks the question and the name it starts from.
    prompts.append(message + ":" + initial);
    return name;
  }
  bool confirmRemove(int) override { return remove; }
  bool replace = false;
  QStringList replaceAsked;
  bool confirmReplace(const QString& name) override {
    replaceAsked.append(name);
    return replace;
  }
};

// Keeps the order in which the requests went out; some tests compare that order.
QList<Request> sent(const FakeCore& core, const QString& command) {
  QList<Request> out;
  for (const Request& r : core.requests())
    if (r.command == command) out.append(r);
  return out;
}

TEST_F(ServerFiles, UploadsAskAboutCollisionsAndRunAsServerJobs) {
  NativeServerFilesModel model("srv-1", "tok-1", center);
  ScriptedDialogs dialogs;
  model.setDialogs(&dialogs);
  started(model);
  // Both "a" and "b" are selected and only "a" exists on the server. Cancel sends nothing,
  // skipping sends "b", and replacing sends both with replaceExisting set on the two of them.
  struct Case {
    ServerFilesDialogs::Collision choice;
    QStringList uploaded;
    bool replace;
  } cases[] = {
      {ServerFilesDialogs::Collision::cancel, {}, false},
      {ServerFilesDialogs::Collision::skipExisting, {"/srv/b"}, false},
      {ServerFilesDialogs::Collision::replace, {"/srv/a", "/srv/b"}, true},
  };
  for (const Case& c : cases) {
    core.clear();
    dialogs.collision = c.choice;
    // Chosen anew in each round, because the refresh after a finished batch clears the selections.
    model.setSelection(false, {"/home/ann/a", "/home/ann/b"});
    model.transfer(false);
    EXPECT_EQ(dialogs.collisionCounts.last(), 1);
    if (!c.uploaded.isEmpty()) {
      // local_list is the last request of the refresh that follows a batch. The record was cleared
      // at the top of the round, so one from an earlier refresh cannot satisfy the wait.
      ASSERT_TRUE(waitUntil([&] { return !model.busy() && core.commands().contains("local_list"); }));
    }
    QStringList targets;
    for (const Request& r : sent(core, "sftp_upload")) {
      targets.append(r.args.value("remotePath").toString());
      EXPECT_EQ(r.args.value("replaceExisting").toBool(), c.replace);
      EXPECT_EQ(r.args.value("contextToken"), "tok-1");
    }
    EXPECT_EQ(targets, c.uploaded);
    EXPECT_FALSE(model.busy());
  }
  const auto jobs = center.jobs();
  ASSERT_FALSE(jobs.isEmpty());
  // The last job comes from the replacing round, whose second upload is "b". Its label joins the
  // name and the direction, and its target is the full path on the receiving side.
  EXPECT_EQ(jobs.last().kind, NativeFileJobCenter::Kind::server);
  EXPECT_EQ(jobs.last().label, QString::fromUtf8("b · This computer → Server"));
  EXPECT_EQ(jobs.last().target, "/srv/b");
}

TEST_F(ServerFiles, TransfersRefuseFoldersNamesThatAreNotOneComponentAndMissingRights) {
  local["/home/ann"].append(row("..", "/home/ann"));
  // Name and path disagree here: the path looks harmless while the name climbs out of the folder.
  // The destination is built from the name, so the name is what has to be checked.
  remote["/srv"].append(QJsonObject{{"name", "../../.ssh/authorized_keys"},
                                    {"path", "/srv/evil"},
                                    {"isDir", false},
                                    {"isSymlink", false},
                                    {"size", 1},
                                    {"modified", 0}});
  NativeServerFilesModel model("srv-1", "tok-1", center);
  ScriptedDialogs dialogs;
  model.setDialogs(&dialogs);
  started(model);
  core.clear();
  // One folder in the selection refuses the whole transfer, the plain file "a" included.
  model.setSelection(true, {"/srv/a", "/srv/docs"});
  model.transfer(true);
  EXPECT_EQ(model.error(), NativeServerFilesModel::kFolderTransfer);
  model.setSelection(true, {"/srv/evil"});
  model.transfer(true);
  EXPECT_TRUE(model.error()->contains("not a single file name"));
  EXPECT_TRUE(sent(core, "sftp_download").isEmpty());
  EXPECT_TRUE(center.jobs().isEmpty());

  // The rights are read during start, so the flag must change before the second model starts. The
  // first model keeps the rights it was given.
  writable = false;
  NativeServerFilesModel readOnly("srv-1", "tok-1", center);
  readOnly.setDialogs(&dialogs);
  started(readOnly);
  core.clear();
  readOnly.setSelection(false, {"/home/ann/b"});
  readOnly.transfer(false);  // an upload needs the right
  EXPECT_FALSE(readOnly.busy());
  readOnly.setSelection(true, {"/srv/a"});
  // "a" exists on the local side too, so without this choice the scripted dialog would cancel the
  // download.
  dialogs.collision = ServerFilesDialogs::Collision::replace;
  readOnly.transfer(true);  // a download does not
  ASSERT_TRUE(waitUntil([&] { return !sent(core, "sftp_download").isEmpty(); }));
  // The target is the local folder shown now plus the row's name.
  EXPECT_EQ(sent(core, "sftp_download").first().args.value("localPath"), "/home/ann/a");
}

TEST_F(ServerFiles, StopWithdrawsTheRunningTransfer) {
  // A held download keeps the batch in its running state until the test ends it.
  overrides["sftp_download"] = [](const Request&) { return Answer::held(); };
  NativeServerFilesModel model("srv-1", "tok-1", center);
  ScriptedDialogs dialogs;
  dialogs.collision = ServerFilesDialogs::Collision::replace;
  model.setDialogs(&dialogs);
  started(model);
  model.setSelection(true, {"/srv/a"});
  model.transfer(true);
  ASSERT_TRUE(waitUntil([&] { return !core.held().isEmpty(); }));
  const QString id = core.held().first().id;
  EXPECT_TRUE(model.busy());
  model.stop();
  // Stopping has to reach the core as a cancel for the very id of the download, not just forget
  // the call on this side.
  ASSERT_TRUE(waitUntil([&] { return core.cancelled().contains(id); }));
  ASSERT_TRUE(waitUntil([&] {
    const auto& jobs = center.jobs();
    return !jobs.isEmpty() && jobs.first().state.value == NativeFileJobCenter::StateCase::cancelled;
  }));
  // The late reply of the withdrawn request changes nothing; the stopped batch neither clears busy nor
  // refreshes.
  core.clear();
  // The record was cleared just before, so the sftp_list of the start is gone and one found below
  // could only come from a refresh after the stop.
  core.answer(id, Answer::ok());
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(model.busy());
  EXPECT_FALSE(core.commands().contains("sftp_list"));
  EXPECT_EQ(center.runningCount(), 0);
}

TEST_F(ServerFiles, NamedOperationsCheckTheNameAndRemoveStopsAtTheFirstFailure) {
  NativeServerFilesModel model("srv-1", "tok-1", center);
  ScriptedDialogs dialogs;
  model.setDialogs(&dialogs);
  started(model);
  for (const QString bad : {"   ", ".", "..", "a/b"}) {
    dialogs.name = bad;
    // The first argument picks the server side, the second chooses rename over new folder. The
    // name of three spaces is refused because it is empty once trimmed.
    model.namedOperation(true, false);
    EXPECT_EQ(model.error(), NativeServerFilesModel::kBadName) << bad.toStdString();
  }
  core.clear();
  dialogs.name = "  new folder \n";
  model.namedOperation(true, false);
  ASSERT_TRUE(waitUntil([&] { return core.commands().contains("local_list"); }));
  // Blanks and the line break around the name are dropped, the space inside it stays.
  EXPECT_EQ(sent(core, "sftp_mkdir").first().args.value("path"), "/srv/new folder");

  model.setSelection(false, {"/home/ann/a", "/home/ann/b"});
  dialogs.prompts.clear();
  model.namedOperation(false, true);  // two selected: no rename prompt
  EXPECT_TRUE(dialogs.prompts.isEmpty());
  model.setSelection(false, {"/home/ann/b"});
  dialogs.name = "c";
  core.clear();
  model.namedOperation(false, true);
  // The prompt starts from the present name of the single selected row.
  EXPECT_EQ(dialogs.prompts, QStringList{"Rename:b"});
  ASSERT_TRUE(waitUntil([&] { return !sent(core, "local_rename").isEmpty(); }));
  EXPECT_EQ(sent(core, "local_rename").first().args.value("from"), "/home/ann/b");
  EXPECT_EQ(sent(core, "local_rename").first().args.value("to"), "/home/ann/c");

  local["/home/ann"] = {row("a", "/home/ann"), row("b", "/home/ann"), row("c", "/home/ann")};
  bool done = false;
  model.refresh([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  overrides["local_remove"] = [](const Request& r) {
    return r.args.value("path") == "/home/ann/b" ? Answer::fail("could not delete /home/ann/b: busy")
                                                 : Answer::ok();
  };
  model.setSelection(false, {"/home/ann/a", "/home/ann/b", "/home/ann/c"});
  dialogs.remove = true;
  core.clear();
  model.remove(false);
  ASSERT_TRUE(waitUntil([&] { return model.error().has_value() && model.error()->contains("busy"); }));
  QStringList removed;
  for (const Request& r : sent(core, "local_remove")) removed.append(r.args.value("path").toString());
  // The files are removed one after another: "a" succeeds, "b" fails, "c" is never asked for. The
  // selection is a set without order, so this also shows that the requests follow the listing.
  EXPECT_EQ(removed, (QStringList{"/home/ann/a", "/home/ann/b"}));
  // After a failure no refresh is sent; as shown above, a refresh that succeeds would clear the
  // error.
  EXPECT_FALSE(core.commands().contains("local_list"));
}

// A rename onto a server file's name asks whether to replace it and says so to the core; a
// folder's name or a free one is sent as it is.
TEST_F(ServerFiles, RenameOntoAServerFileAsksToReplaceIt) {
  remote["/srv"].append(row("b", "/srv"));
  NativeServerFilesModel model("srv-1", "tok-1", center);
  ScriptedDialogs dialogs;
  model.setDialogs(&dialogs);
  started(model);
  struct Case {
    QString name;
    bool replace;          // the answer to the question, when it is asked
    QStringList asked;     // the names the question was asked about
    bool sent;             // an sftp_rename went out
    bool replaceExisting;  // with this flag
  } cases[] = {
      {"b", false, {"b"}, false, false},
      {"b", true, {"b"}, true, true},
      {"docs", true, {}, true, false},
      {"c", true, {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString() + (c.replace ? " replace" : " keep"));
    core.clear();
    dialogs.replaceAsked.clear();
    dialogs.name = c.name;
    dialogs.replace = c.replace;
    model.setSelection(true, {"/srv/a"});
    model.namedOperation(true, true);
    // The question is settled before namedOperation returns, so this needs no wait. An empty list
    // means it was not asked.
    EXPECT_EQ(dialogs.replaceAsked, c.asked);
    if (!c.sent) {
      EXPECT_TRUE(sent(core, "sftp_rename").isEmpty());
      continue;
    }
    ASSERT_TRUE(waitUntil([&] { return !sent(core, "sftp_rename").isEmpty(); }));
    const Request r = sent(core, "sftp_rename").first();
    EXPECT_EQ(r.args.value("to"), "/srv/" + c.name);
    // toBool gives false for a missing member as well, so leaving the flag out and sending false
    // both pass where no replacement is expected.
    EXPECT_EQ(r.args.value("replaceExisting").toBool(), c.replaceExisting);
  }
}

// --- the browser -------------------------------------------------------------------------------------

// A press, a release and the double click the window system makes of a second press.
void doubleClick(QWidget* w, QPoint at) {
  // This click supplies the first press and release. The events after it are built by hand and
  // delivered synchronously, so the view has handled the whole sequence when the function returns.
  QTest::mouseClick(w, Qt::LeftButton, {}, at);
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(w, &press);
  QMouseEvent twice(QEvent::MouseButtonDblClick, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(w, &twice);
  // The fifth argument is the set of buttons held after the event, so it is NoButton for a release
  // and LeftButton for the two presses.
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(w, &release);
}

QString shotFolder() {
  const QString folder = QDir::currentPath() + "/screenshots/navrillo_embedding";
  // Creates missing parent folders too and succeeds when the folder already exists, so a second
  // run can write over the pictures.
  QDir().mkpath(folder);
  return folder;
}

TEST_F(ServerFiles, BrowserFollowsTheModel) {
  writable = false;
  ThemeManager theme(Defaults(UserDefaults::standard()));
  NVLServerThemeRoot root(theme, "srv-1", "Alpha", "tok-1", center);
  NativeServerFilesView& view = *root.view();
  ScriptedDialogs dialogs;
  view.setDialogs(&dialogs);
  root.resize(900, 620);
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
  ASSERT_TRUE(waitUntil([&] { return view.model().rows(true).size() == 2 && !view.model().busy(); }));

  ServerFilesPane* server = view.pane(true);
  ServerFilesPane* mine = view.pane(false);
  // From here on Qt's tester checks the list's signals and indexes at each change and aborts the
  // program at the first broken rule.
  QAbstractItemModelTester tester(server->list()->model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(view.rightsLabel()->text(), "Read only");
  EXPECT_EQ(server->titleLabel()->text(), "Alpha");
  EXPECT_EQ(mine->titleLabel()->text(), "My workspace");
  EXPECT_EQ(server->countLabel()->text(), "2 items");

  // Read only: downloads run, nothing on the server changes; the local side keeps its tools.
  server->list()->selectionModel()->select(server->list()->model()->index(1, 0), QItemSelectionModel::Select);
  // Row 1 is "a", because the folder "docs" sorts to row 0. Choosing a row in the list has to
  // reach the model.
  EXPECT_EQ(view.model().selection(true), QSet<QString>{"/srv/a"});
  // The flag after the title allows transfers, the other three allow changes on the pane's own
  // side. Without the write right the server pane may only transfer, and the local pane may do
  // everything except that.
  EXPECT_EQ(server->controls(), (ServerFilesPane::Controls{"Alpha", true, false, false, false}));
  mine->list()->selectionModel()->select(mine->list()->model()->index(0, 0), QItemSelectionModel::Select);
  EXPECT_EQ(mine->controls(), (ServerFilesPane::Controls{"My workspace", false, true, true, true}));
  EXPECT_FALSE(mine->transferButton()->isEnabled());
  EXPECT_TRUE(mine->removeButton()->isEnabled());

  // The search filters one pane; a hidden selected row still counts.
  QTest::keyClicks(mine->searchField(), "B");
  // The search ignores case, so "B" leaves only "b" in view. The selected "a" is hidden by it but
  // stays selected, and rename stays on.
  EXPECT_EQ(mine->countLabel()->text(), "1 item");
  EXPECT_EQ(view.model().selection(false), QSet<QString>{"/home/ann/a"});
  EXPECT_TRUE(mine->renameButton()->isEnabled());
  QTest::keyClicks(mine->searchField(), "zz");
  // The new keys are added to the text already there, making "Bzz", which matches nothing. The
  // other pane has its own search and still counts 2.
  EXPECT_EQ(mine->countLabel()->text(), "0 items");
  EXPECT_EQ(server->countLabel()->text(), "2 items");

  // A double click on a folder opens it in the same pane; on a file it does nothing.
  QListView* list = server->list();
  doubleClick(list->viewport(), list->visualRect(list->model()->index(0, 0)).center());
  ASSERT_TRUE(waitUntil(
      [&] { return view.model().path(true) == "/srv/docs" && view.model().rows(true).size() == 1; }));
  EXPECT_EQ(list->model()->data(list->model()->index(0, 0)).toString(), "inner");
  core.clear();
  doubleClick(list->viewport(), list->visualRect(list->model()->index(0, 0)).center());
  // A few turns give a mistaken navigation time to show itself before its absence is checked.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(view.model().path(true), "/srv/docs");
  EXPECT_FALSE(core.commands().contains("sftp_list"));

  // The error banner shows the model's message.
  overrides["sftp_list"] = [](const Request&) {
    return Answer::fail("The native file workspace has expired. Open Files again.");
  };
  QTest::mouseClick(view.refreshButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return view.errorBanner()->isVisible(); }));
  EXPECT_EQ(view.errorBanner()->text(), "The native file workspace has expired. Open Files again.");
  // The pictures are only saved for looking at; no check compares them.
  root.grab().save(shotFolder() + "/server-files-dark.png");
  setEnvironmentPalette(&root, Palette::light());
  view.restyle();
  root.grab().save(shotFolder() + "/server-files-light.png");
  root.setLayoutDirection(Qt::RightToLeft);
  QCoreApplication::processEvents();
  root.grab().save(shotFolder() + "/server-files-rtl.png");
  root.setLayoutDirection(Qt::LeftToRight);

  // Hidden, the view stops: the server's connection is closed.
  core.clear();
  root.hide();
  // No wait is needed: the close request is recorded while hide runs.
  EXPECT_TRUE(core.commands().contains("sftp_close"));
}

// A reload moves the pane's rows by path: a row gone is removed, a new one inserted, one whose
// contents changed in place is redrawn, and every row reads right while the list follows the change.
TEST_F(ServerFiles, AReloadFollowsTheListingRowByRow) {
  remote["/srv"] = {row("a", "/srv"), row("b", "/srv"), row("d", "/srv")};
  NativeServerFilesModel model("srv-1", "tok-1", center);
  // Created before the model starts, so the list gets its first rows through the same change path
  // as later reloads.
  detail::ServerRowsModel rows(model, true);
  QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
  started(model);
  // Reads each row through data, as a view would. Called inside a signal handler, it shows whether
  // the rows are already right at that moment.
  const auto shown = [&] {
    QStringList out;
    for (int i = 0; i < rows.rowCount(); ++i)
      out << rows.data(rows.index(i)).toString() + "@" +
                 rows.data(rows.index(i), detail::ServerRowsModel::PathRole).toString();
    return out;
  };
  ASSERT_EQ(shown(), (QStringList{"a@/srv/a", "b@/srv/b", "d@/srv/d"}));
  QStringList events;
  QObject::connect(&rows, &QAbstractItemModel::rowsRemoved, &rows,
                   [&](const QModelIndex&, int first, int last) {
                     events << QString("removed %1-%2").arg(first).arg(last);
                   });
  QObject::connect(&rows, &QAbstractItemModel::rowsInserted, &rows,
                   [&](const QModelIndex&, int first, int last) {
                     events << QString("inserted %1-%2: ").arg(first).arg(last) + shown().join(' ');
                   });
  QObject::connect(
      &rows, &QAbstractItemModel::dataChanged, &rows, [&](const QModelIndex& from, const QModelIndex& to) {
        events << QString("changed %1-%2: ").arg(from.row()).arg(to.row()) +
                      QString::number(rows.data(from, detail::ServerRowsModel::SizeRole).toULongLong());
      });
  // Compared with the old listing, "a" is gone, "b" has grown from 1 to 7, "c" is new and "d" is
  // the same.
  remote["/srv"] = {row("b", "/srv", false, 7), row("c", "/srv"), row("d", "/srv")};
  bool done = false;
  model.refresh([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  // From a b d, removing row 0 leaves b d, inserting at row 1 gives b c d, and then row 0 is
  // redrawn with its size 7. There is no event for "d", whose contents did not change.
  EXPECT_EQ(events,
            (QStringList{"removed 0-0", "inserted 1-1: b@/srv/b c@/srv/c d@/srv/d", "changed 0-0: 7"}));
  EXPECT_EQ(shown(), (QStringList{"b@/srv/b", "c@/srv/c", "d@/srv/d"}));
  // The search narrows the same rows; clearing it brings them back.
  rows.setSearch("C");
  EXPECT_EQ(shown(), QStringList{"c@/srv/c"});
  rows.setSearch({});
  EXPECT_EQ(shown(), (QStringList{"b@/srv/b", "c@/srv/c", "d@/srv/d"}));
}

// The model's selection shows in the pane's list as the rows it names, in runs or apart; a chosen
// path the listing does not hold selects nothing.
TEST_F(ServerFiles, ThePaneSelectsTheRowsTheModelChose) {
  remote["/srv"] = {row("a", "/srv"), row("b", "/srv"), row("c", "/srv"), row("d", "/srv"), row("e", "/srv")};
  NativeServerFilesModel model("srv-1", "tok-1", center);
  ServerFilesPane pane(model, true, "Alpha");
  started(model);
  const auto selectedRows = [&] {
    QList<int> out;
    // selectedIndexes promises no order, so the rows are sorted before they are compared.
    for (const QModelIndex& index : pane.list()->selectionModel()->selectedIndexes()) out << index.row();
    std::sort(out.begin(), out.end());
    return out;
  };
  const struct {
    QSet<QString> chosen;
    QList<int> rows;
  } cases[] = {
      {{"/srv/a", "/srv/b", "/srv/d"}, {0, 1, 3}},
      {{"/srv/e", "/srv/gone"}, {4}},
      {{"/srv/a", "/srv/b", "/srv/c", "/srv/d", "/srv/e"}, {0, 1, 2, 3, 4}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    // A call replaces the former choice instead of adding to it, which is why the last case, an
    // empty set, must leave no row selected.
    model.setSelection(true, c.chosen);
    EXPECT_EQ(selectedRows(), c.rows) << QStringList(c.chosen.values()).join(' ').toStdString();
  }
}

// A large listing is held once and compactly: the pane's list indexes the model's rows and keeps no
// copy of them, and all of it together takes a small part of what one row took as separate texts.
TEST_F(ServerFiles, ALargeListingIsHeldOnceAndCompactly) {
  constexpr qint64 kRows = 20000;
  QJsonArray big;
  for (qint64 i = 0; i < kRows; ++i)
    big.append(row(QString("report-%1.txt").arg(i, 6, 10, QChar('0')), "/srv/logs"));
  remote["/srv"] = big;
  const auto inUse = [] {
    // uordblks counts the bytes in use in malloc's heaps, hblkhd those in blocks mapped on their
    // own. Large arrays may be in either, so only the sum follows a listing of this size.
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
  };
  // Bytes held per row by a started model, with or without a pane's list over its server side.
  const auto heldPerRow = [&](bool withList) {
    const qint64 before = inUse();
    NativeServerFilesModel model("srv-1", "tok-1", center);
    std::optional<detail::ServerRowsModel> rows;
    // Built in the optional only when asked for. It is declared after the model it refers to, so
    // it is destroyed before it.
    if (withList) rows.emplace(model, true);
    started(model);
    if (withList) {
      EXPECT_EQ(rows->rowCount(), kRows);
    }
    // The replies' texts go once the calls that carried them are done.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // The figure is worked out while the model and the list still exist; they are freed as the
    // function returns, so the second measurement does not include the first one's rows.
    return (inUse() - before) / kRows;
  };
  const qint64 model = heldPerRow(false), both = heldPerRow(true);
  // A row's path here takes 54 bytes (its name ends it), its numbers and flags 40, the list's index 4.
  EXPECT_LT(model, 160) << "the model's listing";
  // The difference is what the list adds. An index of 4 bytes a row comes to 80000 bytes for 20000
  // rows; a limit of 24 leaves no room for a copy of even the 54-byte path.
  EXPECT_LT(both - model, 24) << "the list's own part: " << both << " with it, " << model << " without";
}

TEST_F(ServerFiles, NarrowBrowserShowsOneSideAtATime) {
  NativeServerFilesView view("srv-1", "Alpha", "tok-1", center);
  // The fields are the picker, the server pane and the local pane. 700 is the first width with
  // room for both panes; at 699 the picker appears and only the active side is shown.
  EXPECT_EQ(view.placementFor(699), (NativeServerFilesView::Layout{true, true, false}));
  EXPECT_EQ(view.placementFor(700), (NativeServerFilesView::Layout{false, true, true}));
  view.resize(600, 500);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_TRUE(view.picker()->isVisible());
  EXPECT_FALSE(view.pane(false)->isVisible());
  QTest::keyClicks(view.pane(true)->searchField(), "a");
  QTest::mouseClick(view.pickerButton(false), Qt::LeftButton);
  EXPECT_EQ(view.model().activeSide(), "local");
  EXPECT_TRUE(view.pane(false)->isVisible());
  EXPECT_FALSE(view.pane(true)->isVisible());
  view.resize(900, 500);
  QCoreApplication::processEvents();
  EXPECT_FALSE(view.picker()->isVisible());
  EXPECT_TRUE(view.pane(true)->isVisible());
  // Text typed while narrow is still there after switching sides and widening, so the pane was
  // hidden and not built anew.
  EXPECT_EQ(view.pane(true)->searchField()->text(), "a");
  EXPECT_LT(view.pane(true)->x(), view.pane(false)->x());
}

TEST_F(ServerFiles, TransferCentreListsAndCancelsJobs) {
  NativeServerFilesView view("srv-1", "Alpha", "tok-1", center);
  view.resize(900, 600);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_TRUE(view.jobHint()->isVisible());
  EXPECT_FALSE(view.clearFinishedButton()->isEnabled()) << "nothing finished, nothing to clear";
  const QUuid running = QUuid::createUuid(), failing = QUuid::createUuid();
  // This job only registers a cancel handler and otherwise never ends, so it is still running when
  // its cancel button is clicked. Without the handler nothing would finish it.
  center.perform(
      running, "a · Server → This computer", "/srv/a", "/home/ann/a", NativeFileJobCenter::Kind::server,
      [](std::shared_ptr<FileJobTask> task) { task->onCancel([task] { task->failCancelled(); }); }, {});
  center.perform(failing, "b · Server → This computer", "/srv/b", "/home/ann/b",
                 NativeFileJobCenter::Kind::server,
                 [](std::shared_ptr<FileJobTask> task) { task->fail("could not read /srv/b: gone"); }, {});
  ASSERT_TRUE(waitUntil([&] { return center.jobs().size() == 2 && center.jobs()[1].state.isFinished(); }));
  EXPECT_FALSE(view.jobHint()->isVisible());
  EXPECT_TRUE(view.clearFinishedButton()->isEnabled()) << "the failed job is finished";
  QListView* jobs = view.jobList();
  EXPECT_EQ(jobs->model()->data(jobs->model()->index(1, 0), detail::ServerJobsModel::StateRole).toString(),
            "Failed: could not read /srv/b: gone");
  const QRect first = jobs->visualRect(jobs->model()->index(0, 0));
  // The button is painted in the row and is no widget of its own, so its place comes from the
  // row's layout. The flag says whether the job is finished, and a finished row has no cancel
  // area.
  const auto layout = NativeServerFilesView::jobRowLayout(QRectF(first), false);
  EXPECT_TRUE(NativeServerFilesView::jobRowLayout(QRectF(first), true).cancel.isEmpty());
  QTest::mouseClick(jobs->viewport(), Qt::LeftButton, {}, layout.cancel.center().toPoint());
  ASSERT_TRUE(
      waitUntil([&] { return center.jobs()[0].state.value == NativeFileJobCenter::StateCase::cancelled; }));
  QTest::mouseClick(view.clearFinishedButton(), Qt::LeftButton);
  // By now one job is cancelled and the other has failed. Both count as finished, so clearing
  // empties the list and the hint returns.
  EXPECT_TRUE(center.jobs().isEmpty());
  EXPECT_TRUE(view.jobHint()->isVisible());
  EXPECT_FALSE(view.clearFinishedButton()->isEnabled());
}

// The job list follows the queue by job: a new job, a finished one and a cleared one move the rows
// they touch, and a selected job stays selected and current.
TEST_F(ServerFiles, AQueueChangeKeepsTheSelectedJob) {
  detail::ServerJobsModel rows(center);
  QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QItemSelectionModel selection(&rows);
  const auto hang = [](std::shared_ptr<FileJobTask> task) {
    task->onCancel([task] { task->failCancelled(); });
  };
  const auto fail = [](std::shared_ptr<FileJobTask> task) { task->fail("gone"); };
  const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
  center.perform(a, "a", "/srv/a", "/home/ann/a", NativeFileJobCenter::Kind::server, fail, {});
  center.perform(b, "b", "/srv/b", "/home/ann/b", NativeFileJobCenter::Kind::server, hang, {});
  ASSERT_TRUE(waitUntil([&] { return rows.rowCount() == 2 && center.jobs()[0].state.isFinished(); }));
  selection.setCurrentIndex(rows.index(rows.rowOf(b)), QItemSelectionModel::ClearAndSelect);
  // Gives the null id unless exactly one row is selected, so a lost selection and one that has
  // spread to more rows both fail the comparison with b.
  const auto selectedJob = [&] {
    const QModelIndexList chosen = selection.selectedIndexes();
    return chosen.size() == 1 ? chosen.first().data(detail::ServerJobsModel::IdRole).toUuid() : QUuid();
  };
  center.perform(c, "c", "/srv/c", "/home/ann/c", NativeFileJobCenter::Kind::server, hang, {});
  // No wait is needed after perform: the row is there when the call returns.
  ASSERT_EQ(rows.rowCount(), 3);
  EXPECT_EQ(selectedJob(), b) << "a job added";
  center.clearFinished();
  ASSERT_EQ(rows.rowCount(), 2);
  EXPECT_EQ(selectedJob(), b) << "a finished job cleared";
  // Job "a" had failed and stood at row 0. Clearing it moves "b" from row 1 to row 0, and the
  // current index has to move along.
  EXPECT_EQ(selection.currentIndex().row(), 0);
  center.cancel(b);
  ASSERT_TRUE(waitUntil([&] { return center.jobs()[0].state.isFinished(); }));
  EXPECT_EQ(selectedJob(), b) << "the selected job's own state changed";
  EXPECT_EQ(rows.index(0).data(detail::ServerJobsModel::FinishedRole).toBool(), true);
  // "c" would otherwise hang for ever; cancelling it ends its task before the queue goes away.
  center.cancel(c);
  ASSERT_TRUE(waitUntil([&] { return center.jobs()[1].state.isFinished(); }));
}

// The job list through the shared table of list changes, over a queue of its own.
TEST_F(ServerFiles, TheJobListFollowsEveryKindOfQueueChange) {
  NativeFileJobCenter center;
  detail::ServerJobsModel model(center);
  // The first function makes a job from a key and a version, the second turns a job back into the
  // word the table compares. The version travels in transferred, so a new version is a changed job
  // under an unchanged id.
  test::runKeyedAdapter(
      model,
      [](const QString& key, int version) {
        NativeFileJobCenter::Job job;
        job.id = test::keyId(key);
        job.label = key;
        job.transferred = version;
        return job;
      },
      [](const NativeFileJobCenter::Job& job) { return test::word(job.label, int(job.transferred)); });
}

// A file over the per-transfer cap turns Transfer off with the reason before anything is sent.
TEST_F(ServerFiles, AFileOverTheCapTurnsTransferOffWithItsReason) {
  constexpr qint64 cap = qint64(NativeServerFilesModel::kTransferCap);
  // The limit itself is still allowed: small.bin has exactly the cap and disk.iso one byte more.
  // The folder has five times the cap, and its size must not count.
  local["/home/ann"] = {
      row("small.bin", "/home/ann", false, cap), row("disk.iso", "/home/ann", false, cap + 1),
      row("more.iso", "/home/ann", false, 3 * cap), row("docs", "/home/ann", true, 5 * cap)};
  NativeServerFilesView view("srv-1", "Alpha", "tok-1", center);
  view.resize(900, 600);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_TRUE(waitUntil([&] { return view.model().rows(false).size() == 4 && !view.model().busy(); }));
  ServerFilesPane* mine = view.pane(false);
  const QString one = "disk.iso is larger than 64 MiB, the most one transfer carries. Select smaller files.";
  // [selection, Upload enabled, the reason]
  const std::tuple<QSet<QString>, bool, QString> cases[] = {
      {{"/home/ann/small.bin"}, true, ""},
      {{"/home/ann/small.bin", "/home/ann/disk.iso"}, false, one},
      {{"/home/ann/disk.iso", "/home/ann/more.iso"},
       false,
       "disk.iso and 1 other are larger than 64 MiB, the most one transfer carries. Select smaller files."},
      {{"/home/ann/docs"}, true, ""},
  };
  // With one file too large the reason names it; with two it names disk.iso and counts "1 other".
  // The folder passes here, since refusing folders is left to transfer, which has its own message.
  for (const auto& [selection, enabled, reason] : cases) {
    view.model().setSelection(false, selection);
    EXPECT_EQ(mine->controls().transfer, enabled) << reason.toStdString();
    EXPECT_EQ(mine->transferReason(), reason);
    EXPECT_EQ(mine->transferButton()->isEnabled(), enabled);
    // The reason is also given as the accessible description, so a screen reader can tell why the
    // button is off.
    EXPECT_EQ(mine->transferButton()->accessibleDescription(), reason);
    EXPECT_EQ(mine->transferButton()->toolTip().isEmpty(), reason.isEmpty());
  }
  view.model().setSelection(false, {"/home/ann/disk.iso"});
  // The tip is the reason turned into rich text with normal white space, which lets Qt wrap the
  // long line.
  EXPECT_EQ(mine->transferButton()->toolTip(), Qt::convertFromPlainText(one, Qt::WhiteSpaceNormal));
  core.clear();
  QTest::mouseClick(mine->transferButton(), Qt::LeftButton);
  // The button is disabled, so the click must not lead to a request.
  EXPECT_FALSE(core.commands().contains("sftp_upload"));
}

// The list follows the newest job, and a failure cut in its row reads in full as the row's tooltip.
TEST_F(ServerFiles, TransferCentreFollowsTheNewestJobAndShowsWholeFailures) {
  NativeServerFilesView view("srv-1", "Alpha", "tok-1", center);
  view.resize(900, 600);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const QString failure =
      "files are limited to 64 MiB per transfer; this one has 80 MiB <b>and</b> cannot be sent as it is";
  for (int i = 0; i < 8; ++i)
    center.perform(QUuid::createUuid(), QString("f%1 · This computer → Server").arg(i), "/home/ann/f",
                   "/srv/f", NativeFileJobCenter::Kind::server,
                   [failure](std::shared_ptr<FileJobTask> task) { task->fail(failure); }, {});
  ASSERT_TRUE(waitUntil([&] { return center.jobs().size() == 8 && center.jobs()[7].state.isFinished(); }));
  // Gives the list a turn to do any layout and scrolling still queued before positions are read.
  QCoreApplication::processEvents();
  QListView* jobs = view.jobList();
  const QModelIndex last = jobs->model()->index(7, 0);
  EXPECT_TRUE(jobs->viewport()->rect().contains(jobs->visualRect(last)))
      << "the newest job is scrolled out of view";
  // With row 0 out of view the eight rows do not fit together, so the last one is visible because
  // the list scrolled and not because there was room.
  EXPECT_FALSE(jobs->viewport()->rect().intersects(jobs->visualRect(jobs->model()->index(0, 0))));
  // The tip joins the label and the whole failure on two lines. The failure contains a tag, which
  // has to arrive escaped and be read as plain characters.
  EXPECT_EQ(
      last.data(Qt::ToolTipRole).toString(),
      Qt::convertFromPlainText("f7 · This computer → Server\nFailed: " + failure, Qt::WhiteSpaceNormal));
}

// The user's own machine is "this computer" on Linux, in every text the view shows.
TEST_F(ServerFiles, EveryTextNamesThisComputerNotAMac) {
  NativeServerFilesView view("srv-1", "Alpha", "tok-1", center);
  QStringList texts;
  for (const QLabel* label : view.findChildren<QLabel*>()) texts << label->text() << label->toolTip();
  for (const QAbstractButton* button : view.findChildren<QAbstractButton*>())
    texts << button->text() << button->toolTip();
  for (const QWidget* widget : view.findChildren<QWidget*>()) texts << widget->accessibleName();
  for (const QLineEdit* field : view.findChildren<QLineEdit*>()) texts << field->placeholderText();
  // If nothing were collected the loop below would pass without checking a single text.
  ASSERT_FALSE(texts.isEmpty());
  for (const QString& text : texts) EXPECT_FALSE(text.contains(QStringLiteral("Mac"))) << text.toStdString();
  EXPECT_TRUE(view.jobHint()->text().contains(QStringLiteral("this computer")));
}

TEST(ServerFilesRows, AFolderShowsNoSize) {
  // The second argument says whether the row shows a size: false stands for a folder, true for a
  // file.
  const auto folder = NativeServerFilesView::rowLayout(QRectF(0, 0, 300, 26), false);
  const auto file = NativeServerFilesView::rowLayout(QRectF(0, 0, 300, 26), true);
  EXPECT_TRUE(folder.size.isEmpty());
  EXPECT_FALSE(file.size.isEmpty());
  // The name must end before the size begins, so a long name cannot run into it; a folder's name
  // gets the width that the size leaves free.
  EXPECT_LE(file.name.right(), file.size.left());
  EXPECT_GT(folder.name.width(), file.name.width());
  // Right to left the icon leads from the right edge and the size sits at the left.
  const auto rtl = NativeServerFilesView::rowLayout(QRectF(0, 0, 300, 26), true, true);
  // The layout is mirrored in the 300-wide row: an icon starting 8 from the left would have its
  // right edge at 292.
  EXPECT_EQ(rtl.icon.right(), 300 - file.icon.left());
  EXPECT_LT(rtl.size.right(), rtl.name.left());
}

}  // namespace
}  // namespace navrillo
