#include "desktop/desktop.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <openssl/rand.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "app/commands.hpp"
#include "app/startup.hpp"
#include "app/update.hpp"
#include "core/log.hpp"
#include "platform/folders.hpp"
#include "desktop/assets.hpp"
#include "desktop/config.hpp"
#include "desktop/shim.hpp"
#include "platform/opener.hpp"
#if LODESTONE_SHELL_TEST_HOOKS
#include "databento/historical.hpp"
#include "databento/live.hpp"
#include "polygon/polygon.hpp"
#endif

#ifndef LODESTONE_UPDATE_ENDPOINT
#define LODESTONE_UPDATE_ENDPOINT ""
#endif
#ifndef LODESTONE_UPDATE_PUBKEY
#define LODESTONE_UPDATE_PUBKEY ""
#endif
#ifndef LODESTONE_SHELL_TEST_HOOKS
#define LODESTONE_SHELL_TEST_HOOKS 0
#endif

namespace lode::desktop {

namespace {

// ---- main-thread hand-off ----------------------------------------------------------

// Runs `fn` on the GTK main thread: at once when called there, otherwise from the loop.
void on_main(std::function<void()> fn) {
  auto* box = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

std::string random_token() {
  unsigned char b[24];
  if (RAND_bytes(b, sizeof b) != 1) std::abort();
  std::string s;
  for (unsigned char c : b) s += fmt::format("{:02x}", c);
  return s;
}

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// One answer to the page: keeps the reply object and its script context alive until used.
class Reply {
 public:
  Reply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply_(webkit_script_message_reply_ref(r)), ctx_(JSC_CONTEXT(g_object_ref(c))) {}
  ~Reply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(ctx_);
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  // Main thread only.
  void send(const std::string& text) {
    JSCValue* v = jsc_value_new_string(ctx_, text.c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
  }
  void ok(const Json& j) { send("1" + cmd::render(j)); }
  void fail(const std::string& message) { send("0" + message); }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};
using ReplyPtr = std::shared_ptr<Reply>;

// Responds from any thread: the answer is carried to the main thread first.
void answer(ReplyPtr r, Result<Json> res) {
  std::string text = res.ok() ? "1" + cmd::render(res.value()) : "0" + res.message();
  on_main([r = std::move(r), text = std::move(text)] { r->send(text); });
}

class Desktop;

struct Window {
  Desktop* app = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  guint tick = 0;
  bool iconified = false;
  // The last primary press, for starting a window move from the page.
  guint press_button = 0;
  gint press_x = 0, press_y = 0;
  guint32 press_time = 0;
};

// Per-window event state, shared with emitting threads under Desktop::ev_mu_.
struct EventSlot {
  std::set<std::string, std::less<>> subs;
  std::string batch;  // "[name,payload],[name,payload]"
  std::size_t count = 0;
  bool scheduled = false;
};

inline constexpr std::size_t kMaxQueued = 20'000;  // per window, between two frames

class Desktop : public Shell {
 public:
  Desktop(int argc, char** argv) : argc_(argc), argv_(argv), token_(random_token()) {}

  // ---- Shell -------------------------------------------------------------------------
  void emit(std::string_view event, const Json& payload) override { emit_text(event, [&] { return dump(payload); }); }

  rt::awaitable<bool> confirm(std::string title, std::string message) override {
    rt::OneShot<bool> answer_slot;
    on_main([this, answer_slot, title = std::move(title), message = std::move(message)] {
      ask(title, message, [answer_slot](bool yes) { answer_slot.send(yes); });
    });
    auto got = co_await answer_slot.receive();
    co_return got.value_or(false);
  }

  Status open_url(const std::string& url) override { return opener::open_url(url); }
  Status reveal(const std::filesystem::path& path, bool select) override { return opener::reveal(path, select); }
  void exit(int code) override {
    exit_code_ = code;
    on_main([] { gtk_main_quit(); });
  }
  void restart() override {
    restart_ = true;
    exit(0);
  }

  int run();

 private:
  // ---- events ------------------------------------------------------------------------
  template <class Render>
  void emit_text(std::string_view event, Render render) {
    {
      std::lock_guard lk(ev_mu_);
      bool any = false;
      for (auto& [label, slot] : slots_)
        if (slot.subs.find(event) != slot.subs.end()) any = true;
      if (!any) return;  // nobody listens: dropped before rendering
    }
    std::string item = "[" + dump(Json(event)) + "," + render() + "]";
    std::vector<std::string> wake;
    {
      std::lock_guard lk(ev_mu_);
      for (auto& [label, slot] : slots_) {
        if (slot.subs.find(event) == slot.subs.end() || slot.count >= kMaxQueued) continue;
        if (!slot.batch.empty()) slot.batch.push_back(',');
        slot.batch += item;
        ++slot.count;
        if (!slot.scheduled) {
          slot.scheduled = true;
          wake.push_back(label);
        }
      }
    }
    if (!wake.empty())
      on_main([this, wake = std::move(wake)] {
        for (const auto& l : wake) schedule_flush(l);
      });
  }

  void schedule_flush(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    Window* w = it->second.get();
    if (w->tick) return;
    // One delivery per frame; a window that draws no frames (minimised) gets a timer.
    if (gtk_widget_get_mapped(GTK_WIDGET(w->view)) && !w->iconified) {
      w->tick = gtk_widget_add_tick_callback(
          GTK_WIDGET(w->view),
          [](GtkWidget*, GdkFrameClock*, gpointer p) -> gboolean {
            auto* w = static_cast<Window*>(p);
            w->tick = 0;
            w->app->flush(w);
            return G_SOURCE_REMOVE;
          },
          w, nullptr);
    } else {
      w->tick = g_timeout_add(16, [](gpointer p) -> gboolean {
        auto* w = static_cast<Window*>(p);
        w->tick = 0;
        w->app->flush(w);
        return G_SOURCE_REMOVE;
      }, w);
      timer_tick_.insert(w);
    }
  }

  void cancel_tick(Window* w) {
    if (!w->tick) return;
    if (timer_tick_.erase(w))
      g_source_remove(w->tick);
    else
      gtk_widget_remove_tick_callback(GTK_WIDGET(w->view), w->tick);
    w->tick = 0;
  }

  void flush(Window* w) {
    timer_tick_.erase(w);
    std::string batch;
    {
      std::lock_guard lk(ev_mu_);
      auto& slot = slots_[w->label];
      batch.swap(slot.batch);
      slot.count = 0;
      slot.scheduled = false;
    }
    if (batch.empty()) return;
    std::string js = "window.__lodeDeliver&&window.__lodeDeliver([" + batch + "])";
    webkit_web_view_evaluate_javascript(w->view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  void reset_events(const std::string& label) {
    std::lock_guard lk(ev_mu_);
    auto& slot = slots_[label];
    slot.subs.clear();
    slot.batch.clear();
    slot.count = 0;
  }

  // ---- dialog --------------------------------------------------------------------------
  void ask(const std::string& title, const std::string& message, std::function<void(bool)> done) {
    if (!gdk_display_get_default() || windows_.empty()) {
      done(false);  // no display: Cancel
      return;
    }
    GtkWindow* parent = nullptr;
    for (auto& [label, w] : windows_)
      if (gtk_window_is_active(GTK_WINDOW(w->window))) parent = GTK_WINDOW(w->window);
    if (!parent) {
      auto it = windows_.find(kMainLabel);
      if (it != windows_.end()) parent = GTK_WINDOW(it->second->window);
    }
    GtkWidget* d = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_WARNING,
                                          GTK_BUTTONS_OK_CANCEL, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    open_dialog_ = d;
    g_signal_connect(d, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer p) {
                       auto* self = static_cast<Desktop*>(p);
                       if (self->open_dialog_ == w) self->open_dialog_ = nullptr;
                     }),
                     this);
    auto* cb = new std::function<void(bool)>(std::move(done));
    g_signal_connect_data(
        d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer p) {
          auto* f = static_cast<std::function<void(bool)>*>(p);
          if (*f) {
            (*f)(response == GTK_RESPONSE_OK);
            *f = nullptr;
          }
          gtk_widget_destroy(GTK_WIDGET(dlg));
        }),
        cb,
        [](gpointer p, GClosure*) {
          auto* f = static_cast<std::function<void(bool)>*>(p);
          if (*f) (*f)(false);  // destroyed without an answer
          delete f;
        },
        GConnectFlags(0));
    gtk_widget_show(d);
  }

  // ---- windows --------------------------------------------------------------------------
  Result<Window*> create_window(const std::string& label, const std::string& query, const std::string& title,
                                const WindowSpec& spec, int width, int height) {
    auto w = std::make_unique<Window>();
    w->app = this;
    w->label = label;
    w->ucm = webkit_user_content_manager_new();
    std::string shim = shim_for(token_, label, kScheme);
    const gchar* allow[] = {"lode://app/*", nullptr};
    WebKitUserScript* us = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(w->ucm, us);
    webkit_user_script_unref(us);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, "lode", nullptr);
    g_signal_connect(w->ucm, "script-message-with-reply-received::lode", G_CALLBACK(on_message), w.get());

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx_, "user-content-manager", w->ucm,
                                           nullptr));
    if (!w->view) return err(fmt::format("could not create the web view of window {}", label));
    WebKitSettings* st = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_developer_extras(st, LODESTONE_SHELL_TEST_HOOKS ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(st, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(st, FALSE);
    GdkRGBA bg{0.055, 0.059, 0.078, 1.0};  // #0e0f14 while the page loads
    webkit_web_view_set_background_color(w->view, &bg);

    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_policy), w.get());
    g_signal_connect(w->view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                       return nullptr;  // no window the shell did not create itself
                     }),
                     nullptr);
    // Desktop notifications (price alerts) are granted to the packaged interface only;
    // every other permission a page may ask for is refused.
    g_signal_connect(w->view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitPermissionRequest* req, gpointer) -> gboolean {
                       const char* uri = webkit_web_view_get_uri(v);
                       std::string_view page = uri ? uri : "";
                       bool packaged = page.rfind(std::string(kOrigin) + "/", 0) == 0;
                       if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(req) && packaged) {
                         webkit_permission_request_allow(req);
                       } else {
                         webkit_permission_request_deny(req);
                       }
                       return TRUE;
                     }),
                     nullptr);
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
    gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), width > 0 ? width : spec.width, height > 0 ? height : spec.height);
    if (spec.min_width > 0) {
      GdkGeometry g{};
      g.min_width = spec.min_width;
      g.min_height = spec.min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(GTK_WINDOW(w->window), spec.decorated ? TRUE : FALSE);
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

    {
      std::lock_guard lk(ev_mu_);
      slots_[label];
    }
    std::string url = kEntryUrl;
    if (!query.empty()) url += "?" + query;
    webkit_web_view_load_uri(w->view, url.c_str());
    gtk_widget_show_all(w->window);
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    Window* raw = w.get();
    windows_[label] = std::move(w);
    return raw;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
    auto* w = static_cast<Window*>(p);
    // A page that listens for the close request decides itself (it answers with destroy).
    bool asks;
    {
      std::lock_guard lk(w->app->ev_mu_);
      auto& subs = w->app->slots_[w->label].subs;
      asks = subs.find("lodestone://close-requested") != subs.end();
    }
    if (!asks) return FALSE;
    w->app->deliver_to(w, "lodestone://close-requested", "null");
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer p) {
    auto* w = static_cast<Window*>(p);
    Desktop* d = w->app;
    std::string label = w->label;
    d->cancel_tick(w);
    {
      std::lock_guard lk(d->ev_mu_);
      d->slots_.erase(label);
    }
    auto it = d->windows_.find(label);
    std::unique_ptr<Window> keep;
    if (it != d->windows_.end()) {
      keep = std::move(it->second);
      d->windows_.erase(it);
    }
    if (keep) g_object_unref(keep->ucm);
    // Closing the main window ends the program, as the detached windows belong to it.
    if (label == kMainLabel) gtk_main_quit();
    // `keep` (the window record) goes now; its widgets are already being destroyed.
    on_main([k = std::shared_ptr<Window>(std::move(keep))] {});
  }

  // Straight to one window, outside the frame batch (window-local notices).
  void deliver_to(Window* w, std::string_view event, std::string_view payload) {
    std::string js = "window.__lodeDeliver&&window.__lodeDeliver([[" + dump(Json(event)) + "," + std::string(payload) + "]])";
    webkit_web_view_evaluate_javascript(w->view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  static gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer p) {
    auto* w = static_cast<Window*>(p);
    if (e->type != GDK_BUTTON_PRESS || e->button != GDK_BUTTON_PRIMARY) return FALSE;
    w->press_button = e->button;
    w->press_x = static_cast<gint>(e->x_root);
    w->press_y = static_cast<gint>(e->y_root);
    w->press_time = e->time;
    // An undecorated window resizes from a thin band along its edges.
    GtkWindow* win = GTK_WINDOW(w->window);
    if (gtk_window_get_decorated(win) || gtk_window_is_maximized(win)) return FALSE;
    int width = 0, height = 0;
    gtk_window_get_size(win, &width, &height);
    constexpr double kBand = 6;
    bool l = e->x < kBand, r = e->x > width - kBand, t = e->y < kBand, b = e->y > height - kBand;
    GdkWindowEdge edge;
    if (t && l) edge = GDK_WINDOW_EDGE_NORTH_WEST;
    else if (t && r) edge = GDK_WINDOW_EDGE_NORTH_EAST;
    else if (b && l) edge = GDK_WINDOW_EDGE_SOUTH_WEST;
    else if (b && r) edge = GDK_WINDOW_EDGE_SOUTH_EAST;
    else if (t) edge = GDK_WINDOW_EDGE_NORTH;
    else if (b) edge = GDK_WINDOW_EDGE_SOUTH;
    else if (l) edge = GDK_WINDOW_EDGE_WEST;
    else if (r) edge = GDK_WINDOW_EDGE_EAST;
    else return FALSE;
    gtk_window_begin_resize_drag(win, edge, static_cast<gint>(e->button), w->press_x, w->press_y, e->time);
    return TRUE;
  }

  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer p) {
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
    log::warn("shell", "window {}: refused navigation away from the package", w->label);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* v, WebKitLoadEvent ev, gpointer p) {
    auto* w = static_cast<Window*>(p);
    if (ev == WEBKIT_LOAD_STARTED) w->app->reset_events(w->label);
    if (ev == WEBKIT_LOAD_COMMITTED) {
      const char* uri = webkit_web_view_get_uri(v);
      if (!uri || !std::string_view(uri).starts_with("lode://app/")) {
        log::warn("shell", "window {}: top frame left the package; reloading the interface", w->label);
        webkit_web_view_load_uri(v, kEntryUrl);
      }
    }
#if LODESTONE_SHELL_TEST_HOOKS
    if (ev == WEBKIT_LOAD_FINISHED && w->label == kMainLabel) w->app->run_probe(w);
    if (ev == WEBKIT_LOAD_FINISHED && w->label != kMainLabel) w->app->run_aux_probe(w);
#endif
  }

  // ---- the bridge ------------------------------------------------------------------------
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) {
    auto* w = static_cast<Window*>(p);
    auto r = std::make_shared<Reply>(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
      r->fail("invalid message");
      return TRUE;
    }
    gchar* raw = jsc_value_to_string(value);
    std::string msg(raw);
    g_free(raw);
    w->app->handle_message(w, msg, std::move(r));
    return TRUE;
  }

  void handle_message(Window* w, std::string_view msg, ReplyPtr r) {
    // Only the packaged top frame holds the token.
    const char* uri = webkit_web_view_get_uri(w->view);
    auto a = msg.find('\x1f');
    auto b = a == std::string_view::npos ? a : msg.find('\x1f', a + 1);
    auto c = b == std::string_view::npos ? b : msg.find('\x1f', b + 1);
    if (c == std::string_view::npos || msg.substr(0, a) != token_ || !uri ||
        !std::string_view(uri).starts_with("lode://app/")) {
      r->fail("the shell answers only the packaged top frame");
      return;
    }
    std::string_view kind = msg.substr(a + 1, b - a - 1);
    std::string name(msg.substr(b + 1, c - b - 1));
    std::string_view args = msg.substr(c + 1);
    if (kind == "c") {
      cmd::Request req{name, std::string(args)};
      bool handled = cmd::handle(cmd::Ctx{this}, std::move(req), [r](Result<Json> res) { answer(r, std::move(res)); });
      if (!handled) r->fail(cmd::not_found(name));
      return;
    }
    if (kind == "s" || kind == "u" || kind == "e") {
      const char* op = kind == "s" ? "listen" : kind == "u" ? "unlisten" : "emit";
      if (auto refusal = check_op(w->label, op); !refusal.empty()) {
        r->fail(refusal);
        return;
      }
      if (kind == "e") {
        Json payload = Json::parse(args, nullptr, false);
        if (payload.is_discarded()) {
          r->fail("invalid event payload");
          return;
        }
        emit(name, payload);
      } else {
        std::lock_guard lk(ev_mu_);
        auto& subs = slots_[w->label].subs;
        if (kind == "s")
          subs.insert(name);
        else
          subs.erase(name);
      }
      r->ok(nullptr);
      return;
    }
    if (kind == "o") {
#if LODESTONE_SHELL_TEST_HOOKS
      if (name == "probeEmitBurst") return probe_emit_burst(Json::parse(args, nullptr, false), std::move(r));
      if (name.starts_with("probeDialog") || name == "probeConfirm")
        return probe_dialog(name, Json::parse(args, nullptr, false), std::move(r));
#endif
      if (auto refusal = check_op(w->label, name); !refusal.empty()) {
        r->fail(refusal);
        return;
      }
      Json j = Json::parse(args, nullptr, false);
      if (!j.is_object()) j = Json::object();
      shell_op(w, name, j, std::move(r));
      return;
    }
    r->fail("invalid message");
  }

  static std::string str_arg(const Json& j, const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  static int int_arg(const Json& j, const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_number() ? it->get<int>() : 0;
  }

  void shell_op(Window* w, const std::string& op, const Json& args, ReplyPtr r) {
    GtkWindow* win = GTK_WINDOW(w->window);
    if (op == "appName") return r->ok(kProductName);
    if (op == "appVersion") return r->ok(kVersion);
    if (op == "appIdentifier") return r->ok(kIdentifier);
    if (op == "label") return r->ok(w->label);
    if (op == "title") return r->ok(gtk_window_get_title(win) ? gtk_window_get_title(win) : "");
    if (op == "isMaximized") return r->ok(static_cast<bool>(gtk_window_is_maximized(win)));
    if (op == "isMinimized") return r->ok(w->iconified);
    if (op == "isFocused") return r->ok(static_cast<bool>(gtk_window_is_active(win)));
    if (op == "innerSize") {
      int width = 0, height = 0;
      gtk_window_get_size(win, &width, &height);
      return r->ok(Json{{"width", width}, {"height", height}});
    }
    if (op == "minimize") {
      gtk_window_iconify(win);
      return r->ok(nullptr);
    }
    if (op == "maximize" || op == "unmaximize" || op == "toggleMaximize") {
      bool maxed = gtk_window_is_maximized(win);
      bool want = op == "maximize" ? true : op == "unmaximize" ? false : !maxed;
      if (want)
        gtk_window_maximize(win);
      else
        gtk_window_unmaximize(win);
      return r->ok(nullptr);
    }
    if (op == "setTitle") {
      gtk_window_set_title(win, str_arg(args, "title").c_str());
      return r->ok(nullptr);
    }
    if (op == "startDragging") {
      if (w->press_time != 0)
        gtk_window_begin_move_drag(win, static_cast<gint>(w->press_button), w->press_x, w->press_y, w->press_time);
      return r->ok(nullptr);
    }
    if (op == "close" || op == "destroy") {
      r->ok(nullptr);
      std::string label = w->label;
      bool destroy = op == "destroy";
      // After the answer has left: closing tears the web view down.
      on_main([this, label, destroy] {
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer p) -> gboolean {
          auto* job = static_cast<std::pair<Desktop*, std::pair<std::string, bool>>*>(p);
          auto it = job->first->windows_.find(job->second.first);
          if (it != job->first->windows_.end()) {
            if (job->second.second)
              gtk_widget_destroy(it->second->window);
            else
              gtk_window_close(GTK_WINDOW(it->second->window));
          }
          delete job;
          return G_SOURCE_REMOVE;
        }, new std::pair<Desktop*, std::pair<std::string, bool>>(this, {label, destroy}), nullptr);
      });
      return;
    }
    if (op == "listWindows") {
      Json out = Json::array();
      for (auto& [label, _] : windows_) out.push_back(label);
      return r->ok(out);
    }
    if (op == "focusWindow") {
      auto it = windows_.find(str_arg(args, "label"));
      if (it == windows_.end()) return r->fail(fmt::format("window {} not found", str_arg(args, "label")));
      gtk_window_present(GTK_WINDOW(it->second->window));
      return r->ok(nullptr);
    }
    if (op == "createWindow") {
      std::string label = str_arg(args, "label");
      if (!creatable_label(label)) return r->fail(fmt::format("window label {} is not allowed", label));
      if (auto it = windows_.find(label); it != windows_.end()) {
        gtk_window_present(GTK_WINDOW(it->second->window));
        return r->ok(Json{{"created", false}});
      }
      std::string query = str_arg(args, "query");
      if (query.find_first_of("#\r\n") != std::string::npos) return r->fail("invalid window query");
      const WindowSpec& spec = label == kEditorLabel ? kEditorWindow : kChartWindow;
      std::string title = str_arg(args, "title");
      auto made = create_window(label, query, title.empty() ? kProductName : title, spec, int_arg(args, "width"),
                                int_arg(args, "height"));
      if (!made) return r->fail(made.message());
      return r->ok(Json{{"created", true}});
    }
    if (op == "exit") {
      r->ok(nullptr);
      exit(int_arg(args, "code"));
      return;
    }
    if (op == "restart") {
      r->ok(nullptr);
      restart();
      return;
    }
    if (op == "updaterCheck") {
      auto s = update_settings();
      rt::spawn([](Desktop* d, update::Settings s, ReplyPtr r) -> rt::awaitable<void> {
        auto res = co_await update::check(s);
        if (!res) co_return answer(r, res.error());
        if (!*res) co_return answer(r, Json(nullptr));
        {
          std::lock_guard lk(d->update_mu_);
          d->pending_release_ = **res;
        }
        const auto& rel = **res;
        answer(r, Json{{"version", rel.version}, {"currentVersion", s.current_version}, {"notes", rel.notes}, {"date", rel.date}});
      }(this, std::move(s), std::move(r)));
      return;
    }
    if (op == "updaterDownloadAndInstall") {
      std::optional<update::Release> rel;
      {
        std::lock_guard lk(update_mu_);
        rel = pending_release_;
      }
      if (!rel) return r->fail("no update to install: check first");
      rt::spawn([](Desktop* d, update::Settings s, update::Release rel, ReplyPtr r) -> rt::awaitable<void> {
        // A named callable: g++ 12 mishandles temporaries inside a co_await expression.
        std::function<void(std::uint64_t, std::uint64_t)> progress = [d](std::uint64_t got, std::uint64_t total) {
          d->emit("lodestone://update-progress", Json{{"received", got}, {"total", total}});
        };
        auto st = co_await update::download_and_install(s, rel, std::move(progress));
        if (!st) co_return answer(r, st.error());
        answer(r, Json(nullptr));
      }(this, update_settings(), std::move(*rel), std::move(r)));
      return;
    }
    r->fail(fmt::format("unknown shell operation {}", op));
  }

  update::Settings update_settings() const {
    update::Settings s;
    s.endpoint = LODESTONE_UPDATE_ENDPOINT;
    s.public_key = LODESTONE_UPDATE_PUBKEY;
    s.current_version = kVersion;
    s.roots = net::Roots::System;
    std::error_code ec;
    s.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    return s;
  }

  // ---- the scheme --------------------------------------------------------------------------
  static void on_scheme(WebKitURISchemeRequest* req, gpointer p) {
    auto* d = static_cast<Desktop*>(p);
    std::string_view host;
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    std::string_view u = uri ? uri : "";
    if (u.starts_with("lode://")) host = u.substr(7, u.find('/', 7) == std::string_view::npos ? std::string_view::npos : u.find('/', 7) - 7);
    const char* path = webkit_uri_scheme_request_get_path(req);
    const AssetEntry* e = host == "app" && path ? find_asset(d->assets_.entries, path) : nullptr;
    std::optional<std::string> body;
    if (e) body = decompress(d->assets_, *e);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(h, "Cache-Control", "no-cache");
    WebKitURISchemeResponse* resp;
    if (!body) {
      static constexpr char kNotFound[] = "not found";
      GInputStream* s = g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1, nullptr);
      resp = webkit_uri_scheme_response_new(s, sizeof kNotFound - 1);
      webkit_uri_scheme_response_set_status(resp, 404, "Not Found");
      webkit_uri_scheme_response_set_content_type(resp, "text/plain; charset=utf-8");
      soup_message_headers_append(h, "Content-Type", "text/plain; charset=utf-8");
      g_object_unref(s);
    } else {
      auto* owned = new std::string(std::move(*body));
      GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                 [](gpointer q) { delete static_cast<std::string*>(q); }, owned);
      GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
      resp = webkit_uri_scheme_response_new(s, static_cast<gint64>(g_bytes_get_size(bytes)));
      webkit_uri_scheme_response_set_status(resp, 200, "OK");
      std::string ct = content_type(e->path);
      webkit_uri_scheme_response_set_content_type(resp, ct.c_str());
      soup_message_headers_append(h, "Content-Type", ct.c_str());
      soup_message_headers_append(h, "ETag", fmt::format("\"{}\"", e->etag).c_str());
      g_object_unref(s);
      g_bytes_unref(bytes);
    }
    webkit_uri_scheme_response_set_http_headers(resp, h);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
  }

