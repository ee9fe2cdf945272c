#pragma once
// A fake chat-completions server route, mounted on any fakes::HttpServer:
//
//   fakes::HttpServer http;
//   fakes::ChatFake chat(http);                      // POST /v1/chat/completions
//   chat.push(fakes::ChatFake::reply("[...]"));       // the next request's answer
//   chat.push(fakes::ChatFake::reply("", 500));
//   ... chat.requests()[0].json()["messages"] ...
//
// Canned answers are used once each, in order; when none is left the default answers:
// by default an aligned verdict array for the numbered headlines of the user message,
// every headline relevant with the theme "macro". Every request is recorded with its
// body and headers; `keyed()` counts those carrying an Authorization header.
//
// The route shares the recorded state with this object, so the server may still be
// answering a request after the ChatFake is gone (it is usually declared after the server
// it is mounted on, and so destroyed first).
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"

namespace fakes {

class ChatFake {
 public:
  explicit ChatFake(HttpServer& server, std::string path = "/v1/chat/completions");

  // A chat-completions body whose first choice's content is `content`.
  static Resp reply(const std::string& content, int status = 200);
  // The same body in timed chunks, or announced longer than sent and cut mid-body, or
  // whole after a pause.
  static Resp reply_chunked(const std::string& content, Millis gap, std::size_t pieces = 4);
  static Resp reply_cut(const std::string& content);
  static Resp reply_slow(const std::string& content, Millis delay);
  // The default answer: one verdict per "N. title" line of the user message.
  static Resp aligned_verdicts(const Req& r);
  // A default that numbers the chat requests: "\n fake reply N \n", N from 1.
  void number_replies();
  // GET `path` (the models route beside the chat route) answers {"data":[{"id":...}]}.
  void serve_models(HttpServer& server, std::vector<std::string> ids, std::string path = "/v1/models");

  void push(Resp r);
  void set_default(std::function<Resp(const Req&)> fn);

  std::vector<Req> requests() const;
  std::size_t count() const;
  std::size_t keyed() const;

 private:
  struct State {
    mutable std::mutex mu;
    std::deque<Resp> canned;
    std::function<Resp(const Req&)> fallback;
    std::vector<Req> seen;
    Resp answer(const Req& r);
  };
  std::shared_ptr<State> st_ = std::make_shared<State>();
};

}  // namespace fakes
