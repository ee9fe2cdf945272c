/*
 * Runs two WebSocket servers on loopback that play a spot and a futures order book feed for tests.
 * A client's text frame goes to on_spot or on_futures, which compares it with the expected
 * subscription text and answers with an acknowledgement, plus a snapshot when a book is asked for.
 * A ticker thread then wakes about every 50 ms, changes each subscribed book and pushes the
 * changes. Handlers and ticker share the books, trades and ping records, keyed by connection
 * number, under mu_. The ticker collects its data messages under that lock and sends them after
 * releasing it.
 */
#include "fakes/kraken_ws_fake.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace fakes {

namespace {

using J = nlohmann::ordered_json;

// Writes a count of last-decimal units with integer arithmetic, so no digit is lost to a double:
// fixed(650001, 1) gives "65000.1" and fixed(50000000, 8) gives "0.50000000". Units must not be
// negative, since a negative remainder would bring its own minus sign into the fraction.
std::string fixed(long long units, int decimals) {
  long long scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  std::string s = std::to_string(units / scale);
  if (decimals > 0) {
    std::string frac = std::to_string(units % scale);
    // The remainder loses its leading zeros as text, so they are put back: 1234 units with 8
    // decimals leaves "1234", four zeros go before it, and the result is "0.00001234".
    s += "." + std::string(static_cast<std::size_t>(decimals) - frac.size(), '0') + frac;
  }
  return s;
}

std::string qty_text(long long q) { return fixed(q, 8); }

// A level written as Kraken writes it: the numbers' texts placed in the JSON as they are.
std::string level(long long price, int decimals, long long qty) {
  // Glued together as text because a JSON library would write the double 0.5 as 0.5 and lose the
  // fixed zeros of 0.50000000.
  return "{\"price\":" + fixed(price, decimals) + ",\"qty\":" + qty_text(qty) + "}";
}

// Removes the point first and the leading zeros after it: "65000.1" becomes "650001" and
// "0.50000000" becomes "50000000". A text of zeros alone becomes empty.
std::string checksum_part(const std::string& t) {
  std::string s;
  for (char c : t)
    if (c != '.') s.push_back(c);
  std::size_t z = 0;
  while (z < s.size() && s[z] == '0') ++z;
  return s.substr(z);
}

// The common reflected CRC-32, worked out bit by bit without a table.
std::uint32_t crc(const std::string& s) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : s) {
    c ^= b;
    // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in just for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Covers at most the ten best levels of each side. The maps sort prices upwards, so the best asks
// are read from the front and the best bids from the back. The texts are made by the same
// functions as those in the frames, so a client that hashes what it received reaches the same
// number.
std::uint32_t book_checksum(const KrakenWsFake::FakeBook& b) {
  std::vector<std::pair<std::string, std::string>> asks, bids;
  for (auto it = b.asks.begin(); it != b.asks.end() && asks.size() < 10; ++it)
    asks.emplace_back(fixed(it->first, b.decimals), qty_text(it->second));
  for (auto it = b.bids.rbegin(); it != b.bids.rend() && bids.size() < 10; ++it)
    bids.emplace_back(fixed(it->first, b.decimals), qty_text(it->second));
  return KrakenWsFake::checksum(asks, bids);
}

// UTC time with milliseconds: 1714564800123 ms after the epoch gives "2024-05-01T12:00:00.123Z".
std::string now_text() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(ms % 1000));
  return buf;
}

double unit_scale(int decimals) {
  double s = 1;
  for (int i = 0; i < decimals; ++i) s *= 10;
  return s;
}

