// Kraken's rows of the command table. None is built yet: each reads and checks its
// arguments as it will when it is, then answers "{name} is not built yet".
#include "kraken/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/row.hpp"

namespace lode::kraken {

namespace {

using cmd::Json;

struct KrakenBookStart {
  std::string product;
};
constexpr auto kKrakenBookStart = cmd::fields(cmd::field("product", &KrakenBookStart::product));

struct KrakenBookHistory {
  std::string product;
};
constexpr auto kKrakenBookHistory = cmd::fields(cmd::field("product", &KrakenBookHistory::product));

struct SetKrakenCreds {
  std::string key;
  std::string secret;
  bool demo = false;
};
constexpr auto kSetKrakenCreds = cmd::fields(cmd::field("key", &SetKrakenCreds::key),
                                             cmd::field("secret", &SetKrakenCreds::secret),
                                             cmd::field("demo", &SetKrakenCreds::demo));

struct KrakenPlaceOrder {
  std::string symbol;
  std::string side;
  double qty = 0;
  std::string order_type;
  std::optional<double> limit_price;
};
constexpr auto kKrakenPlaceOrder = cmd::fields(cmd::field("symbol", &KrakenPlaceOrder::symbol),
                                               cmd::field("side", &KrakenPlaceOrder::side),
                                               cmd::field("qty", &KrakenPlaceOrder::qty),
                                               cmd::field("orderType", &KrakenPlaceOrder::order_type),
                                               cmd::opt("limitPrice", &KrakenPlaceOrder::limit_price));

struct KrakenCancelOrder {
  std::string id;
};
constexpr auto kKrakenCancelOrder = cmd::fields(cmd::field("id", &KrakenCancelOrder::id));

struct KrakenClosePosition {
  std::string symbol;
};
constexpr auto kKrakenClosePosition = cmd::fields(cmd::field("symbol", &KrakenClosePosition::symbol));

constexpr cmd::Entry kRows[] = {
    cmd::later_row<cmd::kNoArgs>("kraken_connected", cmd::Runs::Sync),
    cmd::later_row<cmd::kNoArgs>("kraken_disconnect", cmd::Runs::Sync),
    cmd::later_row<cmd::kNoArgs>("kraken_status", cmd::Runs::Sync),
    cmd::later_row<kKrakenBookStart>("kraken_book_start", cmd::Runs::Sync),
    cmd::later_row<cmd::kNoArgs>("kraken_book_stop", cmd::Runs::Sync),
    cmd::later_row<kKrakenBookHistory>("kraken_book_history", cmd::Runs::Sync),
    cmd::later_row<kSetKrakenCreds>("set_kraken_creds", cmd::Runs::Async),
    cmd::later_row<cmd::kNoArgs>("kraken_account", cmd::Runs::Async),
    cmd::later_row<cmd::kNoArgs>("kraken_positions", cmd::Runs::Async),
    cmd::later_row<cmd::kNoArgs>("kraken_orders", cmd::Runs::Async),
    cmd::later_row<kKrakenPlaceOrder>("kraken_place_order", cmd::Runs::Async),
    cmd::later_row<kKrakenCancelOrder>("kraken_cancel_order", cmd::Runs::Async),
    cmd::later_row<kKrakenClosePosition>("kraken_close_position", cmd::Runs::Async),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::kraken
