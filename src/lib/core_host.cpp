#include "lib/core_host.hpp"

namespace lib {
namespace {

class Core final : public CoreHost {
 public:
  explicit Core(util::AppHandle& app) : app_(app), rt_(), dispatcher_(rt_) {
    dispatcher_.add("app_version", [](Json) -> util::Task<CommandResult> { co_return Json(app_version()); });
  }
  ~Core() override { shutdown(); }

  void invoke(std::string name, nlohmann::json args, ReplyFn reply) override {
    dispatcher_.invoke(std::move(name), std::move(args), std::move(reply));
  }
  void shutdown() override { rt_.stop(); }

 private:
  [[maybe_unused]] util::AppHandle& app_;
  util::Runtime rt_;
  Dispatcher dispatcher_;
};

}  // namespace

std::string app_version() { return BREVANE_VERSION; }

util::Result<std::unique_ptr<CoreHost>> start_core(util::AppHandle& app, const StartOptions&) {
  return std::unique_ptr<CoreHost>(new Core(app));
}

}  // namespace lib