// A fresh 30-level book around the pair's price.
KrakenWsFake::FakeBook make_book(const std::string& symbol, int conn) {
  KrakenWsFake::FakeBook b;
  b.symbol = symbol;
  // The seed depends on the connection number alone, so the same number gives the same sizes and,
  // as mutate draws from this generator too, the same run of changes.
  b.rng.seed(static_cast<unsigned>(conn * 7919 + 17));
  double mid = symbol == "BTC/USD" || symbol == "PF_XBTUSD"   ? 65000
               : symbol == "ETH/USD" || symbol == "PF_ETHUSD" ? 3200
               : symbol == "SHIB/USD"                         ? 0.00001234
                                                              : 150;
  // 65000 gets 1 decimal, 3200 and 150 get 2, and 0.00001234 gets 8, which makes the centers below
  // 650000, 320000, 15000 and 1234 units.
  b.decimals = mid >= 10000 ? 1 : mid >= 1 ? 2 : 8;
  long long center = std::llround(mid * unit_scale(b.decimals));
  // Sizes are in units of 1e-8, so they run from 0.01 to 5.
  std::uniform_int_distribution<long long> q(1'000'000, 500'000'000);
  // Levels of a side lie two units apart, and so do the best bid and best ask: around 650000 the
  // best bid is 649999 (64999.9) and the best ask 650001 (65000.1).
  for (int i = 0; i < 30; ++i) {
    b.bids[center - 1 - i * 2] = q(b.rng);
    b.asks[center + 1 + i * 2] = q(b.rng);
  }
  return b;
}

std::string levels_json(const std::vector<std::pair<long long, long long>>& v, int decimals) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) s += ",";
    s += level(v[i].first, decimals, v[i].second);
  }
  return s + "]";
}

// The checksum is passed in and not computed here, so that tick_loop can send a wrong one. Dumping
// the symbol through the JSON type adds its quotes and escapes.
std::string spot_book_frame(const KrakenWsFake::FakeBook& b, const char* type,
                            const std::vector<std::pair<long long, long long>>& bids,
                            const std::vector<std::pair<long long, long long>>& asks, std::uint32_t sum) {
  return std::string("{\"channel\":\"book\",\"type\":\"") + type + "\",\"data\":[{\"symbol\":" + J(b.symbol).dump() +
         ",\"bids\":" + levels_json(bids, b.decimals) + ",\"asks\":" + levels_json(asks, b.decimals) +
         ",\"checksum\":" + std::to_string(sum) + ",\"timestamp\":\"" + now_text() + "\"}]}";
}

// One change near the top: a new size, or a level gone and another added at the far end.
void mutate(KrakenWsFake::FakeBook& b, std::vector<std::pair<long long, long long>>& bids,
            std::vector<std::pair<long long, long long>>& asks) {
  // Values 0 to 3: the parity of one draw picks the side evenly, and a second draw further down
  // changes a size three times out of four and replaces a level otherwise.
  std::uniform_int_distribution<int> coin(0, 3);
  std::uniform_int_distribution<long long> q(1'000'000, 500'000'000);
  bool bid = coin(b.rng) % 2 == 0;
  auto& side = bid ? b.bids : b.asks;
  auto& out = bid ? bids : asks;
  std::uniform_int_distribution<int> pick(0, 9);
  int k = pick(b.rng);
  // The best bid is the last entry of its map, so k = 0 steps back one from the end, while the
  // best ask is the first entry. Both sides hold 30 levels, so k up to 9 stays in range.
  auto it = bid ? std::prev(side.end(), k + 1) : std::next(side.begin(), k);
  if (coin(b.rng) != 0) {
    it->second = q(b.rng);
    out.emplace_back(it->first, it->second);
  } else {
    long long gone = it->first;
    side.erase(it);
    // A quantity of zero tells the client to remove the level.
    out.emplace_back(gone, 0);
    // The new level goes two units beyond the outermost one, where no price is taken yet. One
    // level out and one in keeps the side at 30, which the pick of k above relies on.
    long long far = bid ? side.begin()->first - 2 : std::prev(side.end())->first + 2;
    side[far] = q(b.rng);
    out.emplace_back(far, side[far]);
  }
}

}  // namespace

