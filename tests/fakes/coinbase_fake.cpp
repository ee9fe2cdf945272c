/*
 * Answers brokerage REST calls from an order history held in memory. The constructor seeds one
 * order and routes requests to answer, which checks the credentials, logs the request, and then
 * either replays a scripted reply or serves the route itself, with list and place doing the order
 * work. New orders enter the history through take, which fills in missing keys. The history,
 * scripts, log and listener are shared between test threads and the server under mu_; list, place
 * and take expect it to be held already, because the mutex is not recursive.
 */
#include "fakes/coinbase_fake.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <optional>
#include <set>

#include <fmt/format.h>

namespace fakes {

namespace {

// Both the page size when no limit is given and the ceiling a given limit is clamped to.
constexpr std::size_t kMaxPage = 1000;

// The balance is passed as Json, not text, so the reply keeps its JSON type: "10.5" goes out as a
// string and 4.5 as a number.
Json account(const char* currency, Json value) {
  return {{"uuid", std::string("acct-") + currency},
          {"name", std::string(currency) + " Wallet"},
          {"currency", currency},
          {"available_balance", {{"value", std::move(value)}, {"currency", currency}}},
          {"active", true}};
}

// Microseconds since the epoch of "YYYY-MM-DDTHH:MM:SS[.fraction]Z"; nothing for other text.
std::optional<std::int64_t> micros_of(const std::string& s) {
  // Reads exactly len digits at a fixed place. Checking each character refuses signs and spaces,
  // which a library conversion might skip over.
  auto num = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    if (at + len > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  // Twenty characters is the shortest accepted form, one without a fraction. The size test must
  // come first, since it keeps the indexes here and s[19] below in range.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  std::size_t at = 19;
  std::int64_t frac = 0;
  if (s[at] == '.') {
    int digits = 0;
    // Digits past the sixth are consumed but dropped, so ".1234567" gives 123456 microseconds.
    for (++at; at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])); ++at, ++digits)
      if (digits < 6) frac = frac * 10 + (s[at] - '0');
    if (digits == 0) return std::nullopt;
    // Short fractions are scaled up to microseconds: ".5" becomes 500000.
    for (; digits < 6; ++digits) frac *= 10;
  }
  // The Z must be the last character, so numeric offsets and trailing text are refused.
  if (at + 1 != s.size() || s[at] != 'Z') return std::nullopt;
  // tm counts years from 1900 and months from 0. timegm reads the fields as UTC, so the machine's
  // time zone has no effect.
  std::tm tm{};
  tm.tm_year = *y - 1900;
  tm.tm_mon = *mo - 1;
  tm.tm_mday = *d;
  tm.tm_hour = *h;
  tm.tm_min = *mi;
  tm.tm_sec = *se;
  return static_cast<std::int64_t>(timegm(&tm)) * 1'000'000 + frac;
}

// A missing, non-text or malformed time counts as 0, the epoch, which puts such an order behind
// those with later times when sorted newest first.
std::int64_t created_of(const Json& o) {
  auto t = o.contains("created_time") && o["created_time"].is_string() ? micros_of(o["created_time"].get<std::string>())
                                                                       : std::nullopt;
  return t.value_or(0);
}

// Gives empty text for a non-object, a missing key or a value that is not a string, so callers can
// read unchecked request bodies without an exception.
std::string text_of(const Json& o, const char* key) {
  return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
}

Resp bad_argument(const std::string& what) {
  return Resp::json({{"error", "INVALID_ARGUMENT"}, {"message", what}}, 400);
}

}  // namespace

// Splits the moment into whole seconds and a six-digit remainder, the form micros_of reads back.
// For example, 1,500,000 microseconds after the epoch gives 1970-01-01T00:00:01.500000Z.
std::string CoinbaseFake::time_text(std::chrono::system_clock::time_point t) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(us / 1'000'000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, us % 1'000'000);
}

CoinbaseFake::CoinbaseFake() {
  // The seed has its own order_id, so next_order_ stays at 1 and the first order placed becomes
  // cb-1.
  take({{"order_id", "cb-open-1"},
        {"product_id", "ETH-USD"},
        {"side", "SELL"},
        {"client_order_id", "seed-open-1"},
        {"status", "OPEN"},
        {"created_time", "2024-05-01T12:00:00.000000Z"},
        {"filled_size", "0"},
        {"average_filled_price", "0"},
        {"order_configuration",
         {{"limit_limit_gtc", {{"base_size", "1.5"}, {"limit_price", "3500.25"}, {"post_only", false}}}}}});
  // Installed after the seeding, which runs without mu_. Once requests can reach answer, the
  // history may only be touched under the lock.
  http_.fallback([this](const Req& r) { return answer(r); });
}

// An empty list of replies leaves an empty queue, which answer treats as no script, so the
// built-in reply comes back.
void CoinbaseFake::script(std::string method, std::string path, std::vector<Resp> replies) {
  std::lock_guard lk(mu_);
  scripts_[{std::move(method), std::move(path)}] = std::deque<Resp>(replies.begin(), replies.end());
}

