#pragma once
// A fake of the Polygon aggregates service on 127.0.0.1.
//
//   fakes::PolygonFake fake;                       // three one-minute bars for any ticker
//   lode::net::endpoints().set("polygon", fake.url());
//   fake.status(429);                              // every request answered 429
#include <mutex>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"

namespace fakes {

class PolygonFake {
 public:
  PolygonFake();
  std::string url() const { return http_.url(); }
  HttpServer& http() { return http_; }

  // The body every aggregates request is answered with (default: three bars).
  void body(Json j);
  // Every request answered with this status and an error body instead.
  void status(int s);
  // Every request answered after this delay.
  void delay(Millis d);

  std::vector<Req> requests() const { return http_.requests(); }

  // Three bars at 2024-03-06 14:00, 14:01, 14:02 UTC with closes 100.5, 101, 101.5.
  static Json three_bars();

 private:
  Resp answer(const Req& r);

  mutable std::mutex mu_;
  Json body_;
  int status_ = 200;
  Millis delay_{0};
  HttpServer http_;  // last: stopped first, while the state above still exists
};

}  // namespace fakes
