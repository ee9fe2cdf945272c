// The command list as the interface sees it: every name once, with its parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/commands.hpp"

using namespace lode;

namespace {

// Every command the interface calls, sorted.
const std::vector<std::string> kNames = {
    "agent_chat",
    "alpaca_account",
    "alpaca_cancel_order",
    "alpaca_close_position",
    "alpaca_connected",
    "alpaca_disconnect",
    "alpaca_find_close",
    "alpaca_order",
    "alpaca_orders",
    "alpaca_place_order",
    "alpaca_positions",
    "alpaca_quote",
    "alpaca_set_mode",
    "alpaca_status",
    "alpaca_stream_start",
    "alpaca_stream_stop",
    "bundled_model_available",
    "cb_account",
    "cb_cancel_order",
    "cb_client_order_id",
    "cb_order",
    "cb_order_by_client",
    "cb_orders",
    "cb_place_order",
    "clear_data_key",
    "company_news",
    "data_keys_present",
    "databento_recent_bars",
    "databento_stream_start",
    "journal_all",
    "journal_import",
    "journal_set",
    "kraken_account",
    "kraken_book_history",
    "kraken_book_start",
    "kraken_book_stop",
    "kraken_cancel_order",
    "kraken_close_position",
    "kraken_connected",
    "kraken_disconnect",
    "kraken_find_order",
    "kraken_order",
    "kraken_orders",
    "kraken_place_order",
    "kraken_positions",
    "kraken_status",
    "latest_bar",
    "list_models",
    "load_calendar",
    "load_daily",
    "load_delta",
    "load_events",
    "load_flights",
    "load_forecast",
    "load_history",
    "log_event",
    "model_fit",
    "oauth_begin",
    "oauth_connected",
    "oauth_disconnect",
    "oauth_probe",
    "oauth_set_grant",
    "ollama_available",
    "open_external",
    "open_logs",
    "probe_databento",
    "probe_kronos",
    "probe_llm",
    "probe_polygon",
    "pull_model",
    "read_config_backup",
    "recommended_models",
    "relay_ack",
    "relay_key_present",
    "relay_state",
    "relay_sync",
    "rithmic_cancel_order",
    "rithmic_connect",
    "rithmic_connected",
    "rithmic_disconnect",
    "rithmic_modify_order",
    "rithmic_orders_start",
    "rithmic_place_bracket",
    "rithmic_place_order",
    "rithmic_positions_ask",
    "rithmic_start",
    "rithmic_stop",
    "rithmic_systems",
    "run_analysis",
    "run_backtest",
    "run_bundled_model",
    "runtime_log",
    "runtime_status",
    "save_config_backup",
    "save_snapshot",
    "search_models",
    "search_symbols",
    "series_append",
    "series_prune",
    "series_range",
    "set_ai_enabled",
    "set_alpaca_creds",
    "set_databento_key",
    "set_kraken_creds",
    "set_kronos_url",
    "set_llm_config",
    "set_llm_key",
    "set_polygon_key",
    "set_relay_key",
    "stop_bundled_model",
    "store_dismiss",
    "store_status",
    "tasty_account",
    "tasty_cancel_complex",
    "tasty_cancel_order",
    "tasty_close_position",
    "tasty_crypto_instruments",
    "tasty_find_close",
    "tasty_history",
    "tasty_option_chain",
    "tasty_option_positions",
    "tasty_options_stream",
    "tasty_options_stream_stop",
    "tasty_order",
    "tasty_orders",
    "tasty_place_bracket",
    "tasty_place_option_order",
    "tasty_place_order",
    "tasty_positions",
    "tasty_stream_shutdown",
    "tasty_stream_start",
    "tasty_stream_stop",
    "tasty_watch",
};

// One expected parameter, written as a brace list of key, type and optional flag. Rows are
// compared as whole vectors, so the position of each parameter counts as much as its contents.
struct P {
  std::string key;
  cmd::Type type;
  bool optional;
  // Needed by EXPECT_EQ on vectors of P. Being defaulted, it compares the fields in turn, and a
  // field added later takes part without further work.
  bool operator==(const P&) const = default;
};

// Finds the row by name and copies its parameters, in table order, into the comparable form. An
// unknown name records a test failure and gives an empty list, so one missing command does not
// stop the checks that follow.
std::vector<P> params_of(std::string_view name) {
  const cmd::Entry* e = cmd::find(name);
  // This has to be EXPECT: the ASSERT macros return without a value, which does not compile in a
  // function that returns a vector.
  EXPECT_NE(e, nullptr) << name;
  std::vector<P> out;
  // A failed EXPECT carries on, so the null pointer has to be kept out of the loop here.
  if (e)
    for (const auto& p : e->params) out.push_back({p.key, p.type, p.optional});
  return out;
}

}  // namespace

