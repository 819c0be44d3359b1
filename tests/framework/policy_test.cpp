/*
 * Checks which outside addresses may be opened and what the file dialog offers the user. The
 * address and filter tests compare plain inputs with expected results and need no event loop. The
 * dialog test opens a real QFileDialog, finds it among the top-level widgets and reads its file
 * system model while events are processed, so it needs a running application object.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTest>

#include "dialogs.hpp"
#include "url_policy.hpp"

namespace {

TEST(UrlPolicy, OnlyHttpHttpsMailtoAndTel) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/", true},
      {"HTTPS://Example.com/path?q=1#f", true},
      {"https://user@host:8443/x", true},
      {"mailto:ops@example.com", true},
      {"mailto:ops@example.com?subject=Alert", true},
      {"http://example.com/", true},
      {"HTTP://10.0.0.5:8080/admin", true},
      {"http://", false},
      {"http:example.com", false},
      {"https:/example.com", false},
      {"https://", false},
      {"https://:443/", false},
      {"https://user@/x", false},
      {"mailto:", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"tel:+123", true},
      {"tel:", false},
      {"data:text/html,x", false},
      {"ftp://example.com/", false},
      {"brevane://app/index.html", false},
      {"https://exa mple.com", false},
      {"https://example.com/\n", false},
      {"", false},
      {"example.com", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(framework::check_external_url(url).has_value(), ok) << url;
  EXPECT_EQ(framework::check_external_url("ftp://x").error().message, "only http, https, mailto and tel addresses can be opened");
}

TEST(Dialogs, NameFilters) {
  // Extensions are joined as patterns in one entry, while an empty extension list becomes the
  // catch-all (*).
  EXPECT_EQ(framework::name_filters({{"SSH keys", {"pem", "key"}}, {"All files", {}}}),
            (QStringList{"SSH keys (*.pem *.key)", "All files (*)"}));
  EXPECT_TRUE(framework::name_filters({}).isEmpty());
}

// The open dialog lists hidden folders such as ~/.ssh, where keys live.
TEST(Dialogs, OpenDialogListsHiddenFolders) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral(".ssh")));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("visible")));
  bool answered = false;
  framework::open_file_dialog(nullptr, {"Choose a private key", {}, false, false, {}},
                              [&](std::optional<std::vector<std::string>> picked) {
                                answered = true;
                                EXPECT_FALSE(picked.has_value());
                              });
  QFileDialog* dialog = nullptr;
  // Opened without a parent, the dialog is a top-level widget, which is how it is found here.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QFileDialog*>(w)) dialog = d;
  ASSERT_NE(dialog, nullptr);
  dialog->setDirectory(dir.path());
  auto* model = dialog->findChild<QFileSystemModel*>();
  ASSERT_NE(model, nullptr);
  // The folders the dialog lists under the directory, once the model has read it.
  const auto listed = [&] {
    QStringList names;
    const QModelIndex parent = model->index(dir.path());
    for (int i = 0; i < model->rowCount(parent); ++i) names << model->fileName(model->index(i, 0, parent));
    return names;
  };
  // QFileSystemModel fills in the background, so rows appear only while events are processed. The
  // ordinary folder shows that the listing has arrived before .ssh is looked for.
  EXPECT_TRUE(QTest::qWaitFor([&] { return listed().contains(QStringLiteral("visible")); }, 10000));
  EXPECT_TRUE(listed().contains(QStringLiteral(".ssh"))) << listed().join(' ').toStdString();
  dialog->reject();
  // The callback writes to a local of this test, so the test waits for it before returning.
  EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 5000));
}

}  // namespace
