/*
 * Builds GTK windows around WebKit views and routes their signals to the listener. windows_ owns
 * the records, while the signal handlers hold raw pointers to them, so a record has to outlive its
 * widgets' signals; on_destroy() therefore takes it out of the map first and lets it go later.
 * Navigation is checked twice: on_policy() decides before a load, and on_load_changed() brings
 * back a top frame that has committed elsewhere. on_press() stores the press that start_drag()
 * later needs.
 */
#include "desktop/windows.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "desktop/downloads.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/rendering.hpp"
#include "desktop/shim.hpp"

namespace lode::desktop {

namespace {

// The interface theme's page background. The window and the web view show it from the first
// frame, so the half to two seconds before the page paints are not the toolkit's light grey.
constexpr const char* kPageBackground = "#0e0f14";

// The web view takes its colour through its own call, the window through a style sheet; both read
// the same constant, so they cannot drift apart.
void paint_page_background(GtkWidget* window, WebKitWebView* view) {
  GdkRGBA bg{};
  gdk_rgba_parse(&bg, kPageBackground);
  webkit_web_view_set_background_color(view, &bg);
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = fmt::format("window, window.background {{ background-color: {}; }}", kPageBackground);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider, so this gives up only the one from
  // its creation.
  g_object_unref(css);
}

// Returning FALSE passes the press on to the page, TRUE consumes it. The press is recorded before
// the resize test, so start_drag() has it for decorated windows too.
gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer p) {
  auto* w = static_cast<Window*>(p);
  // GDK reports double and triple clicks as extra events with types of their own; only plain
  // presses count here.
  if (e->type != GDK_BUTTON_PRESS || e->button != GDK_BUTTON_PRIMARY) return FALSE;
  w->press_button = e->button;
  // Root coordinates, as GTK's move and resize drags expect; the band test below uses e->x and
  // e->y, which are relative to the event's window.
  w->press_x = static_cast<gint>(e->x_root);
  w->press_y = static_cast<gint>(e->y_root);
  w->press_time = e->time;
  // An undecorated window resizes from a thin band along its edges.
  GtkWindow* win = GTK_WINDOW(w->window);
  if (gtk_window_get_decorated(win) || gtk_window_is_maximized(win)) return FALSE;
  int width = 0, height = 0;
  gtk_window_get_size(win, &width, &height);
  constexpr double kBand = 6;
  bool l = e->x<kBand, r = e->x> width - kBand, t = e->y<kBand, b = e->y> height - kBand;
  GdkWindowEdge edge;
  // Corners come before edges, since a press in a corner also satisfies two edge tests. In an 800
  // by 600 window a press at (3, 597) sets l (3 < 6) and b (597 > 594), which gives the south-west
  // corner.
  if (t && l)
    edge = GDK_WINDOW_EDGE_NORTH_WEST;
  else if (t && r)
    edge = GDK_WINDOW_EDGE_NORTH_EAST;
  else if (b && l)
    edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if (b && r)
    edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (t)
    edge = GDK_WINDOW_EDGE_NORTH;
  else if (b)
    edge = GDK_WINDOW_EDGE_SOUTH;
  else if (l)
    edge = GDK_WINDOW_EDGE_WEST;
  else if (r)
    edge = GDK_WINDOW_EDGE_EAST;
  else
    return FALSE;
  gtk_window_begin_resize_drag(win, edge, static_cast<gint>(e->button), w->press_x, w->press_y, e->time);
  return TRUE;
}

// TRUE tells WebKit that the decision has been made here. FALSE with the decision untouched leaves
// it to the default handling, which lets the load go on.
gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer p) {
  auto* w = static_cast<Window*>(p);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* a =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
  // The package, and the blank and srcdoc documents of frames, stay; the calendar
  // widget may load in a frame (the policy's frame-src). Anything else is refused; a
  // top frame that still leaves the package is brought back by on_load_changed.
  bool ok = uri.starts_with("lode://app/") || uri == "about:blank" || uri == "about:srcdoc";
  if (!ok && uri.starts_with("https://")) {
    std::string_view host = uri.substr(8);
    host = host.substr(0, host.find_first_of("/:?#"));
    ok = host.ends_with(".tradingeconomics.com");
  }
  if (ok) return FALSE;
  // A file the packaged page made itself (the accounts export) is saved, never shown.
  if (uri.starts_with("blob:lode://app/")) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  log::warn("shell", "window {}: refused navigation away from the package", w->label);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView* v, WebKitLoadEvent ev, gpointer p) {
  auto* w = static_cast<Window*>(p);
  if (ev == WEBKIT_LOAD_STARTED) w->owner->listener().load_started(*w);
  if (ev == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(v);
    if (!uri || !std::string_view(uri).starts_with("lode://app/")) {
      log::warn("shell", "window {}: top frame left the package; reloading the interface", w->label);
      webkit_web_view_load_uri(v, kEntryUrl);
    }
  }
  if (ev == WEBKIT_LOAD_FINISHED) w->owner->listener().load_finished(*w);
}

// TRUE stops GTK's default handling and the window stays open; FALSE lets GTK destroy it, which
// leads to on_destroy().
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<Window*>(p);
  return w->owner->listener().close_requested(*w) ? TRUE : FALSE;
}

// Desktop notifications (price alerts) are granted to the packaged interface only;
// every other permission a page may ask for is refused.
gboolean on_permission(WebKitWebView* v, WebKitPermissionRequest* req, gpointer) {
  const char* uri = webkit_web_view_get_uri(v);
  std::string_view page = uri ? uri : "";
  // The slash belongs to the prefix, so an origin that merely starts with the same text does not
  // match. A view without an address compares as empty and is denied.
  bool packaged = page.rfind(std::string(kOrigin) + "/", 0) == 0;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(req) && packaged) {
    webkit_permission_request_allow(req);
  } else {
    webkit_permission_request_deny(req);
  }
  return TRUE;
}

}  // namespace

