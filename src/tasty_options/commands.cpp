/*
 * Serves the tastytrade option commands: it reads an underlying's nested chain, lists the
 * account's option positions, places single-leg option orders, and starts or stops the options
 * stream. The three network commands are coroutines that return at the first failed step with that
 * step's error. The two stream commands only change what the stream task should do and answer null
 * at once, so their success says nothing about a connection. The table at the end ties each
 * command name to its argument description and its function.
 */
#include "tasty_options/commands.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "net/path.hpp"
#include "tasty_options/stream.hpp"
#include "tastytrade/tastytrade.hpp"

namespace lode::tasty_options {

namespace {

using tastytrade::Body;
using tastytrade::Json;

struct ChainArg {
  std::string underlying;
};
constexpr auto kChain = cmd::fields(cmd::field("underlying", &ChainArg::underlying));

struct OptionOrder {
  std::string occ_symbol;
  std::string side;
  double qty = 0;
  // Only "market" and "limit" get past cmd_place_option_order, and the comparison is
  // case-sensitive.
  std::string order_type;
  std::optional<double> limit_price;
};
constexpr auto kOptionOrder =
    cmd::fields(cmd::field("occSymbol", &OptionOrder::occ_symbol), cmd::field("side", &OptionOrder::side),
                cmd::field("qty", &OptionOrder::qty), cmd::field("orderType", &OptionOrder::order_type),
                cmd::opt("limitPrice", &OptionOrder::limit_price));

// Changes only ASCII a to z, so the result doesn't depend on the locale and other bytes pass
// through untouched.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Maps one strike of the service's answer to the interface's row, or gives nothing when the row
// can't be used. The strike must be a finite number above 0.
std::optional<Json> strike_row(const Json& s) {
  if (!s.is_object()) return std::nullopt;
  auto sp = s.find("strike-price");
  auto strike = tastytrade::number_of(sp == s.end() ? nullptr : &*sp);
  if (!strike || !(*strike > 0) || !std::isfinite(*strike)) return std::nullopt;
  auto call = s.find("call");
  auto put = s.find("put");
  // Both sides are required: a strike that lists only a call or only a put is dropped.
  if (call == s.end() || !call->is_string() || put == s.end() || !put->is_string()) return std::nullopt;
  // The streamer symbols are optional. A missing one becomes an empty string and the row stays,
  // because strike, call and put are enough to show it.
  auto text_or_empty = [&](const char* key) {
    auto it = s.find(key);
    return it != s.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Json out;
  out["strike"] = *strike;
  out["call"] = call->get<std::string>();
  out["put"] = put->get<std::string>();
  out["callStreamer"] = text_or_empty("call-streamer-symbol");
  out["putStreamer"] = text_or_empty("put-streamer-symbol");
  return out;
}

// A JSON integer within the signed 64-bit range; anything else (3.0 included) is 0.
std::int64_t dte_of(const Json& e) {
  auto it = e.find("days-to-expiration");
  if (it == e.end()) return 0;
  // The unsigned case must come first, since is_number_integer() is also true for unsigned values.
  // A parsed 45 is unsigned and is taken here; -1 is signed and is taken below.
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    // A value above the signed maximum would turn negative in the cast, so it reads as 0 instead.
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

// Fetches the nested chain and rebuilds it as {underlying, expirations: [{date, dte, strikes}]}.
// Unusable expirations and strikes are skipped one by one, so a bad entry costs only itself.
rt::awaitable<Result<Json>> cmd_option_chain(cmd::Ctx, ChainArg a) {
  std::string u = upper(text::trim(a.underlying));
  // The text becomes part of a request path, so it has to pass path_segment first; a refusal ends
  // the command before any request.
  auto seg = net::path_segment(u, "underlying");
  if (!seg) co_return seg.error();
  auto op = tastytrade::get("/option-chains/" + *seg + "/nested");
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  const std::string none = fmt::format("no option chain for {}", u);
  // Only the first item is read. An answer without data or items, or with an empty items list,
  // ends in the same "no option chain" error as a chain with nothing usable in it.
  auto ip = Json::json_pointer("/data/items/0");
  if (!r->contains(ip)) co_return err(none);
  const Json& item = r->at(ip);
  Json expirations = Json::array();
  if (item.is_object() && item.contains("expirations") && item["expirations"].is_array()) {
    for (const auto& e : item["expirations"]) {
      if (!e.is_object()) continue;
      auto d = e.find("expiration-date");
      if (d == e.end() || !d->is_string() || d->get_ref<const std::string&>().empty()) continue;
      auto ss = e.find("strikes");
      if (ss == e.end() || !ss->is_array()) continue;
      Json strikes = Json::array();
      for (const auto& s : *ss)
        if (auto row = strike_row(s)) strikes.push_back(std::move(*row));
      // Keeps the rule that every expiration sent to the interface has at least one strike.
      if (strikes.empty()) continue;
      Json x;
      x["date"] = d->get<std::string>();
      x["dte"] = dte_of(e);
      x["strikes"] = std::move(strikes);
      expirations.push_back(std::move(x));
    }
  }
  if (expirations.empty()) co_return err(none);
  Json out;
  // This is the trimmed, upper-cased request text, not a name taken from the answer: " spy " comes
  // back as "SPY".
  out["underlying"] = u;
  out["expirations"] = std::move(expirations);
  co_return out;
}

// Needs the account number before it can build the positions path, so it makes its calls strictly
// one after the other.
rt::awaitable<Result<Json>> cmd_option_positions(cmd::Ctx, cmd::NoArgs) {
  auto aop = tastytrade::account_number();
  auto acct = co_await std::move(aop);
  if (!acct) co_return acct.error();
  auto base = tastytrade::account_path(*acct);
  if (!base) co_return base.error();
  auto op = tastytrade::get(*base + "/positions");
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  if (!r->is_object() || !r->contains("data") || !(*r)["data"].is_object())
    co_return err(std::string(tastytrade::kNoData));
  // From here on, a missing or non-array items list means no positions and gives an empty array.
  // Only a missing data object was an error.
  Json out = Json::array();
  const Json& d = (*r)["data"];
  if (d.contains("items") && d["items"].is_array())
    for (const auto& row : d["items"]) {
      if (!row.is_object()) continue;
      auto it = row.find("instrument-type");
      // The account's other instruments arrive in the same list and are left out here.
      if (it == row.end() || !it->is_string() || it->get_ref<const std::string&>() != "Equity Option") continue;
      // Rows that position_row can't read are skipped without failing the whole list.
      if (auto p = tastytrade::position_row(row)) out.push_back(tastytrade::position_json(*p));
    }
  co_return out;
}

// Validates the input, then looks up the account and the action, builds the body and submits.
// Nothing is submitted unless each earlier step succeeded.
rt::awaitable<Result<Json>> cmd_place_option_order(cmd::Ctx, OptionOrder a) {
  // Checked before anything is asked: an unknown side or type must not become a sell or a limit.
  if (auto s = tastytrade::check_side(a.side); !s) co_return s.error();
  if (a.order_type != "market" && a.order_type != "limit") co_return err("invalid order type");
  if (auto s = tastytrade::check_qty(a.qty); !s) co_return s.error();
  if (auto s = tastytrade::check_price(a.limit_price, "invalid limit price"); !s) co_return s.error();
  if (auto s = tastytrade::check_whole_contracts("Equity Option", a.qty, a.occ_symbol); !s) co_return s.error();

  // Everything the order needs on its way rides the order lane, never behind the chains.
  auto aop = tastytrade::account_number(net::Lane::Order);
  auto acct = co_await std::move(aop);
  if (!acct) co_return acct.error();
  // The side alone doesn't fix the action, so it is looked up for this symbol. The result goes
  // into both the order leg and the label, which keeps the two in step.
  auto fop = tastytrade::action_for(a.occ_symbol, a.side);
  auto action = co_await std::move(fop);
  if (!action) co_return action.error();
  Body l = tastytrade::leg("Equity Option", a.occ_symbol, *action, a.qty);
  auto body = tastytrade::order_body(l, a.side, a.order_type, a.limit_price);
  // The body can still be refused here, which is the last exit before the order is sent.
  if (!body) co_return body.error();
  std::string label =
      fmt::format("{} {} {} (Equity Option, {})", a.side, tastytrade::price_text(a.qty), a.occ_symbol, *action);
  auto sop = tastytrade::submit_order(*acct, std::move(*body), std::move(label));
  auto s = co_await std::move(sop);
  if (!s) co_return s.error();
  co_return Json(nullptr);
}

struct StreamArg {
  std::vector<std::string> symbols;
};
constexpr auto kStream = cmd::fields(cmd::field("symbols", &StreamArg::symbols));

Result<Json> cmd_options_stream(cmd::Ctx&, StreamArg& a) {
  stream(std::move(a.symbols));
  return Json(nullptr);
}

Result<Json> cmd_options_stream_stop(cmd::Ctx&, cmd::NoArgs&) {
  stop();
  return Json(nullptr);
}

// The table has static storage, so what commands() hands out can refer to it for the life of the
// program.
constexpr cmd::Entry kRows[] = {
    cmd::sync_row<kStream, &cmd_options_stream>("tasty_options_stream"),
    cmd::sync_row<cmd::kNoArgs, &cmd_options_stream_stop>("tasty_options_stream_stop"),
    cmd::async_row<kChain, &cmd_option_chain>("tasty_option_chain"),
    cmd::async_row<cmd::kNoArgs, &cmd_option_positions>("tasty_option_positions"),
    cmd::async_row<kOptionOrder, &cmd_place_option_order>("tasty_place_option_order"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::tasty_options
