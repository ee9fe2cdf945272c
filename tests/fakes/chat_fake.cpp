/*
 * Plays a chat-completions endpoint for tests. Each request is recorded first, then answered from
 * a queue of prepared responses or, once that is empty, by a replaceable default function. Queue,
 * default and record sit in one shared, mutex-guarded state that the route holds too. The static
 * builders shape well-formed, slow, chunked or cut responses to put in the queue.
 */
#include "fakes/chat_fake.hpp"

#include <algorithm>
#include <sstream>

namespace fakes {

ChatFake::ChatFake(HttpServer& server, std::string path) {
  // Set before the route is mounted, so no request can find the default empty; that is also why no
  // lock is needed here.
  st_->fallback = &ChatFake::aligned_verdicts;
  server.on("POST", std::move(path), [st = st_](const Req& r) { return st->answer(r); });
}

Resp ChatFake::reply(const std::string& content, int status) {
  Json body = {{"id", "chatcmpl-fake"},
               {"object", "chat.completion"},
               {"choices", Json::array({Json{{"index", 0},
                                             {"message", {{"role", "assistant"}, {"content", content}}},
                                             {"finish_reason", "stop"}}})}};
  return Resp::json(body, status);
}

Resp ChatFake::reply_chunked(const std::string& content, Millis gap, std::size_t pieces) {
  const std::string body = reply(content).body;
  std::vector<std::string> parts;
  const std::size_t n = std::max<std::size_t>(1, pieces);
  // Rounded up so that no tail is lost: 10 bytes in 4 pieces gives a step of 3 and parts of 3, 3,
  // 3 and 1. A short body may give fewer parts than asked for.
  const std::size_t step = (body.size() + n - 1) / n;
  for (std::size_t at = 0; at < body.size(); at += step) parts.push_back(body.substr(at, step));
  Resp r = Resp::stream(std::move(parts), gap);
  r.header("Content-Type", "application/json");
  return r;
}

Resp ChatFake::reply_cut(const std::string& content) {
  const std::string body = reply(content).body;
  Resp r = Resp::stream({body.substr(0, body.size() / 2)}, Millis(0), false);
  // Announces the full length while only half is sent, so the client can tell that the body is
  // incomplete.
  r.announce = body.size();
  r.header("Content-Type", "application/json");
  return r;
}

Resp ChatFake::reply_slow(const std::string& content, Millis delay) { return reply(content).after(delay); }

void ChatFake::number_replies() {
  std::weak_ptr<State> weak = st_;  // the state owns its default: no cycle
  set_default([weak](const Req&) {
    std::size_t n = 0;
    if (auto st = weak.lock()) {
      std::lock_guard lk(st->mu);
      // The current request is already recorded, so the first gets 1. Requests answered from the
      // queue count as well.
      n = st->seen.size();
    }
    return reply("\n fake reply " + std::to_string(n) + " \n");
  });
}

void ChatFake::serve_models(HttpServer& server, std::vector<std::string> ids, std::string path) {
  server.on("GET", std::move(path), [ids = std::move(ids)](const Req&) {
    Json data = Json::array();
    for (const auto& id : ids) data.push_back(Json{{"id", id}, {"object", "model"}});
    return Resp::json(Json{{"object", "list"}, {"data", data}});
  });
}

Resp ChatFake::aligned_verdicts(const Req& r) {
  std::string user;
  try {
    const Json body = r.json();
    for (const auto& m : body.at("messages"))
      if (m.at("role") == "user") user = m.at("content").get<std::string>();
  } catch (const std::exception&) {
    return Resp::json({{"error", "bad request"}}, 400);
  }
  // Lines are newlines plus one, so "1. a\n2. b" gives two verdicts, with i 0 and 1; an empty
  // message gives an empty array.
  std::size_t lines = user.empty() ? 0 : 1;
  for (char c : user) lines += c == '\n';
  Json verdicts = Json::array();
  for (std::size_t i = 0; i < lines; ++i)
    verdicts.push_back({{"i", i},
                        {"relevant", true},
                        {"tickers", Json::array()},
                        {"themes", Json::array({"macro"})},
                        {"reason", "fake verdict"}});
  return reply(verdicts.dump());
}

void ChatFake::push(Resp r) {
  std::lock_guard lk(st_->mu);
  st_->canned.push_back(std::move(r));
}

void ChatFake::set_default(std::function<Resp(const Req&)> fn) {
  std::lock_guard lk(st_->mu);
  st_->fallback = std::move(fn);
}

Resp ChatFake::State::answer(const Req& r) {
  std::function<Resp(const Req&)> fn;
  {
    std::lock_guard lk(mu);
    seen.push_back(r);
    if (!canned.empty()) {
      Resp out = std::move(canned.front());
      canned.pop_front();
      return out;
    }
    // The default is copied and run outside the lock, because the numbering default locks the same
    // mutex, which is not recursive.
    fn = fallback;
  }
  return fn(r);
}

std::vector<Req> ChatFake::requests() const {
  std::lock_guard lk(st_->mu);
  return st_->seen;
}

std::size_t ChatFake::count() const {
  std::lock_guard lk(st_->mu);
  return st_->seen.size();
}

std::size_t ChatFake::keyed() const {
  std::lock_guard lk(st_->mu);
  std::size_t n = 0;
  for (const auto& r : st_->seen) n += r.has_header("Authorization");
  return n;
}

}  // namespace fakes
