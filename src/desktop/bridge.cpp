/*
 * Takes the page's script messages, checks them and turns each into a command, an event operation
 * or a window operation, with the outcome sent back through the message's reply. attach ties a
 * window to on_message, which wraps the reply and passes the text to handle. There the token and
 * page address are checked first, then the kind letter picks the branch. Event and page operations
 * also pass check_op for the window's label.
 */
#include "desktop/bridge.hpp"

#include "desktop/desktop.hpp"
#include "desktop/main_thread.hpp"

namespace lode::desktop {

namespace {

// Signal data for one window. Both pointers are borrowed, so the bridge and the window must
// outlive the connection.
struct Attached {
  Bridge* bridge;
  Window* window;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) {
  auto* a = static_cast<Attached*>(p);
  // The command's task may let the answer go last, on a runtime thread.
  ReplyPtr r = main_thread_owned(new Reply(reply, jsc_value_get_context(value)));
  if (!jsc_value_is_string(value)) {
    r->fail("invalid message");
    // TRUE tells WebKit the reply is taken care of, on failure too.
    return TRUE;
  }
  gchar* raw = jsc_value_to_string(value);
  std::string msg(raw);
  g_free(raw);
  a->bridge->handle(*a->window, msg, std::move(r));
  return TRUE;
}

}  // namespace

void Bridge::attach(Window& w) {
  webkit_user_content_manager_register_script_message_handler_with_reply(w.ucm, "lode", nullptr);
  g_signal_connect_data(
      w.ucm, "script-message-with-reply-received::lode", G_CALLBACK(on_message), new Attached{this, &w},
      [](gpointer p, GClosure*) { delete static_cast<Attached*>(p); }, GConnectFlags(0));
}

void Bridge::handle(Window& w, std::string_view msg, ReplyPtr r) {
  // Only the packaged top frame holds the token.
  const char* uri = webkit_web_view_get_uri(w.view);
  // With "T\x1fs\x1fprice\x1fnull" the separators fall at 1, 3 and 9, giving kind "s", name
  // "price" and args "null". Later separators stay in args. A missing one carries npos through to
  // the check below.
  auto a = msg.find('\x1f');
  auto b = a == std::string_view::npos ? a : msg.find('\x1f', a + 1);
  auto c = b == std::string_view::npos ? b : msg.find('\x1f', b + 1);
  if (c == std::string_view::npos || msg.substr(0, a) != desktop_.token || !uri ||
      !std::string_view(uri).starts_with("lode://app/")) {
    r->fail("the shell answers only the packaged top frame");
    return;
  }
  std::string_view kind = msg.substr(a + 1, b - a - 1);
  std::string name(msg.substr(b + 1, c - b - 1));
  std::string_view args = msg.substr(c + 1);
  if (kind == "c") {
    // The name is copied, since not_found may still need it.
    cmd::Request req{name, std::string(args)};
    bool handled =
        cmd::handle(cmd::Ctx{&desktop_.shell}, std::move(req), [r](Result<Json> res) { answer(r, std::move(res)); });
    if (!handled) r->fail(cmd::not_found(name));
    return;
  }
  if (kind == "s" || kind == "u" || kind == "e") {
    const char* op = kind == "s" ? "listen" : kind == "u" ? "unlisten" : "emit";
    if (auto refusal = check_op(w.label, op); !refusal.empty()) {
      r->fail(refusal);
      return;
    }
    if (kind == "e") {
      // With exceptions off, bad JSON gives a discarded value instead of throwing through the GTK
      // callback.
      Json payload = Json::parse(args, nullptr, false);
      if (payload.is_discarded()) {
        r->fail("invalid event payload");
        return;
      }
      desktop_.shell.emit(name, payload);
    } else if (kind == "s") {
      desktop_.events.listen(w.label, name);
    } else {
      desktop_.events.unlisten(w.label, name);
    }
    r->ok(nullptr);
    return;
  }
  if (kind == "o") {
    if (desktop_.hooks.operation(desktop_, w, name, args, r)) return;
    if (auto refusal = check_op(w.label, name); !refusal.empty()) {
      r->fail(refusal);
      return;
    }
    Json j = Json::parse(args, nullptr, false);
    // Arguments that don't parse or aren't an object, such as [1], become {}.
    if (!j.is_object()) j = Json::object();
    desktop_.operations.run(w, name, j, std::move(r));
    return;
  }
  r->fail("invalid message");
}

}  // namespace lode::desktop
