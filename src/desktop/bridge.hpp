#pragma once
// The command bridge: the page's one script message handler ("lode"), answered through
// its reply. A message is "TOKEN\x1fKIND\x1fNAME\x1fJSON" (see shim.hpp): commands to the
// core, event listen / unlisten / emit, and page operations. Only the packaged top frame
// holds the token; anything else is refused.
#include <string_view>

#include "desktop/reply.hpp"
#include "desktop/windows.hpp"

namespace lode::desktop {

class Desktop;

class Bridge {
 public:
  explicit Bridge(Desktop& desktop) : desktop_(desktop) {}

  // Registers the handler on a new window's content manager.
  void attach(Window& w);

  // Main thread.
  void handle(Window& w, std::string_view message, ReplyPtr r);

 private:
  Desktop& desktop_;
};

}  // namespace lode::desktop