// Tallies the table by name and compares the result with kNames. The table itself may be in any
// order, since the map sorts the names. A new command needs its name at the sorted place in kNames
// and a higher count here and in the last test.
TEST(CommandList, HoldsEachNameExactlyOnce) {
  // Checks the handwritten list first, so a slip in kNames ends the test before the table is
  // compared with it.
  ASSERT_EQ(kNames.size(), 133u);
  std::map<std::string, int> seen;
  // A name not yet in the map starts at 0, so its first row makes it 1 and a repeated row makes it
  // 2.
  for (const auto& e : cmd::all()) ++seen[std::string(e.name)];
  // This is the number of distinct names, not of rows: 133 rows with one name repeated would give
  // 132.
  EXPECT_EQ(seen.size(), 133u);
  // Puts the repeated name in the failure message, which the bare count above cannot do.
  for (const auto& [name, n] : seen) EXPECT_EQ(n, 1) << name;
  std::vector<std::string> listed;
  for (const auto& [name, n] : seen) listed.push_back(name);
  // Both sides are in byte order, where an underscore comes before the small letters: "cb_order",
  // then "cb_order_by_client", then "cb_orders".
  EXPECT_EQ(listed, kNames);
}

// Compares the full parameter list of a sample of commands. A parameter added, dropped, renamed or
// moved fails, and so does a changed type or optional flag; commands not named here are not
// covered by this test.
TEST(CommandList, RepresentativeRowsKeepTheirParameters) {
  using T = cmd::Type;
  EXPECT_EQ(params_of("load_history"),
            (std::vector<P>{
                {"symbol", T::Str, false}, {"days", T::U32, true}, {"via", T::Str, true}, {"now", T::Bool, true}}));
  // Only "keep" may be left out, although it has the same list type as the required "tags".
  EXPECT_EQ(params_of("journal_set"), (std::vector<P>{{"tradeKey", T::Str, false},
                                                      {"note", T::Str, false},
                                                      {"tags", T::StrList, false},
                                                      {"edited", T::I64, false},
                                                      {"keep", T::StrList, true}}));
  EXPECT_EQ(params_of("journal_import"), (std::vector<P>{{"rows", T::JournalRows, false}}));
  EXPECT_EQ(params_of("series_range"), (std::vector<P>{{"series", T::Str, false},
                                                       {"symbol", T::Str, false},
                                                       {"fromMs", T::I64, false},
                                                       {"toMs", T::I64, false},
                                                       {"limit", T::I64, true}}));
  EXPECT_EQ(params_of("save_snapshot"), (std::vector<P>{{"bytes", T::Bytes, false}, {"name", T::Str, false}}));
  EXPECT_EQ(params_of("set_ai_enabled"), (std::vector<P>{{"enabled", T::Bool, false}}));
  // An empty list is also what params_of returns for an unknown name; its own null check is what
  // tells a command without parameters from a missing one.
  EXPECT_EQ(params_of("data_keys_present"), std::vector<P>{});
  EXPECT_EQ(params_of("load_events"), (std::vector<P>{{"universe", T::Universe, true}}));
  EXPECT_EQ(params_of("agent_chat"), (std::vector<P>{{"messages", T::ChatMessages, false}}));
  EXPECT_EQ(params_of("load_forecast"), (std::vector<P>{{"candles", T::Candles, false}, {"horizon", T::U32, false}}));
  // "params" is a single entry of type Any, so nothing about its inner shape is pinned here.
  EXPECT_EQ(params_of("run_backtest"), (std::vector<P>{{"symbol", T::Str, false},
                                                       {"years", T::U32, false},
                                                       {"back", T::U32, false},
                                                       {"tfMin", T::U32, false},
                                                       {"params", T::Any, false}}));
  EXPECT_EQ(params_of("rithmic_place_order"), (std::vector<P>{{"symbol", T::Str, false},
                                                              {"side", T::Str, false},
                                                              {"qty", T::F64, false},
                                                              {"orderType", T::Str, false},
                                                              {"limitPrice", T::F64, true},
                                                              {"userTag", T::Str, true}}));
  // Both exit prices are optional, each on its own, and there is no order type or limit price as
  // in the plain order above.
  EXPECT_EQ(params_of("rithmic_place_bracket"), (std::vector<P>{{"symbol", T::Str, false},
                                                                {"side", T::Str, false},
                                                                {"qty", T::F64, false},
                                                                {"takeProfit", T::F64, true},
                                                                {"stopLoss", T::F64, true},
                                                                {"userTag", T::Str, true}}));
  // Unlike the Rithmic order, this one ends in a required "tif", which follows the optional limit
  // price; optional parameters need not come last.
  EXPECT_EQ(params_of("alpaca_place_order"), (std::vector<P>{{"symbol", T::Str, false},
                                                             {"side", T::Str, false},
                                                             {"qty", T::F64, false},
                                                             {"orderType", T::Str, false},
                                                             {"limitPrice", T::F64, true},
                                                             {"tif", T::Str, false}}));
  EXPECT_EQ(params_of("tasty_stream_stop"), (std::vector<P>{{"symbol", T::Str, true}}));
}

