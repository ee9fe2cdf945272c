/*
 * Carries the core's requests to the desktop, moving dialog and loop-quitting work to the main
 * thread with on_main.
 */
#include "desktop/desktop_shell.hpp"

#include <gtk/gtk.h>

#include "desktop/main_thread.hpp"
#include "platform/opener.hpp"

namespace lode::desktop {

void DesktopShell::emit(std::string_view event, const Json& payload) { events_.emit(event, payload); }

rt::awaitable<bool> DesktopShell::confirm(std::string title, std::string message) {
  // The coroutine waits on this slot while the dialog callback holds a copy. No value received
  // counts as Cancel.
  rt::OneShot<bool> answer_slot;
  on_main([this, answer_slot, title = std::move(title), message = std::move(message)] {
    dialogs_.ask(title, message, [answer_slot](bool yes) { answer_slot.send(yes); });
  });
  auto got = co_await answer_slot.receive();
  co_return got.value_or(false);
}

Status DesktopShell::open_url(const std::string& url) { return opener::open_url(url); }

Status DesktopShell::reveal(const std::filesystem::path& path, bool select) { return opener::reveal(path, select); }

void DesktopShell::exit(int code) {
  // Stored before the quit is posted, because Desktop::run reads it once gtk_main returns.
  exit_code_ = code;
  on_main([] { gtk_main_quit(); });
}

void DesktopShell::restart() {
  restart_ = true;
  exit(0);
}

}  // namespace lode::desktop
