#pragma once
// The operations a page asks of the shell by name (window.__LODE__.op): the product's
// identity, reading and controlling its own window, the other windows, exit and restart,
// and the updater. The bridge has already checked that the window may run the operation.
#include <string>

#include "desktop/desktop_shell.hpp"
#include "desktop/reply.hpp"
#include "desktop/updater.hpp"
#include "desktop/windows.hpp"

namespace lode::desktop {

class PageOperations {
 public:
  PageOperations(Windows& windows, DesktopShell& shell, Updater& updater)
      : windows_(windows), shell_(shell), updater_(updater) {}

  // Main thread. `args` is a JSON object.
  void run(Window& w, const std::string& op, const Json& args, ReplyPtr r);

 private:
  Windows& windows_;
  DesktopShell& shell_;
  Updater& updater_;
};

}  // namespace lode::desktop