// Joins price and quantity of each level without separators, asks before bids, each side in the
// order given, best first. An ask of "65000.1" and "0.50000000" adds "65000150000000".
std::uint32_t KrakenWsFake::checksum(const std::vector<std::pair<std::string, std::string>>& asks,
                                     const std::vector<std::pair<std::string, std::string>>& bids) {
  std::string s;
  for (const auto& [p, q] : asks) s += checksum_part(p) + checksum_part(q);
  for (const auto& [p, q] : bids) s += checksum_part(p) + checksum_part(q);
  return crc(s);
}

// The handlers are set before the ticker starts, as the thread uses the servers and maps at once.
KrakenWsFake::KrakenWsFake() {
  spot_.on_conn_message([this](int conn, const WsFrame& f) { return on_spot(conn, f); });
  futures_.on_conn_message([this](int conn, const WsFrame& f) { return on_futures(conn, f); });
  ticker_ = std::thread([this] { tick_loop(); });
}

// The thread is joined here, before the members are destroyed: it still uses them, and destroying
// a joinable std::thread ends the process. The wait is about one 50 ms sleep at most, plus the
// round in progress.
KrakenWsFake::~KrakenWsFake() {
  stop_ = true;
  if (ticker_.joinable()) ticker_.join();
}

std::string KrakenWsFake::spot_url() const { return "ws://127.0.0.1:" + std::to_string(spot_.port()); }
std::string KrakenWsFake::futures_url() const { return "ws://127.0.0.1:" + std::to_string(futures_.port()); }

// Marks just the spot books that exist now; a connection that subscribes later is not affected.
// tick_loop clears the mark once it has sent the wrong sum.
void KrakenWsFake::corrupt() {
  std::lock_guard lk(mu_);
  for (auto& [conn, b] : spot_books_) b.corrupt_next = true;
}

void KrakenWsFake::ping_limit(std::chrono::milliseconds limit) {
  std::lock_guard lk(mu_);
  ping_limit_ = limit;
}

// The map entries stay until tick_loop finds their connections no longer open.
void KrakenWsFake::drop() {
  spot_.drop_all();
  futures_.drop_all();
}

std::size_t KrakenWsFake::spot_connections() const { return spot_.handshakes().size(); }
std::size_t KrakenWsFake::refused() const {
  std::lock_guard lk(mu_);
  return refused_;
}

std::vector<WsFrame> KrakenWsFake::on_spot(int conn, const WsFrame& f) {
  if (!f.is_text()) return {};
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
  // ends in the refusal below.
  J m = J::parse(f.data, nullptr, false);
  // Takes mu_ itself, so it must not be called while the lock is held; the accepting branches lock
  // inside their own blocks.
  auto refuse = [&](const std::string& why) {
    std::lock_guard lk(mu_);
    ++refused_;
    return std::vector{WsFrame::text(R"({"error":)" + J(why).dump() + R"(,"method":"subscribe","success":false})")};
  };
  if (!m.is_object() || !m.contains("params") || !m["params"].is_object()) return refuse("Malformed request");
  const J& params = m["params"];
  std::string channel = params.value("channel", "");
  std::string symbol;
  // Exactly one pair is accepted. A list of two leaves symbol empty, the expected texts then hold
  // [""], and the comparison fails.
  if (params.contains("symbol") && params["symbol"].is_array() && params["symbol"].size() == 1 &&
      params["symbol"][0].is_string())
    symbol = params["symbol"][0].get<std::string>();
  std::string sym = J(symbol).dump();
  // The expected text is rebuilt around the client's own symbol, so the comparison also covers key
  // order, spacing and depth.
  std::string want_book = R"({"method":"subscribe","params":{"channel":"book","depth":1000,"symbol":[)" + sym + "]}}";
  std::string want_trade = R"({"method":"subscribe","params":{"channel":"trade","symbol":[)" + sym + "]}}";
  if (channel == "book" && f.data == want_book) {
    std::lock_guard lk(mu_);
    FakeBook b = make_book(symbol, conn);
    std::vector<std::pair<long long, long long>> bids(b.bids.rbegin(), b.bids.rend()),
        asks(b.asks.begin(), b.asks.end());
    // Made before the book is moved into the map, where the ticker may change it. A second book
    // subscription on the same connection replaces the first book.
    std::string snap = spot_book_frame(b, "snapshot", bids, asks, book_checksum(b));
    spot_books_[conn] = std::move(b);
    return {WsFrame::text(R"({"method":"subscribe","result":{"channel":"book","depth":1000,"snapshot":true,"symbol":)" +
                          sym + R"(},"success":true})"),
            WsFrame::text(snap)};
  }
  if (channel == "trade" && f.data == want_trade) {
    std::lock_guard lk(mu_);
    spot_trades_[conn] = symbol;
    return {WsFrame::text(R"({"method":"subscribe","result":{"channel":"trade","snapshot":true,"symbol":)" + sym +
                          R"(},"success":true})")};
  }
  return refuse("Subscription text differs from Kraken's");
}

