/*
 * Holds one reference each to a WebKit reply and its script context, and sends finished answers
 * through them as a single string.
 */
#include "desktop/reply.hpp"

#include "desktop/main_thread.hpp"

namespace lode::desktop {

Reply::Reply(WebKitScriptMessageReply* r, JSCContext* c)
    : reply_(webkit_script_message_reply_ref(r)), ctx_(JSC_CONTEXT(g_object_ref(c))) {}

Reply::~Reply() {
  webkit_script_message_reply_unref(reply_);
  g_object_unref(ctx_);
}

void Reply::send(const std::string& text) {
  JSCValue* v = jsc_value_new_string(ctx_, text.c_str());
  webkit_script_message_reply_return_value(reply_, v);
  g_object_unref(v);
}

void answer(ReplyPtr r, Result<Json> res) {
  // Rendered on the calling thread, so the main thread is left only the sending.
  std::string text = res.ok() ? "1" + cmd::render(res.value()) : "0" + res.message();
  on_main([r = std::move(r), text = std::move(text)] { r->send(text); });
}

}  // namespace lode::desktop
