#pragma once
// Every AI service on one fake server on 127.0.0.1:
//   POST /v1/chat/completions  answers "\n fake reply N \n" (N counts chat requests from 1)
//   GET  /v1/models            lists fake-model
//   GET  /api/tags, POST /api/pull            Ollama
//   POST /chat                 the agent service: {"reply":"agent reply"}
// (chat, pull, agent, forecast and backtest answer after the thinking time, 0 by default)
//   GET  /health, POST /forecast              the forecast service (installed)
//   POST /backtest             the backtest service: metrics of the candles it got
//   GET  /api/models           the model hub: search=... from the search fixture, the
//                              catalogue (filter=...) from the catalogue fixture
// Counts: chat requests, those carrying a key, hub catalogue requests.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "fakes/chat_fake.hpp"
#include "fakes/http_server.hpp"

namespace fakes {

class AiFake {
  // Above the server: its routes use these, and it is stopped (destroyed) first.
  std::atomic<std::size_t> catalogue_{0};
  std::atomic<long long> think_ms_{0};
  std::mutex mu_;
  std::optional<Resp> broken_;

 public:
  AiFake();

  std::string url() const { return http.url(); }
  // "fake_ai: chat=N auth=N hub=N"
  std::string summary() const;
  std::size_t hub_catalogue_requests() const { return catalogue_.load(); }
  // Model, agent, pull, forecast and backtest answers come whole after this pause, with
  // nothing sent before: a model on a slow machine, a long backtest.
  void think(Millis d) { think_ms_ = d.count(); }
  Millis thinking() const { return Millis(think_ms_.load()); }
  // The hub's catalogue answers with this status and body instead of the fixture.
  void break_hub(int status, std::string body);
  void mend_hub();

  static std::string fixture(const std::string& name);

  HttpServer http;  // after the state its routes use: stopped first
  ChatFake chat{http};
};

}  // namespace fakes