// Bad JSON, several products and any difference in the text all get the same error and are counted
// in refused_.
std::vector<WsFrame> KrakenWsFake::on_futures(int conn, const WsFrame& f) {
  if (!f.is_text()) return {};
  J m = J::parse(f.data, nullptr, false);
  std::string product;
  if (m.is_object() && m.contains("product_ids") && m["product_ids"].is_array() && m["product_ids"].size() == 1 &&
      m["product_ids"][0].is_string())
    product = m["product_ids"][0].get<std::string>();
  std::string want = R"({"event":"subscribe","feed":"book","product_ids":[)" + J(product).dump() + "]}";
  if (product.empty() || f.data != want) {
    std::lock_guard lk(mu_);
    ++refused_;
    return {WsFrame::text(R"({"event":"error","message":"Invalid request"})")};
  }
  std::lock_guard lk(mu_);
  // The offset moves the seed away from that of the spot book with the same connection number.
  FakeBook b = make_book(product, conn + 1000);
  J snap = J::object();
  snap["feed"] = "book_snapshot";
  snap["product_id"] = product;
  snap["seq"] = 1;
  J bids = J::array(), asks = J::array();
  // Prices go out as ordinary JSON numbers here, not as fixed texts: 650001 units with 1 decimal
  // become 65000.1.
  double scale = unit_scale(b.decimals);
  for (auto it = b.bids.rbegin(); it != b.bids.rend(); ++it)
    bids.push_back({{"price", it->first / scale}, {"qty", it->second / 1e8}});
  for (const auto& [p, q] : b.asks) asks.push_back({{"price", p / scale}, {"qty", q / 1e8}});
  snap["bids"] = bids;
  snap["asks"] = asks;
  futures_books_[conn] = std::move(b);
  // The ping limit runs from the subscription, with the pings counted so far as the starting
  // point.
  futures_pings_[conn] = {futures_.pings(conn), std::chrono::steady_clock::now()};
  return {WsFrame::text(R"({"event":"subscribed","feed":"book","product_ids":)" + m["product_ids"].dump() + "}"),
          WsFrame::text(snap.dump())};
}