#if LODESTONE_SHELL_TEST_HOOKS
  // Test builds: LODESTONE_SHELL_PROBE names a script run in the main window once it has
  // loaded; its answer is appended as one JSON line to LODESTONE_SHELL_PROBE_OUT, and an
  // answer with "restart": true restarts the program.
  void run_probe(Window* w) {
    const char* script = std::getenv("LODESTONE_SHELL_PROBE");
    if (!script || probe_started_) return;
    probe_started_ = true;
    std::ifstream in(script);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string body = ss.str();
    webkit_web_view_call_async_javascript_function(
        w->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, "probe.js", nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer p) {
          auto* d = static_cast<Desktop*>(p);
          GError* e = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &e);
          std::string line;
          bool again = false;
          if (!v) {
            line = dump(Json{{"error", e ? e->message : "probe failed"}});
            if (e) g_error_free(e);
          } else {
            gchar* j = jsc_value_to_json(v, 0);
            line = j ? j : "null";
            g_free(j);
            g_object_unref(v);
            Json parsed = Json::parse(line, nullptr, false);
            again = parsed.is_object() && parsed.value("restart", false);
          }
          if (const char* out = std::getenv("LODESTONE_SHELL_PROBE_OUT")) {
            std::ofstream f(out, std::ios::app);
            f << line << "\n";
          }
          if (again) d->restart();
        },
        this);
  }
  bool probe_started_ = false;

  // Test builds: LODESTONE_SHELL_PROBE_AUX names a script run in every other window.
  void run_aux_probe(Window* w) {
    const char* script = std::getenv("LODESTONE_SHELL_PROBE_AUX");
    if (!script) return;
    std::ifstream in(script);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string body = ss.str();
    webkit_web_view_call_async_javascript_function(w->view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                   nullptr, "aux.js", nullptr, nullptr, nullptr);
  }

  // Test builds: asks the backend's OK/Cancel question from a runtime task (probeConfirm),
  // describes the open dialog (probeDialog) and answers it (probeDialogRespond).
  void probe_dialog(const std::string& op, const Json& a, ReplyPtr r) {
    if (op == "probeConfirm") {
      std::string title = a.is_object() ? a.value("title", std::string()) : std::string();
      std::string message = a.is_object() ? a.value("message", std::string()) : std::string();
      rt::spawn([](Desktop* d, std::string t, std::string m, ReplyPtr r) -> rt::awaitable<void> {
        bool yes = co_await d->confirm(std::move(t), std::move(m));
        answer(r, Json(yes));
      }(this, std::move(title), std::move(message), std::move(r)));
      return;
    }
    GtkWidget* d = open_dialog_;
    if (op == "probeDialog") {
      if (!d) return r->ok(Json{{"open", false}});
      GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(d));
      auto main_it = windows_.find(kMainLabel);
      return r->ok(Json{{"open", true},
                        {"title", gtk_window_get_title(GTK_WINDOW(d)) ? gtk_window_get_title(GTK_WINDOW(d)) : ""},
                        {"modal", static_cast<bool>(gtk_window_get_modal(GTK_WINDOW(d)))},
                        {"transientForMain", main_it != windows_.end() && parent == GTK_WINDOW(main_it->second->window)}});
    }
    if (op == "probeDialogRespond") {
      if (!d) return r->fail("no dialog");
      std::string how = a.is_object() ? a.value("answer", std::string()) : std::string();
      if (how == "dismiss")
        gtk_widget_destroy(d);
      else
        gtk_dialog_response(GTK_DIALOG(d), how == "ok" ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
      return r->ok(nullptr);
    }
    r->fail("unknown probe");
  }

  double main_cpu_ms() const {
    clockid_t cid;
    timespec ts{};
    if (pthread_getcpuclockid(main_thread_, &cid) != 0 || clock_gettime(cid, &ts) != 0) return -1;
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
  }

  // Test builds: emits `rate` events a second for `seconds` from a thread of its own, each
  // {t: wall-clock ms at emit, seq, pad} of about `bytes` bytes, and answers with the main
  // thread's CPU time over the burst.
  void probe_emit_burst(const Json& a, ReplyPtr r) {
    int rate = a.is_object() ? a.value("rate", 2000) : 2000;
    double seconds = a.is_object() ? a.value("seconds", 5.0) : 5.0;
    int bytes = a.is_object() ? a.value("bytes", 300) : 300;
    std::string event = a.is_object() ? a.value("event", std::string("bench:tick")) : "bench:tick";
    std::thread([this, rate, seconds, bytes, event, r]() mutable {
      using clock = std::chrono::steady_clock;
      const double cpu0 = main_cpu_ms();
      const auto t0 = clock::now();
      const long n = static_cast<long>(rate * seconds);
      std::string pad(static_cast<std::size_t>(std::max(0, bytes - 60)), 'x');
      for (long i = 0; i < n; ++i) {
        std::this_thread::sleep_until(t0 + std::chrono::nanoseconds(static_cast<long long>(i * 1e9 / rate)));
        double now = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
        emit(event, Json{{"t", now}, {"seq", i}, {"pad", pad}});
      }
      // Let the last frame go out before reading the main thread's time.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const double wall = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
      const double cpu = main_cpu_ms() - cpu0;
      answer(r, Json{{"emitted", n}, {"wallMs", wall}, {"mainCpuMs", cpu}, {"mainCpuShare", cpu / wall}});
    }).detach();
  }
