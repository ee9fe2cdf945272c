// The test build's hooks: probe scripts and operations, the web inspector, the sandbox
// switch and services pointed at local fakes.
#include "desktop/test_hooks.hpp"

#include <cstdlib>
#include <memory>
#include <optional>

#include "desktop/testing/fake_endpoints.hpp"
#include "desktop/testing/probe_operations.hpp"
#include "desktop/testing/probe_scripts.hpp"

namespace lode::desktop {

namespace {

class ShellTestHooks final : public TestHooks {
 public:
  void starting(Desktop&) override {
    operations_.emplace();  // on the main thread
    testing::point_services_at_fakes();
  }

  // A container whose root cannot make user namespaces runs web processes unsandboxed.
  bool web_sandbox() override {
    const char* v = std::getenv("LODESTONE_SHELL_NO_SANDBOX");
    return !(v && std::string_view(v) == "1");
  }

  bool developer_extras() override { return true; }

  void update_settings(update::Settings& s) override { testing::point_updater_at_fake(s); }

  void page_loaded(Desktop& d, Window& w) override { scripts_.page_loaded(d, w); }

  bool operation(Desktop& d, Window&, const std::string& name, std::string_view args, ReplyPtr& r) override {
    return operations_ && operations_->run(d, name, args, r);
  }

 private:
  testing::ProbeScripts scripts_;
  std::optional<testing::ProbeOperations> operations_;
};

}  // namespace

TestHooks& test_hooks() {
  static ShellTestHooks hooks;
  return hooks;
}

}  // namespace lode::desktop
