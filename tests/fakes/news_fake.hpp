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
//   /alerts/active           the weather service's active alerts (GeoJSON), by default a
//                            few severe alerts sent within the last hours
//   POST /v1/chat/completions  a ChatFake (fakes/chat_fake.hpp): aligned verdicts by default
//
// Any other /feeds/HOST/PATH answers a generated feed of market headlines for HOST; it and
// the search answer date every item within the 24 hours before serving. With
// `troubled(true)` that feed also carries an item dated 2099, one dated ten minutes ahead
// and a malformed item between whole ones, and its ids change at every request.
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/chat_fake.hpp"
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
  // A delay before every feed and search answer (default none).
  void feed_delay(Millis d);
  // Feeds of this host answer only after `d` (a hanging publisher).
  void hang_host(std::string host, Millis d);
  // The alerts answer in place of the generated one; nullopt restores it.
  void alerts(std::optional<Resp> r);
  // Generated feeds with a future date, a malformed item and ids new at every request.
  void troubled(bool on);

  ChatFake& chat() { return chat_; }

  struct Counts {
    std::size_t feeds = 0;   // GET /feeds/...
    std::size_t search = 0;  // GET /rss/search
    std::size_t nws = 0;     // GET /alerts/active
    std::size_t chat = 0;    // POST chat completions
    std::size_t auth = 0;    // chat requests carrying a key
  };
  Counts counts() const;
  // The most feed and search requests open at one time (arrival to answer).
  std::size_t peak_open() const;
  // "fake_news: feeds=N search=N nws=N chat=N auth=N"
  std::string summary() const;

  // The generated feed of a host and the alert document, as served at `now`.
  static std::string fresh_feed(const std::string& host, std::int64_t now);
  // The troubled form of a host's feed; `serial` goes into every id.
  static std::string troubled_feed(const std::string& host, std::int64_t now, std::size_t serial);
  static std::string fresh_alerts(std::int64_t now);

  static std::string corpus_dir();
  // A corpus file's bytes ("" when missing).
  static std::string corpus(const std::string& name);

 private:
  Resp answer(const Req& r);
  Resp answer_feed(const Req& r, bool search, const std::string& rest, const std::string& host);

  mutable std::mutex mu_;
  Millis slow_{5000};
  Millis feed_delay_{0};
  std::map<std::string, Millis> hang_;
  std::optional<Resp> alerts_;
  bool troubled_ = false;
  std::size_t feeds_ = 0, search_ = 0, nws_ = 0;
  // Open intervals of feed and search answers, as steady-clock milliseconds.
  std::vector<std::pair<std::int64_t, std::int64_t>> open_;
  HttpServer http_;       // after the state its routes use: stopped first
  ChatFake chat_{http_};  // its route keeps its own state alive, whatever the order
};

}  // namespace fakes
