/*
 * Carries out the framework:* operations, chosen by name, and answers each through its reply.
 * Where an operation takes arguments, they are read into a record first, and a failure there is
 * the answer. The dialog branches answer from their callbacks, the others before returning.
 * MainWindow::bind() queues these calls onto the application object's thread, where widgets may be
 * used.
 */
#include "operations.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

#include "dialogs.hpp"
#include "url_policy.hpp"

namespace framework {
namespace {

std::vector<util::FileFilter> to_filters(const std::vector<FilterArgs>& in) {
  std::vector<util::FileFilter> out;
  for (const auto& f : in) out.push_back({f.name, f.extensions});
  return out;
}

}  // namespace

void run_operation(QPointer<QWidget> parent, const std::string& operation, nlohmann::json args,
                   bridge::OperationReply reply) {
  if (operation == "framework:dialog_open") {
    auto a = rec::from_value<OpenDialogArgs>(args);
    if (!a) return reply(util::fail(a.error().within("invalid dialog options")));
    util::OpenDialogOptions o{a->title, to_filters(a->filters), a->directory, a->multiple, a->start};
    // Held by value, as reply is, so the callback needs none of this call's locals.
    const bool many = a->multiple;
    open_file_dialog(parent, std::move(o), [reply, many](std::optional<std::vector<std::string>> picked) {
      // No choice answers null. Otherwise `multiple` sets the shape: one picked file /a comes back
      // as ["/a"] with it and as "/a" without. front() relies on the picked list not being empty.
      if (!picked) return reply(nlohmann::json());
      if (many) return reply(nlohmann::json(*picked));
      reply(nlohmann::json(picked->front()));
    });
    return;
  }
  if (operation == "framework:dialog_save") {
    auto a = rec::from_value<SaveDialogArgs>(args);
    if (!a) return reply(util::fail(a.error().within("invalid dialog options")));
    util::SaveDialogOptions o{a->title, a->default_name, to_filters(a->filters)};
    save_file_dialog(parent, std::move(o), [reply](std::optional<std::vector<std::string>> picked) {
      if (!picked) return reply(nlohmann::json());
      reply(nlohmann::json(picked->front()));
    });
    return;
  }
  if (operation == "framework:open_url") {
    auto a = rec::from_value<OpenUrlArgs>(args);
    if (!a) return reply(util::fail(a.error().within("invalid address")));
    // Must come before openUrl(), which hands the address to a program outside this process.
    if (auto ok = check_external_url(a->url); !ok) return reply(util::fail(ok.error()));
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(a->url), QUrl::StrictMode)))
      return reply(util::fail("no program could open " + a->url));
    return reply(nlohmann::json());
  }
  if (operation == "framework:restart") {
    reply(nlohmann::json());
    // Left after the answer is on its way; the loop's caller stops the core, starts it afresh and
    // loads the page again.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(kRestartCoreExit); });
    return;
  }
  reply(util::fail("the operation `" + operation + "` is not supported on this platform"));
}

}  // namespace framework
