#pragma once
// The answer to one bridge message. The page awaits a promise; the shell answers it with
// one string: "1" + JSON of the value, or "0" + the error text.
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "app/commands.hpp"

namespace lode::desktop {

// Keeps the reply object and its script context alive until used.
class Reply {
 public:
  Reply(WebKitScriptMessageReply* r, JSCContext* c);
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // Main thread only.
  void send(const std::string& text);
  void ok(const Json& j) { send("1" + cmd::render(j)); }
  void fail(const std::string& message) { send("0" + message); }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};
// Made with main_thread_owned: a runtime task may hold the last reference, and the WebKit
// objects must still be let go on the main thread.
using ReplyPtr = std::shared_ptr<Reply>;

// Responds from any thread: the answer is carried to the main thread first.
void answer(ReplyPtr r, Result<Json> res);

}  // namespace lode::desktop
