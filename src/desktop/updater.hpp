#pragma once
// The page's updater operations over the core's self-update: check for a newer release
// and remember it, then download and install that release with progress events.
#include <mutex>
#include <optional>

#include "app/update.hpp"
#include "desktop/reply.hpp"
#include "platform/shell.hpp"

namespace lode::desktop {

class Updater {
 public:
  explicit Updater(Shell& shell) : shell_(shell) {}

  // Answers null when this is the latest release, else the release found.
  void check(ReplyPtr r);
  // Installs the release the last check found; fails when none was found.
  void download_and_install(ReplyPtr r);

 private:
  // The endpoint and its signing key are fixed per build (compile definitions).
  static update::Settings settings();

  Shell& shell_;
  std::mutex mu_;
  std::optional<update::Release> pending_;
};

}  // namespace lode::desktop
