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
  auto* box = new std::function<void()>(std::move(fn));
  GSource* idle = g_idle_source_new();
  g_source_set_priority(idle, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      idle,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(idle, nullptr);
  g_source_unref(idle);
}

}  // namespace lode::desktop
