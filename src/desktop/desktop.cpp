#include "desktop/desktop.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <openssl/rand.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "app/startup.hpp"
#include "core/log.hpp"
#include "desktop/scheme.hpp"
#include "platform/folders.hpp"

namespace lode::desktop {

namespace {

std::string random_token() {
  unsigned char b[24];
  if (RAND_bytes(b, sizeof b) != 1) std::abort();
  std::string s;
  for (unsigned char c : b) s += fmt::format("{:02x}", c);
  return s;
}

// A context whose local storage and caches persist, private to the user.
WebKitWebContext* make_web_context() {
  auto data = folders::app_data() / "webview";
  auto cache = folders::app_cache() / "webview";
  (void)folders::ensure(data);
  (void)folders::ensure(cache);
  WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                  "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);
  return ctx;
}

}  // namespace

Desktop::Desktop(TestHooks& h) : hooks(h), token(random_token()) {}

int Desktop::run() {
  assets_ = packaged_assets();
  hooks.starting(*this);

  WebKitWebContext* ctx = make_web_context();
  webkit_web_context_set_sandbox_enabled(ctx, hooks.web_sandbox() ? TRUE : FALSE);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  serve_packaged_interface(ctx, assets_);
  // The packaged origin may show desktop notifications without asking each launch.
  g_signal_connect(ctx, "initialize-notification-permissions", G_CALLBACK(+[](WebKitWebContext* c, gpointer) {
                     WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(kEntryUrl);
                     GList* allowed = g_list_append(nullptr, origin);
                     webkit_web_context_initialize_notification_permissions(c, allowed, nullptr);
                     g_list_free(allowed);
                     webkit_security_origin_unref(origin);
                   }),
                   nullptr);
  windows.setup(ctx, token, hooks.developer_extras());

  // The windows first, then the start-up hook: its records already reach them.
  auto main_win = windows.create(kMainLabel, "", kProductName, kMainWindow, 0, 0);
  if (!main_win) {
    std::fprintf(stderr, "Failed to setup app: %s\n", main_win.message().c_str());
    return 1;
  }

  log::Options lo;
  lo.dir = folders::app_logs();
  lo.window = [this](const std::string& line, int level) {
    // Sent from a runtime task, never from the writer's own thread and lock.
    if (!rt::running()) return;
    boost::asio::post(rt::io(), [this, line, level] {
      shell.emit("log://log", Json{{"message", line}, {"level", level}});
    });
  };
  if (auto st = app::startup_hook(std::move(lo)); !st) {
    std::fprintf(stderr, "%s\n", app::setup_failure_text(st.message()).c_str());
    return 1;
  }

  // SIGINT, SIGTERM and SIGHUP take the normal exit path.
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    g_unix_signal_add(
        sig,
        +[](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        nullptr);

  gtk_main();

  app::exit_hook();
  app::finish();
  // Windows and the web context go with the process; destroying them here would only
  // wait on the web processes.
  return shell.exit_code();
}

void Desktop::content_manager_ready(Window& w) { bridge.attach(w); }

void Desktop::opened(Window& w) { events.opened(w.label); }

void Desktop::load_started(Window& w) { events.reset(w.label); }

void Desktop::load_finished(Window& w) { hooks.page_loaded(*this, w); }

bool Desktop::close_requested(Window& w) {
  // A page that listens for the close request decides itself (it answers with destroy).
  if (!events.listens(w.label, "lodestone://close-requested")) return false;
  EventBatcher::deliver_to(w, "lodestone://close-requested", "null");
  return true;
}

void Desktop::destroyed(Window& w) { events.closed(w); }

}  // namespace lode::desktop
