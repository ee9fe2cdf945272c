#include "fakes/coinbase_fake.hpp"

namespace fakes {

namespace {

Json account(const char* currency, Json value) {
  return {{"uuid", std::string("acct-") + currency},
          {"name", std::string(currency) + " Wallet"},
          {"currency", currency},
          {"available_balance", {{"value", std::move(value)}, {"currency", currency}}},
          {"active", true}};
}

}  // namespace

CoinbaseFake::CoinbaseFake() {
  http_.fallback([this](const Req& r) { return answer(r); });
}

void CoinbaseFake::script(std::string method, std::string path, std::vector<Resp> replies) {
  std::lock_guard lk(mu_);
  scripts_[{std::move(method), std::move(path)}] = std::deque<Resp>(replies.begin(), replies.end());
}

void CoinbaseFake::on_line(std::function<void(const std::string&)> fn) {
  std::lock_guard lk(mu_);
  on_line_ = std::move(fn);
}

std::vector<std::string> CoinbaseFake::lines() const {
  std::lock_guard lk(mu_);
  return lines_;
}

std::size_t CoinbaseFake::count(const std::string& method, const std::string& prefix) const {
  std::size_t n = 0;
  const std::string full = std::string(kApi) + prefix;
  for (const auto& r : http_.requests())
    if (r.method == method && r.path.rfind(full, 0) == 0) ++n;
  return n;
}

Resp CoinbaseFake::answer(const Req& r) {
  const bool ok =
      r.header("Authorization") == std::string("Bearer ") + kToken && r.header("User-Agent") == "lodestone/0.2";
  const std::string line =
      "fake_coinbase: " + r.method + " " + r.target + " body=" + r.body + " auth=" + (ok ? "ok" : "bad");
  std::function<void(const std::string&)> notify;
  Resp out;
  {
    std::lock_guard lk(mu_);
    lines_.push_back(line);
    notify = on_line_;
    const std::string api = kApi;
    const std::string path = r.path.rfind(api, 0) == 0 ? r.path.substr(api.size()) : std::string();
    auto scripted = scripts_.find({r.method, path});
    if (!ok) {
      out = Resp::json({{"error", "UNAUTHENTICATED"}, {"message", "Unauthorized"}}, 401);
    } else if (scripted != scripts_.end() && !scripted->second.empty()) {
      out = scripted->second.front();
      if (scripted->second.size() > 1) scripted->second.pop_front();
    } else if (r.method == "GET" && path == "/accounts") {
      out = Resp::json({{"accounts", Json::array({account("USD", "10.5"), account("BTC", "0.25"), account("USD", 4.5),
                                                  account("USDC", "100"), account("ETH", "abc")})},
                        {"has_next", false},
                        {"cursor", ""},
                        {"size", 5}});
    } else if (r.method == "GET" && path == "/orders/historical/batch") {
      out = Resp::json(
          {{"orders", Json::array({{{"order_id", "cb-open-1"},
                                    {"product_id", "ETH-USD"},
                                    {"side", "SELL"},
                                    {"status", "OPEN"},
                                    {"order_configuration",
                                     {{"limit_limit_gtc",
                                       {{"base_size", "1.5"}, {"limit_price", "3500.25"}, {"post_only", false}}}}}}})},
           {"has_next", false}});
    } else if (r.method == "GET" && path.rfind("/orders/historical/", 0) == 0) {
      const std::string id = path.substr(std::string("/orders/historical/").size());
      out = Resp::json(
          {{"order",
            {{"order_id", id}, {"status", "FILLED"}, {"filled_size", "0.5"}, {"average_filled_price", "65010.5"}}}});
    } else if (r.method == "POST" && path == "/orders") {
      Json body = Json::parse(r.body, nullptr, false);
      const std::string product = body.is_object() && body.contains("product_id") && body["product_id"].is_string()
                                      ? body["product_id"].get<std::string>()
                                      : std::string();
      if (product == "NOCONFIRM-USD") {
        out = Resp::json(Json::object());
      } else if (product == "REFUSE-USD") {
        out = Resp::json({{"success", false},
                          {"failure_reason", "UNKNOWN_FAILURE_REASON"},
                          {"error_response",
                           {{"error", "INSUFFICIENT_FUND"}, {"message", "Insufficient balance in source account"}}}});
      } else {
        out = Resp::json({{"success", true},
                          {"success_response",
                           {{"order_id", "cb-" + std::to_string(next_order_++)},
                            {"product_id", product},
                            {"side", body.value("side", "")},
                            {"client_order_id", body.value("client_order_id", "")}}}});
      }
    } else if (r.method == "POST" && path == "/orders/batch_cancel") {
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
