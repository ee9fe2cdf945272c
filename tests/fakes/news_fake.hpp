#pragma once
// A fake of the news feeds on 127.0.0.1: the news search and every publisher's feed.
//
//   fakes::NewsFake fake;
//   lode::net::endpoints().set("news", fake.url());   // the whole feed list points here
//
// Routes:
//   /rss/search?q=...        an RSS answer of two items echoing the query
//   /feeds/HOST/PATH         the corpus file named by PATH's last segment when there is
//                            one (tests/fixtures/feeds: "*.404.html" answered 404,
//                            "*.gz" as a raw gzip body), else the corpus's default.xml
//   /feeds/gzip-encoded/NAME the corpus file NAME gzip-compressed, sent with
//                            Content-Encoding: gzip
//   /feeds/slow/...          the default feed after `slow_delay` (a hanging feed)
//   /feeds/huge/...          a well-formed RSS body just over 8 MiB
//   /feeds/laughs/...        a "billion laughs" document
//   /feeds/xxe/...           a document whose external entity and DTD point back here
//                            (at /evil/...): those must never be requested
#include <string>
#include <vector>

#include "fakes/http_server.hpp"

namespace fakes {

class NewsFake {
 public:
  NewsFake();
  std::string url() const { return http_.url(); }
  HttpServer& http() { return http_; }
  std::vector<Req> requests() const { return http_.requests(); }

  // How long /feeds/slow/ waits before answering (default 5 s).
  void slow_delay(Millis d);

  static std::string corpus_dir();
  // A corpus file's bytes ("" when missing).
  static std::string corpus(const std::string& name);

 private:
  Resp answer(const Req& r);

  mutable std::mutex mu_;
  Millis slow_{5000};
  HttpServer http_;  // last: stopped first, while the state above still exists
};

}  // namespace fakes