#endif

 public:
  int argc_;
  char** argv_;

 private:
  std::string token_;
  WebKitWebContext* ctx_ = nullptr;
  PackagedAssets assets_;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  GtkWidget* open_dialog_ = nullptr;
  std::set<Window*> timer_tick_;
  std::mutex ev_mu_;
  std::map<std::string, EventSlot, std::less<>> slots_;
  std::mutex update_mu_;
  std::optional<update::Release> pending_release_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_{false};
  pthread_t main_thread_ = pthread_self();

  friend int lode::desktop::run_desktop(int, char**);
};

std::vector<std::string> g_original_env;
std::vector<std::string> g_original_args;

int Desktop::run() {
  assets_ = packaged_assets();

  // Persistent local storage and caches, private to the user.
  auto data = folders::app_data() / "webview";
  auto cache = folders::app_cache() / "webview";
  (void)folders::ensure(data);
  (void)folders::ensure(cache);
  WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                  "base-cache-directory", cache.c_str(), nullptr);
  ctx_ = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);
  bool sandbox = true;
#if LODESTONE_SHELL_TEST_HOOKS
  // Test builds only: a container whose root cannot make user namespaces.
  if (const char* v = std::getenv("LODESTONE_SHELL_NO_SANDBOX"); v && std::string_view(v) == "1") sandbox = false;
  // Test builds only: market-data services pointed at local fakes.
  if (const char* v = std::getenv("LODESTONE_TEST_DATABENTO_URL")) databento::set_hist_base_for_tests(v);
  if (const char* v = std::getenv("LODESTONE_TEST_POLYGON_URL")) polygon::set_host_for_tests(v);
  if (const char* v = std::getenv("LODESTONE_TEST_DATABENTO_LIVE")) {
    std::string hp = v;
    if (auto colon = hp.rfind(':'); colon != std::string::npos)
      databento::set_live_endpoint_for_tests(hp.substr(0, colon), static_cast<std::uint16_t>(std::stoi(hp.substr(colon + 1))));
  }