void CoinbaseFake::on_line(std::function<void(const std::string&)> fn) {
  std::lock_guard lk(mu_);
  on_line_ = std::move(fn);
}

void CoinbaseFake::add_order(Json order) {
  std::lock_guard lk(mu_);
  take(std::move(order));
}

// Called with mu_ held (or from the constructor).
void CoinbaseFake::take(Json order) {
  // An order that brings its own id leaves the counter alone.
  if (!order.contains("order_id")) order["order_id"] = "cb-" + std::to_string(next_order_++);
  if (!order.contains("created_time")) order["created_time"] = time_text(std::chrono::system_clock::now());
  if (!order.contains("status")) order["status"] = "FILLED";
  orders_.push_back(std::move(order));
}

std::vector<std::string> CoinbaseFake::lines() const {
  std::lock_guard lk(mu_);
  return lines_;
}

// Works from the server's own record of requests, not lines_, and matches by plain prefix:
// "/orders" also counts "/orders/historical/batch".
std::size_t CoinbaseFake::count(const std::string& method, const std::string& prefix) const {
  std::size_t n = 0;
  const std::string full = std::string(kApi) + prefix;
  for (const auto& r : http_.requests())
    if (r.method == method && r.path.rfind(full, 0) == 0) ++n;
  return n;
}

// The history as List Orders pages it. Called with mu_ held.
Resp CoinbaseFake::list(const Req& r) const {
  // An empty set means no filter. Repeated keys gather here, so an order passes if it matches any
  // one of the values.
  std::set<std::string> products, statuses;
  std::optional<std::int64_t> start, end;
  std::size_t limit = kMaxPage, offset = 0;
  for (const auto& [key, value] : r.params()) {
    if (key == "product_ids") products.insert(value);
    if (key == "order_status") statuses.insert(value);
    if (key == "start_date" || key == "end_date") {
      auto t = micros_of(value);
      if (!t) return bad_argument("invalid " + key);
      (key == "start_date" ? start : end) = t;
    }
    if (key == "limit" || key == "cursor") {
      std::size_t v = 0;
      // A cursor is "c" and an offset. If stripping removed nothing, the sizes below are equal and
      // the cursor is refused: "c50" means offset 50, while "50" is a 400.
      const std::string digits = key == "cursor" && value.starts_with("c") ? value.substr(1) : value;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (ec != std::errc() || p != digits.data() + digits.size() || (key == "cursor" && digits.size() == value.size()))
        return bad_argument("invalid " + key);
      (key == "limit" ? limit : offset) = v;
    }
  }
  // A limit of 0 becomes 1, so a page with more to follow moves the cursor forward.
  limit = std::clamp<std::size_t>(limit, 1, kMaxPage);
  // Pointers into orders_ stay valid only because mu_ is held throughout, so nothing can be
  // appended meanwhile.
  std::vector<const Json*> hits;
  for (auto it = orders_.rbegin(); it != orders_.rend(); ++it) {
    const Json& o = *it;
    const auto t = created_of(o);
    if (!products.empty() && !products.contains(text_of(o, "product_id"))) continue;
    if (!statuses.empty() && !statuses.contains(text_of(o, "status"))) continue;
    if ((start && t < *start) || (end && t >= *end)) continue;
    hits.push_back(&o);
  }
  // Newest first; among orders of one moment, the one taken last first.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Json* a, const Json* b) { return created_of(*a) > created_of(*b); });
  Json page = Json::array();
  for (std::size_t i = offset; i < hits.size() && i < offset + limit; ++i) page.push_back(*hits[i]);
  // The offset counts filtered hits, so the client must repeat the same filters with the cursor.
  // With 5 hits and limit 2, the pages end with c2, c4 and then an empty cursor.
  const bool more = offset + limit < hits.size();
  return Resp::json({{"orders", std::move(page)},
                     {"sequence", "0"},
                     {"has_next", more},
                     {"cursor", more ? fmt::format("c{}", offset + limit) : ""}});
}

