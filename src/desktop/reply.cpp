#include "desktop/reply.hpp"

#include "desktop/main_thread.hpp"

namespace lode::desktop {

namespace {
// The context answers are made in. Not the message's own: WebKit may let that one go before
// a slow answer comes back, and a value made in it then crashes the program (seen with
// answers that waited on the network or the keyring). This one lives as long as the
// process. Main thread only.
JSCContext* answer_context() {
  static JSCContext* c = jsc_context_new();
  return c;
}
}  // namespace

Reply::Reply(WebKitScriptMessageReply* r) : reply_(webkit_script_message_reply_ref(r)) {}

Reply::~Reply() { webkit_script_message_reply_unref(reply_); }

void Reply::send(const std::string& text) {
  JSCValue* v = jsc_value_new_string(answer_context(), text.c_str());
  webkit_script_message_reply_return_value(reply_, v);
  g_object_unref(v);
}

void answer(ReplyPtr r, Result<Json> res) {
  std::string text = res.ok() ? "1" + cmd::render(res.value()) : "0" + res.message();
  on_main([r = std::move(r), text = std::move(text)] { r->send(text); });
}

}  // namespace lode::desktop