#endif
  webkit_web_context_set_sandbox_enabled(ctx_, sandbox ? TRUE : FALSE);
  webkit_web_context_set_cache_model(ctx_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(ctx_, kScheme, on_scheme, this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx_);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
  // The packaged origin may show desktop notifications without asking each launch.
  g_signal_connect(ctx_, "initialize-notification-permissions", G_CALLBACK(+[](WebKitWebContext* c, gpointer) {
                     WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(kEntryUrl);
                     GList* allowed = g_list_append(nullptr, origin);
                     webkit_web_context_initialize_notification_permissions(c, allowed, nullptr);
                     g_list_free(allowed);
                     webkit_security_origin_unref(origin);
                   }),
                   nullptr);

  // The windows first, then the start-up hook: its records already reach them.
  auto main_win = create_window(kMainLabel, "", kProductName, kMainWindow, 0, 0);
  if (!main_win) {
    std::fprintf(stderr, "Failed to setup app: %s\n", main_win.message().c_str());
    return 1;
  }

  log::Options lo;
  lo.dir = folders::app_logs();
  lo.window = [this](const std::string& line, int level) {
    // Sent from a runtime task, never from the writer's own thread and lock.
    if (!rt::running()) return;
    boost::asio::post(rt::io(), [this, line, level] { emit("log://log", Json{{"message", line}, {"level", level}}); });
  };
  if (auto st = app::startup_hook(std::move(lo)); !st) {
    std::fprintf(stderr, "%s\n", app::setup_failure_text(st.message()).c_str());
    return 1;
  }

  // SIGINT, SIGTERM and SIGHUP take the normal exit path.
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    g_unix_signal_add(sig, +[](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_CONTINUE;
    }, nullptr);

  gtk_main();

  app::exit_hook();
  app::finish();
  // Windows and the web context go with the process; destroying them here would only
  // wait on the web processes.
  return exit_code_.load();
}

}  // namespace

int run_desktop(int argc, char** argv) {
  // Kept before .env is loaded: a restart starts again with the environment we were given.
  for (char** e = environ; e && *e; ++e) g_original_env.emplace_back(*e);
  for (int i = 0; i < argc; ++i) g_original_args.emplace_back(argv[i]);
  ::signal(SIGPIPE, SIG_IGN);

  app::early_init();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Failed to setup app: cannot open the display\n");
    return 1;
  }
  auto* desktop = new Desktop(argc, argv);  // lives until the process ends
  set_shell(desktop);
  int code = desktop->run();
  if (desktop->restart_.load()) {
    std::vector<char*> envp, args;
    for (auto& s : g_original_env) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : g_original_args) args.push_back(s.data());
    args.push_back(nullptr);
    std::fflush(nullptr);
    ::execve("/proc/self/exe", args.data(), envp.data());
    std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
    return 1;
  }
  return code;
}

}  // namespace lode::desktop