// POST /orders: an order taken into the history, as the product asks. Called with mu_ held.
Resp CoinbaseFake::place(const Req& r) {
  // Parses without throwing; a malformed body yields a discarded value, which the checks below
  // read as empty.
  Json body = Json::parse(r.body, nullptr, false);
  const std::string product = text_of(body, "product_id");
  // Returns before an id is drawn, so a refusal leaves no gap in the numbering.
  if (product == "REFUSE-USD")
    return Resp::json(
        {{"success", false},
         {"failure_reason", "UNKNOWN_FAILURE_REASON"},
         {"error_response", {{"error", "INSUFFICIENT_FUND"}, {"message", "Insufficient balance in source account"}}}});
  const Json cfg = body.is_object() && body.contains("order_configuration") ? body["order_configuration"] : Json();
  const bool market = cfg.is_object() && cfg.contains("market_market_ioc");
  std::string size;
  // The configuration's first key names the order type, so base_size is read from whatever object
  // sits under it.
  if (cfg.is_object() && !cfg.empty() && cfg.begin()->is_object()) size = text_of(*cfg.begin(), "base_size");
  // Drawn here and not left to take, because the reply has to name the same id.
  const std::string id = "cb-" + std::to_string(next_order_++);
  take({{"order_id", id},
        {"product_id", product},
        {"side", text_of(body, "side")},
        {"client_order_id", text_of(body, "client_order_id")},
        {"status", market ? "FILLED" : "OPEN"},
        {"filled_size", market ? size : "0"},
        {"average_filled_price", market ? "65010.5" : "0"},
        {"order_configuration", cfg}});
  // Comes after take on purpose: the client gets no confirmation, yet the order can be found in
  // the history by its client_order_id.
  if (product == "NOCONFIRM-USD") return Resp::json(Json::object());
  return Resp::json({{"success", true},
                     {"success_response",
                      {{"order_id", id},
                       {"product_id", product},
                       {"side", text_of(body, "side")},
                       {"client_order_id", text_of(body, "client_order_id")}}}});
}

Resp CoinbaseFake::answer(const Req& r) {
  // Covers both headers, so auth=bad in the log can also mean a wrong user agent.
  const bool ok =
      r.header("Authorization") == std::string("Bearer ") + kToken && r.header("User-Agent") == "lodestone/0.2";
  const std::string line =
      "fake_coinbase: " + r.method + " " + r.target + " body=" + r.body + " auth=" + (ok ? "ok" : "bad");
  std::function<void(const std::string&)> notify;
  Resp out;
  {
    std::lock_guard lk(mu_);
    lines_.push_back(line);
    // Copied under the lock and called after its release, so a listener may call back into the
    // fake, for instance lines or script, without deadlock.
    notify = on_line_;
    const std::string api = kApi;
    // A path outside kApi becomes empty and matches no built-in route.
    const std::string path = r.path.rfind(api, 0) == 0 ? r.path.substr(api.size()) : std::string();
    auto scripted = scripts_.find({r.method, path});
    // Checked before the script, so an unauthorized request does not use up a scripted reply.
    if (!ok) {
      out = Resp::json({{"error", "UNAUTHENTICATED"}, {"message", "Unauthorized"}}, 401);
    } else if (scripted != scripts_.end() && !scripted->second.empty()) {
      out = scripted->second.front();
      // The last reply is never removed. With two replies scripted, the first request gets the
      // first and all later ones the second.
      if (scripted->second.size() > 1) scripted->second.pop_front();
    } else if (r.method == "GET" && path == "/accounts") {
      out = Resp::json({{"accounts", Json::array({account("USD", "10.5"), account("BTC", "0.25"), account("USD", 4.5),
                                                  account("USDC", "100"), account("ETH", "abc")})},
                        {"has_next", false},
                        {"cursor", ""},
                        {"size", 5}});
    } else if (r.method == "GET" && path == "/orders/historical/batch") {
      out = list(r);
    } else if (r.method == "GET" && path.rfind("/orders/historical/", 0) == 0) {
      // The batch route has to be tested before this prefix, or "batch" would be looked up as an
      // order id.
      const std::string id = path.substr(std::string("/orders/historical/").size());
      auto it =
          std::find_if(orders_.begin(), orders_.end(), [&](const Json& o) { return text_of(o, "order_id") == id; });
      if (it == orders_.end())
        out = Resp::json({{"error", "NOT_FOUND"}, {"message", "order with this orderID was not found"}}, 404);
      else
        out = Resp::json({{"order", *it}});
    } else if (r.method == "POST" && path == "/orders") {
      out = place(r);
    } else if (r.method == "POST" && path == "/orders/batch_cancel") {
      // Only the first id decides the reply. The history is not changed, so an order keeps its
      // status there after a successful cancel.
      Json body = Json::parse(r.body, nullptr, false);
      std::string id;
      if (body.is_object() && body.contains("order_ids") && body["order_ids"].is_array() &&
          !body["order_ids"].empty() && body["order_ids"][0].is_string())
        id = body["order_ids"][0].get<std::string>();
      if (id == "x")
        out = Resp::json({{"results", Json::array()}});
      else if (id == "gone")
        out = Resp::json(
            {{"results",
              Json::array({{{"success", false}, {"failure_reason", "UNKNOWN_CANCEL_ORDER"}, {"order_id", id}}})}});
      else
        out = Resp::json({{"results", Json::array({{{"success", true},
                                                    {"failure_reason", "UNKNOWN_CANCEL_FAILURE_REASON"},
                                                    {"order_id", id}}})}});
    } else {
      out = Resp::json({{"error", "NOT_FOUND"}, {"message", "Not Found"}}, 404);
    }
  }
  if (notify) notify(line);
  return out;
}

}  // namespace fakes
