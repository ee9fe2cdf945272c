#pragma once
// What the core asks of the desktop (the Shell interface): events to every window, the
// OK/Cancel question, opening a URL, revealing a path, exit and restart.
#include <atomic>

#include "desktop/dialogs.hpp"
#include "desktop/event_batcher.hpp"
#include "platform/shell.hpp"

namespace lode::desktop {

class DesktopShell final : public Shell {
 public:
  DesktopShell(EventBatcher& events, Dialogs& dialogs) : events_(events), dialogs_(dialogs) {}

  void emit(std::string_view event, const Json& payload) override;
  rt::awaitable<bool> confirm(std::string title, std::string message) override;
  Status open_url(const std::string& url) override;
  Status reveal(const std::filesystem::path& path, bool select) override;
  // Both end the event loop; the program entry then exits or starts itself again.
  void exit(int code) override;
  void restart() override;

  int exit_code() const { return exit_code_.load(); }
  bool restart_requested() const { return restart_.load(); }

 private:
  EventBatcher& events_;
  Dialogs& dialogs_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_{false};
};

}  // namespace lode::desktop