void KrakenWsFake::tick_loop() {
  long long n = 0;
  while (!stop_) {
    // This sleep sets the pace of everything below: 4 rounds make about 200 ms and 20 rounds about
    // one second.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ++n;
    std::vector<std::pair<int, std::string>> spot_out, futures_out;
    {
      std::lock_guard lk(mu_);
      // The step is made by hand in this and the other erasing loops, because erase already
      // returns the next entry.
      for (auto it = spot_books_.begin(); it != spot_books_.end();) {
        if (!spot_.is_open(it->first)) {
          it = spot_books_.erase(it);
          continue;
        }
        FakeBook& b = it->second;
        std::vector<std::pair<long long, long long>> bids, asks;
        mutate(b, bids, asks);
        // Computed after the change, since the client checks the sum against its book with the
        // update applied.
        std::uint32_t sum = book_checksum(b);
        if (b.corrupt_next) {
          // Only the number sent is wrong; the book itself stays right, so the next update carries
          // a matching sum again.
          sum += 1;
          b.corrupt_next = false;
        }
        spot_out.emplace_back(it->first, spot_book_frame(b, "update", bids, asks, sum));
        ++it;
      }
      // Like Kraken, a heartbeat every second on each subscribed connection.
      if (n % 20 == 0)
        for (const auto& [conn, b] : spot_books_) spot_out.emplace_back(conn, R"({"channel":"heartbeat"})");
      if (n % 4 == 0) {
        for (auto it = spot_trades_.begin(); it != spot_trades_.end();) {
          if (!spot_.is_open(it->first)) {
            it = spot_trades_.erase(it);
            continue;
          }
          auto b = spot_books_.find(it->first);
          // A trade is priced at the best ask of the connection's book. Without a book it uses
          // 15000 units with 2 decimals, which is 150.00.
          long long price = b != spot_books_.end() ? b->second.asks.begin()->first : 15000;
          int dec = b != spot_books_.end() ? b->second.decimals : 2;
          // This runs when n is a multiple of 4, so the side alternates: sell at 4, buy at 8, sell
          // at 12.
          std::string t = R"({"channel":"trade","type":"update","data":[{"symbol":)" + J(it->second).dump() +
                          R"(,"side":")" + (n % 8 == 0 ? "buy" : "sell") + R"(","price":)" + fixed(price, dec) +
                          R"(,"qty":0.01000000,"ord_type":"market","trade_id":)" + std::to_string(n) +
                          R"(,"timestamp":")" + now_text() + "\"}]}";
          spot_out.emplace_back(it->first, std::move(t));
          ++it;
        }
      }
      const auto now = std::chrono::steady_clock::now();
      for (auto it = futures_books_.begin(); it != futures_books_.end();) {
        if (!futures_.is_open(it->first)) {
          futures_pings_.erase(it->first);
          it = futures_books_.erase(it);
          continue;
        }
        // Kraken drops a client that has not pinged within the limit, however busy the feed.
        PingSeen& seen = futures_pings_[it->first];
        // A changed count means a ping came since the last round. Its time is taken as that of
        // this round, so it can be late by about one sleep.
        if (std::size_t got = futures_.pings(it->first); got != seen.count) seen = {got, now};
        if (now - seen.at > ping_limit_) {
          // Both records go at once, so the next round sends nothing more to this connection.
          futures_.push_to(it->first, WsFrame::drop());
          futures_pings_.erase(it->first);
          it = futures_books_.erase(it);
          continue;
        }
        FakeBook& b = it->second;
        std::vector<std::pair<long long, long long>> bids, asks;
        mutate(b, bids, asks);
        double scale = unit_scale(b.decimals);
        // Each changed level is a message with its own sequence number, so a replaced level takes
        // two: one with quantity 0, then the added one.
        for (const auto* side : {&bids, &asks})
          for (const auto& [p, q] : *side) {
            J c = J::object();
            c["feed"] = "book";
            c["product_id"] = b.symbol;
            c["side"] = side == &bids ? "buy" : "sell";
            c["seq"] = ++b.seq;
            c["price"] = p / scale;
            c["qty"] = q / 1e8;
            futures_out.emplace_back(it->first, c.dump());
          }
        ++it;
      }
    }
    // Sent after mu_ is released, so that handlers waiting for the lock are not held up by the
    // sends.
    for (auto& [conn, text] : spot_out) spot_.push_to(conn, WsFrame::text(std::move(text)));
    for (auto& [conn, text] : futures_out) futures_.push_to(conn, WsFrame::text(std::move(text)));
  }
}

}  // namespace fakes