// The context is stored as a plain pointer without taking a reference, so it has to stay alive for
// as long as windows are created from it.
void Windows::setup(WebKitWebContext* context, std::string token, bool developer_extras) {
  context_ = context;
  keep_downloads(context);
  token_ = std::move(token);
  developer_extras_ = developer_extras;
}

Window* Windows::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// The record enters windows_ only at the end, so find() does not yet give the new window during
// the listener calls made here. The raw pointers given to the signals stay good, as only the
// unique_ptr moves into the map. The label must not be in use: the final assignment would delete
// the old record while its widgets still point to it.
Result<Window*> Windows::create(const std::string& label, const std::string& query, const std::string& title,
                                const WindowShape& shape, int width, int height) {
  auto w = std::make_unique<Window>();
  w->owner = this;
  w->label = label;
  // The record keeps this reference until on_destroy() drops it; the web view takes its own.
  w->ucm = webkit_user_content_manager_new();
  std::string shim = shim_for(token_, label, kScheme);
  const gchar* allow[] = {"lode://app/*", nullptr};
  WebKitUserScript* us = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(w->ucm, us);
  webkit_user_script_unref(us);
  listener_.content_manager_ready(*w);

  w->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", w->ucm, nullptr));
  if (!w->view) return err(fmt::format("could not create the web view of window {}", label));
  WebKitSettings* st = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(st, developer_extras_ ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(st, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(st, FALSE);
  fit_rendering(st, hardware_gl());

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_policy), w.get());
  g_signal_connect(w->view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no window the shell did not create itself
                   }),
                   nullptr);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission), nullptr);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_press), w.get());
  g_signal_connect(w->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason r, gpointer p) {
                     log::error("shell", "web process of window {} ended ({}); reloading",
                                static_cast<Window*>(p)->label, static_cast<int>(r));
                     webkit_web_view_reload(v);
                   }),
                   w.get());

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  paint_page_background(w->window, w->view);
  gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
  // The primary monitor can be null, in which case the first one stands in. Without any monitor
  // the area stays 0 by 0, and fit_window() is given those zeros.
  GdkRectangle area{0, 0, 0, 0};
  if (GdkDisplay* display = gdk_display_get_default()) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  }
  const WindowFit fit = fit_window(shape, width, height, area.width, area.height);
  gtk_window_set_default_size(GTK_WINDOW(w->window), fit.width, fit.height);
  if (fit.min_width > 0) {
    GdkGeometry g{};
    g.min_width = fit.min_width;
    g.min_height = fit.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(GTK_WINDOW(w->window), shape.decorated ? TRUE : FALSE);
  gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
  gtk_window_set_role(GTK_WINDOW(w->window), label.c_str());
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer p) {
                     static_cast<Window*>(p)->iconified = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                     return FALSE;
                   }),
                   w.get());
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w.get());

  listener_.opened(*w);
  std::string url = kEntryUrl;
  // The query is passed without its question mark: "a=1" is loaded as kEntryUrl followed by
  // "?a=1".
  if (!query.empty()) url += "?" + query;
  webkit_web_view_load_uri(w->view, url.c_str());
  gtk_widget_show_all(w->window);
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  Window* raw = w.get();
  windows_[label] = std::move(w);
  return raw;
}

// The order matters: the listener is told while find() still gives the window, then the record
// leaves the map, and its deletion is posted through on_main(). The shared_ptr makes that task
// copyable, which a lambda holding a unique_ptr would not be.
void Windows::on_destroy(GtkWidget*, gpointer p) {
  auto* w = static_cast<Window*>(p);
  Windows* self = w->owner;
  std::string label = w->label;
  self->listener_.destroyed(*w);
  auto it = self->windows_.find(label);
  std::unique_ptr<Window> keep;
  if (it != self->windows_.end()) {
    // Moved out before the erase, which would otherwise delete the record at once.
    keep = std::move(it->second);
    self->windows_.erase(it);
  }
  if (keep) g_object_unref(keep->ucm);
  // Closing the main window ends the program, as the detached windows belong to it.
  if (label == kMainLabel) gtk_main_quit();
  // `keep` (the window record) goes now; its widgets are already being destroyed.
  on_main([k = std::shared_ptr<Window>(std::move(keep))] {});
}

// A press_time of 0 means that no primary press has been recorded, and the call does nothing.
void Windows::start_drag(Window& w) {
  if (w.press_time != 0)
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), static_cast<gint>(w.press_button), w.press_x, w.press_y,
                               w.press_time);
}

// Takes a label instead of a pointer because the window is looked up only when the idle callback
// runs; one that has gone by then is skipped. gtk_window_close() goes through on_delete(), where
// the page may keep the window open, while gtk_widget_destroy() passes that question by.
void Windows::close_later(const std::string& label, bool destroy) {
  struct Job {
    Windows* self;
    std::string label;
    bool destroy;
  };
  // After the answer has left: closing tears the web view down.
  on_main([this, label, destroy] {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer p) -> gboolean {
          auto* job = static_cast<Job*>(p);
          if (Window* w = job->self->find(job->label)) {
            if (job->destroy)
              gtk_widget_destroy(w->window);
            else
              gtk_window_close(GTK_WINDOW(w->window));
          }
          // The callback owns the job. G_SOURCE_REMOVE makes it run once, so the job is deleted
          // once.
          delete job;
          return G_SOURCE_REMOVE;
        },
        new Job{this, label, destroy}, nullptr);
  });
}

}  // namespace lode::desktop
