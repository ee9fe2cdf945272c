#pragma once
// The running desktop program: its components, wired together once, and the run from the
// first window to the exit hook.
#include <string>

#include <webkit2/webkit2.h>

#include "desktop/assets.hpp"
#include "desktop/bridge.hpp"
#include "desktop/desktop_shell.hpp"
#include "desktop/dialogs.hpp"
#include "desktop/event_batcher.hpp"
#include "desktop/page_operations.hpp"
#include "desktop/test_hooks.hpp"
#include "desktop/updater.hpp"
#include "desktop/windows.hpp"

namespace lode::desktop {

class Desktop final : public WindowListener {
 public:
  explicit Desktop(TestHooks& hooks);
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Sets up the web context and the main window, runs the start-up hook, the event loop
  // and the exit hook. Returns the exit code; shell.restart_requested() tells whether
  // the program should start again.
  int run();

  TestHooks& hooks;
  const std::string token;  // the page shim's, new each launch
  Windows windows{*this};
  EventBatcher events{windows};
  Dialogs dialogs{windows};
  DesktopShell shell{events, dialogs};
  Updater updater{shell};
  PageOperations operations{windows, shell, updater};
  Bridge bridge{*this};

 private:
  void content_manager_ready(Window& w) override;
  void opened(Window& w) override;
  void load_started(Window& w) override;
  void load_finished(Window& w) override;
  bool close_requested(Window& w) override;
  void destroyed(Window& w) override;

  PackagedAssets assets_;
};

}  // namespace lode::desktop
