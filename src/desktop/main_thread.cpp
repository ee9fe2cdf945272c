#include "desktop/main_thread.hpp"

#include <glib.h>
#include <unistd.h>

namespace lode::desktop {

namespace {

// GTK runs on the process's first thread, whose thread id is the process id.
bool on_main_thread() { return ::gettid() == ::getpid(); }

}  // namespace

void on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  // Always through the loop, never g_main_context_invoke: while the loop is not running
  // (before it starts, and during the shut-down after it ends) that would take the free
  // context and run WebKit and GTK calls on this thread, beside the main thread's own.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace lode::desktop