// Checks the async flag on four rows and the function pointer on a wider sample, then counts the
// rows of the whole table that have a function at all.
TEST(CommandList, SyncOrAsyncAndBuiltAsBefore) {
  // Hands back the pointer from find unchecked, and the lines below dereference it at once, so
  // each name used here must exist in the table.
  auto row = [](std::string_view n) { return cmd::find(n); };
  EXPECT_FALSE(row("journal_set")->async);
  EXPECT_TRUE(row("load_history")->async);
  // Commands of one broker can differ: starting the Kraken book is synchronous, while placing a
  // Kraken order is not.
  EXPECT_FALSE(row("kraken_book_start")->async);
  EXPECT_TRUE(row("kraken_place_order")->async);
  // Each row holds the function of its kind.
  EXPECT_NE(row("journal_set")->sync_fn, nullptr);
  // The flag and the pointers are separate fields, so a row could be marked async and still lack
  // its async function; load_history is checked for both.
  EXPECT_NE(row("load_history")->async_fn, nullptr);
  EXPECT_NE(row("probe_polygon")->async_fn, nullptr);
  EXPECT_NE(row("oauth_begin")->async_fn, nullptr);
  EXPECT_NE(row("oauth_connected")->sync_fn, nullptr);
  EXPECT_NE(row("kraken_place_order")->async_fn, nullptr);
  EXPECT_NE(row("kraken_status")->sync_fn, nullptr);
  EXPECT_NE(row("load_events")->async_fn, nullptr);
  EXPECT_NE(row("company_news")->async_fn, nullptr);
  EXPECT_NE(row("tasty_place_order")->async_fn, nullptr);
  EXPECT_NE(row("tasty_history")->async_fn, nullptr);
  EXPECT_NE(row("tasty_options_stream")->sync_fn, nullptr);
  EXPECT_NE(row("run_analysis")->async_fn, nullptr);
  EXPECT_NE(row("run_bundled_model")->async_fn, nullptr);
  EXPECT_NE(row("runtime_status")->sync_fn, nullptr);
  std::size_t built = 0;
  // A row adds 1 if either pointer is set, and still only 1 if both are. With 133 rows in the
  // table, a single row without a function would bring the sum down to 132.
  for (const auto& e : cmd::all()) built += (e.sync_fn || e.async_fn) ? 1 : 0;
  EXPECT_EQ(built, 133u);
}
