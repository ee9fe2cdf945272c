/*
 * Answers aggregates requests over HTTP with a stored JSON body, or with an error once a status
 * other than 200 is set. The setters and the request handler share one mutex, so a test can change
 * body, status or delay while requests arrive.
 */
#include "fakes/polygon_fake.hpp"

namespace fakes {

Json PolygonFake::three_bars() {
  // Each bar is built around its close. For i = 2, c is 101.5, o 101.25, h 102, l 101, and t is
  // (1709733600 + 120) * 1000 = 1709733720000 milliseconds.
  Json results = Json::array();
  for (int i = 0; i < 3; ++i) {
    const double c = 100.5 + 0.5 * i;
    results.push_back({{"v", 1000 + i},
                       {"vw", c},
                       {"o", c - 0.25},
                       {"c", c},
                       {"h", c + 0.5},
                       {"l", c - 0.5},
                       {"t", (1'709'733'600LL + 60LL * i) * 1000},
                       {"n", 12}});
  }
  return {{"ticker", "AAPL"},   {"queryCount", 3}, {"resultsCount", 3},    {"adjusted", true},
          {"results", results}, {"status", "OK"},  {"request_id", "fake"}, {"count", 3}};
}

PolygonFake::PolygonFake() : body_(three_bars()) {
  http_.fallback([this](const Req& r) { return answer(r); });
}

void PolygonFake::body(Json j) {
  std::lock_guard lk(mu_);
  body_ = std::move(j);
}

void PolygonFake::status(int s) {
  std::lock_guard lk(mu_);
  status_ = s;
}

void PolygonFake::delay(Millis d) {
  std::lock_guard lk(mu_);
  delay_ = d;
}

Resp PolygonFake::answer(const Req& r) {
  std::lock_guard lk(mu_);
  Resp out;
  // The checks run in order: a wrong path gets 404 and a missing Bearer prefix 401, even while
  // another status is set.
  if (r.path.rfind("/v2/aggs/ticker/", 0) != 0) {
    out = Resp::json({{"status", "NOT_FOUND"}, {"message", "no such route"}}, 404);
  } else if (r.header("Authorization").rfind("Bearer ", 0) != 0) {
    out = Resp::json({{"status", "ERROR"}, {"error", "API Key was not provided"}}, 401);
  } else if (status_ != 200) {
    out = Resp::json({{"status", "ERROR"}, {"error", "refused by the fake"}}, status_);
  } else {
    out = Resp::json(body_);
  }
  return out.after(delay_);
}

}  // namespace fakes
