// The live books' wire texts: the WebSocket address of a base, the subscriptions sent
// to the spot and Futures feeds, and the spot pair of a perpetual.
#include "kraken/book.hpp"
#include "kraken/live_books.hpp"
#include "net/http.hpp"

namespace lode::kraken {

Result<std::string> ws_url(const std::string& base, const std::string& path) {
  std::string b = base;
  while (!b.empty() && b.back() == '/') b.pop_back();
  if (b.starts_with("wss://")) return b + path;
  if (b.starts_with("ws://")) {
    auto host = net::url_host("http://" + b.substr(5));
    if (host && net::is_loopback_host(*host)) return b + path;
  }
  return err("the Kraken WebSocket address must use wss");
}

namespace {

// A spot v2 "subscribe" for one pair on `channel`, with `extra` parameters.
std::string spot_subscription(const char* channel, const std::string& pair, Json extra) {
  Json params = Json::object();
  params["channel"] = channel;
  for (auto& [k, v] : extra.items()) params[k] = v;
  params["symbol"] = Json::array({pair});
  Json m = Json::object();
  m["method"] = "subscribe";
  m["params"] = std::move(params);
  return m.dump();
}

}  // namespace

std::string spot_book_subscription(const std::string& pair) {
  return spot_subscription("book", pair, Json{{"depth", 1000}});
}

std::string spot_trade_subscription(const std::string& pair) {
  return spot_subscription("trade", pair, Json::object());
}

std::string futures_book_subscription(const std::string& product) {
  Json m = Json::object();
  m["event"] = "subscribe";
  m["feed"] = "book";
  m["product_ids"] = Json::array({product});
  return m.dump();
}

std::optional<std::string> spot_pair_of(const std::string& product) {
  if (product.size() < 7 || !product.starts_with("PF_") || !product.ends_with("USD")) return std::nullopt;
  std::string base = product.substr(3, product.size() - 6);
  if (base == "XBT") base = "BTC";
  return base + "/USD";
}

}  // namespace lode::kraken
