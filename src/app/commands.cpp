#include "app/commands.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "app/handlers.hpp"

namespace lode::cmd {

namespace {

// Parameters of every command, keys in declaration order.
constexpr Param p_set_llm_config[] = {{"url", Type::Str}, {"model", Type::Str}};
constexpr Param p_set_llm_key[] = {{"key", Type::Str}};
constexpr Param p_set_ai_enabled[] = {{"enabled", Type::Bool}};
constexpr Param p_set_databento_key[] = {{"key", Type::Str}};
constexpr Param p_set_polygon_key[] = {{"key", Type::Str}};
constexpr Param p_clear_data_key[] = {{"which", Type::Str}};
constexpr Param p_set_kronos_url[] = {{"url", Type::Str}};
constexpr Param p_open_external[] = {{"url", Type::Str}};
constexpr Param p_log_event[] = {{"level", Type::Str}, {"message", Type::Str}};
constexpr Param p_save_snapshot[] = {{"bytes", Type::Bytes}, {"name", Type::Str}};
constexpr Param p_save_config_backup[] = {{"json", Type::Str}};
constexpr Param p_series_prune[] = {{"series", Type::Str}, {"beforeMs", Type::I64}};
constexpr Param p_series_range[] = {{"series", Type::Str}, {"symbol", Type::Str}, {"fromMs", Type::I64}, {"toMs", Type::I64}, {"limit", Type::I64, true}};
constexpr Param p_series_append[] = {{"series", Type::Str}, {"symbol", Type::Str}, {"tMs", Type::I64}, {"data", Type::Str}};
constexpr Param p_journal_set[] = {{"tradeKey", Type::Str}, {"note", Type::Str}, {"tags", Type::StrList}, {"edited", Type::I64}};
constexpr Param p_journal_import[] = {{"rows", Type::JournalRows}};
constexpr Param p_databento_stream_start[] = {{"symbols", Type::StrList}};
constexpr Param p_databento_recent_bars[] = {{"symbol", Type::Str}};
constexpr Param p_load_history[] = {{"symbol", Type::Str}, {"days", Type::U32, true}, {"via", Type::Str, true}};
constexpr Param p_load_daily[] = {{"symbol", Type::Str}, {"years", Type::U32, true}, {"via", Type::Str, true}};
constexpr Param p_load_delta[] = {{"symbol", Type::Str}};
constexpr Param p_latest_bar[] = {{"symbol", Type::Str}};
constexpr Param p_load_events[] = {{"universe", Type::Universe, true}};
constexpr Param p_company_news[] = {{"query", Type::Str}, {"tag", Type::Str, true}};
constexpr Param p_search_symbols[] = {{"query", Type::Str}};
constexpr Param p_model_fit[] = {{"model", Type::Str}};
constexpr Param p_run_analysis[] = {{"contract", Type::Str}, {"context", Type::Str}, {"kind", Type::Str, true}};
constexpr Param p_agent_chat[] = {{"messages", Type::ChatMessages}};
constexpr Param p_search_models[] = {{"query", Type::Str}};
constexpr Param p_pull_model[] = {{"model", Type::Str}};
constexpr Param p_run_bundled_model[] = {{"model", Type::Str}, {"quant", Type::Str}};
constexpr Param p_load_forecast[] = {{"candles", Type::Candles}, {"horizon", Type::U32}};
constexpr Param p_run_backtest[] = {{"symbol", Type::Str}, {"years", Type::U32}, {"back", Type::U32}, {"tfMin", Type::U32}, {"params", Type::Any}};
constexpr Param p_tasty_watch[] = {{"symbols", Type::StrList}};
constexpr Param p_tasty_stream_start[] = {{"symbol", Type::Str}};
constexpr Param p_tasty_stream_stop[] = {{"symbol", Type::Str, true}};
constexpr Param p_tasty_options_stream[] = {{"symbols", Type::StrList}};
constexpr Param p_oauth_connected[] = {{"provider", Type::Str}};
constexpr Param p_oauth_disconnect[] = {{"provider", Type::Str}};
constexpr Param p_oauth_set_grant[] = {{"provider", Type::Str}, {"refreshToken", Type::Str}};
constexpr Param p_tasty_place_order[] = {{"symbol", Type::Str}, {"side", Type::Str}, {"qty", Type::F64}, {"orderType", Type::Str}, {"limitPrice", Type::F64, true}, {"stopPrice", Type::F64, true}};
constexpr Param p_tasty_place_bracket[] = {{"symbol", Type::Str}, {"exitSide", Type::Str}, {"qty", Type::F64}, {"tp", Type::F64, true}, {"sl", Type::F64, true}};
constexpr Param p_tasty_close_position[] = {{"symbol", Type::Str}};
constexpr Param p_tasty_cancel_order[] = {{"id", Type::Str}};
constexpr Param p_tasty_cancel_complex[] = {{"id", Type::Str}};
constexpr Param p_tasty_history[] = {{"symbol", Type::Str}, {"hours", Type::I64, true}};
constexpr Param p_tasty_option_chain[] = {{"underlying", Type::Str}};
constexpr Param p_tasty_place_option_order[] = {{"occSymbol", Type::Str}, {"side", Type::Str}, {"qty", Type::F64}, {"orderType", Type::Str}, {"limitPrice", Type::F64, true}};
constexpr Param p_oauth_begin[] = {{"provider", Type::Str}};
constexpr Param p_oauth_probe[] = {{"provider", Type::Str}};
constexpr Param p_rithmic_start[] = {{"symbol", Type::Str}};
constexpr Param p_rithmic_connect[] = {{"user", Type::Str}, {"password", Type::Str}, {"system", Type::Str}};
constexpr Param p_rithmic_place_order[] = {{"symbol", Type::Str}, {"side", Type::Str}, {"qty", Type::I32}, {"orderType", Type::Str}, {"limitPrice", Type::F64, true}};
constexpr Param p_rithmic_place_bracket[] = {{"symbol", Type::Str}, {"side", Type::Str}, {"qty", Type::I32}, {"takeProfit", Type::F64, true}, {"stopLoss", Type::F64, true}};
constexpr Param p_rithmic_modify_order[] = {{"basketId", Type::Str}, {"symbol", Type::Str}, {"qty", Type::I32}, {"limitPrice", Type::F64}};
constexpr Param p_rithmic_cancel_order[] = {{"basketId", Type::Str}};
constexpr Param p_kraken_book_start[] = {{"product", Type::Str}};
constexpr Param p_kraken_book_history[] = {{"product", Type::Str}};
constexpr Param p_set_kraken_creds[] = {{"key", Type::Str}, {"secret", Type::Str}, {"demo", Type::Bool}};
constexpr Param p_kraken_place_order[] = {{"symbol", Type::Str}, {"side", Type::Str}, {"qty", Type::F64}, {"orderType", Type::Str}, {"limitPrice", Type::F64, true}};
constexpr Param p_kraken_cancel_order[] = {{"id", Type::Str}};
constexpr Param p_kraken_close_position[] = {{"symbol", Type::Str}};
constexpr Param p_cb_place_order[] = {{"symbol", Type::Str}, {"side", Type::Str}, {"qty", Type::F64}, {"orderType", Type::Str}, {"limitPrice", Type::F64, true}};
constexpr Param p_cb_cancel_order[] = {{"id", Type::Str}};
constexpr Param p_alpaca_set_mode[] = {{"paper", Type::Bool}};
constexpr Param p_alpaca_stream_start[] = {{"symbol", Type::Str}};
constexpr Param p_set_alpaca_creds[] = {{"key", Type::Str}, {"secret", Type::Str}, {"paper", Type::Bool}};
constexpr Param p_alpaca_place_order[] = {{"symbol", Type::Str}, {"side", Type::Str}, {"qty", Type::F64}, {"orderType", Type::Str}, {"limitPrice", Type::F64, true}, {"tif", Type::Str}};
constexpr Param p_alpaca_cancel_order[] = {{"id", Type::Str}};
constexpr Param p_alpaca_close_position[] = {{"symbol", Type::Str}};
constexpr Param p_alpaca_quote[] = {{"symbol", Type::Str}};

// The 115 commands; false = synchronous (main thread), true = asynchronous (a task).
Entry g_table[] = {
    {"set_llm_config", false, p_set_llm_config},
    {"set_llm_key", false, p_set_llm_key},
    {"set_ai_enabled", false, p_set_ai_enabled},
    {"set_databento_key", false, p_set_databento_key},
    {"set_polygon_key", false, p_set_polygon_key},
    {"clear_data_key", false, p_clear_data_key},
    {"data_keys_present", false, {}},
    {"set_kronos_url", false, p_set_kronos_url},
    {"open_external", false, p_open_external},
    {"open_logs", false, {}},
    {"log_event", false, p_log_event},
    {"save_snapshot", false, p_save_snapshot},
    {"save_config_backup", false, p_save_config_backup},
    {"read_config_backup", false, {}},
    {"series_prune", false, p_series_prune},
    {"series_range", false, p_series_range},
    {"series_append", false, p_series_append},
    {"journal_all", false, {}},
    {"journal_set", false, p_journal_set},
    {"journal_import", false, p_journal_import},
    {"databento_stream_start", false, p_databento_stream_start},
    {"databento_recent_bars", false, p_databento_recent_bars},
    {"load_history", true, p_load_history},
    {"load_daily", true, p_load_daily},
    {"load_delta", true, p_load_delta},
    {"latest_bar", true, p_latest_bar},
    {"probe_polygon", true, {}},
    {"probe_databento", true, {}},
    {"load_events", true, p_load_events},
    {"company_news", true, p_company_news},
    {"load_calendar", true, {}},
    {"load_flights", true, {}},
    {"search_symbols", true, p_search_symbols},
    {"runtime_status", false, {}},
    {"runtime_log", false, {}},
    {"stop_bundled_model", false, {}},
    {"model_fit", false, p_model_fit},
    {"run_analysis", true, p_run_analysis},
    {"agent_chat", true, p_agent_chat},
    {"probe_llm", true, {}},
    {"list_models", true, {}},
    {"search_models", true, p_search_models},
    {"ollama_available", true, {}},
    {"pull_model", true, p_pull_model},
    {"run_bundled_model", true, p_run_bundled_model},
    {"recommended_models", true, {}},
    {"load_forecast", true, p_load_forecast},
    {"probe_kronos", true, {}},
    {"run_backtest", true, p_run_backtest},
    {"tasty_watch", false, p_tasty_watch},
    {"tasty_stream_start", false, p_tasty_stream_start},
    {"tasty_stream_stop", false, p_tasty_stream_stop},
    {"tasty_stream_shutdown", false, {}},
    {"tasty_options_stream", false, p_tasty_options_stream},
    {"tasty_options_stream_stop", false, {}},
    {"oauth_connected", false, p_oauth_connected},
    {"oauth_disconnect", false, p_oauth_disconnect},
    {"oauth_set_grant", false, p_oauth_set_grant},
    {"tasty_account", true, {}},
    {"tasty_positions", true, {}},
    {"tasty_orders", true, {}},
    {"tasty_place_order", true, p_tasty_place_order},
    {"tasty_place_bracket", true, p_tasty_place_bracket},
    {"tasty_close_position", true, p_tasty_close_position},
    {"tasty_cancel_order", true, p_tasty_cancel_order},
    {"tasty_cancel_complex", true, p_tasty_cancel_complex},
    {"tasty_crypto_instruments", true, {}},
    {"tasty_history", true, p_tasty_history},
    {"tasty_option_chain", true, p_tasty_option_chain},
    {"tasty_option_positions", true, {}},
    {"tasty_place_option_order", true, p_tasty_place_option_order},
    {"oauth_begin", true, p_oauth_begin},
    {"oauth_probe", true, p_oauth_probe},
    {"rithmic_connected", false, {}},
    {"rithmic_disconnect", false, {}},
    {"rithmic_start", false, p_rithmic_start},
    {"rithmic_stop", false, {}},
    {"rithmic_orders_start", false, {}},
    {"rithmic_connect", true, p_rithmic_connect},
    {"rithmic_systems", true, {}},
    {"rithmic_place_order", true, p_rithmic_place_order},
    {"rithmic_place_bracket", true, p_rithmic_place_bracket},
    {"rithmic_modify_order", true, p_rithmic_modify_order},
    {"rithmic_cancel_order", true, p_rithmic_cancel_order},
    {"kraken_connected", false, {}},
    {"kraken_disconnect", false, {}},
    {"kraken_status", false, {}},
    {"kraken_book_start", false, p_kraken_book_start},
    {"kraken_book_stop", false, {}},
    {"kraken_book_history", false, p_kraken_book_history},
    {"set_kraken_creds", true, p_set_kraken_creds},
    {"kraken_account", true, {}},
    {"kraken_positions", true, {}},
    {"kraken_orders", true, {}},
    {"kraken_place_order", true, p_kraken_place_order},
    {"kraken_cancel_order", true, p_kraken_cancel_order},
    {"kraken_close_position", true, p_kraken_close_position},
    {"cb_account", true, {}},
    {"cb_orders", true, {}},
    {"cb_place_order", true, p_cb_place_order},
    {"cb_cancel_order", true, p_cb_cancel_order},
    {"alpaca_connected", false, {}},
    {"alpaca_disconnect", false, {}},
    {"alpaca_status", false, {}},
    {"alpaca_set_mode", false, p_alpaca_set_mode},
    {"alpaca_stream_start", false, p_alpaca_stream_start},
    {"alpaca_stream_stop", false, {}},
    {"set_alpaca_creds", true, p_set_alpaca_creds},
    {"alpaca_account", true, {}},
    {"alpaca_positions", true, {}},
    {"alpaca_orders", true, {}},
    {"alpaca_place_order", true, p_alpaca_place_order},
    {"alpaca_cancel_order", true, p_alpaca_cancel_order},
    {"alpaca_close_position", true, p_alpaca_close_position},
    {"alpaca_quote", true, p_alpaca_quote},
};

constexpr std::size_t kCount = sizeof(g_table) / sizeof(g_table[0]);
static_assert(kCount == 115);

// Open-addressing index over the fixed names: lookup hashes the bytes and compares
// length first, then content; nothing is allocated.
constexpr std::size_t kSlots = 512;

std::uint64_t fnv1a(std::string_view s) noexcept {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

struct Index {
  std::array<std::int16_t, kSlots> slot;
  Index() {
    slot.fill(-1);
    for (const Wiring& w : wiring()) {
      for (auto& e : g_table) {
        if (e.name == w.name) {
          e.sync_fn = w.sync_fn;
          e.async_fn = w.async_fn;
        }
      }
    }
    for (std::size_t i = 0; i < kCount; ++i) {
      std::size_t h = fnv1a(g_table[i].name) & (kSlots - 1);
      while (slot[h] >= 0) h = (h + 1) & (kSlots - 1);
      slot[h] = static_cast<std::int16_t>(i);
    }
  }
};

const Index& index() {
  static const Index idx;
  return idx;
}

}  // namespace

const Entry* find(std::string_view name) noexcept {
  const Index& idx = index();
  std::size_t h = fnv1a(name) & (kSlots - 1);
  for (;;) {
    std::int16_t i = idx.slot[h];
    if (i < 0) return nullptr;
    const Entry& e = g_table[i];
    if (e.name.size() == name.size() && std::memcmp(e.name.data(), name.data(), name.size()) == 0) return &e;
    h = (h + 1) & (kSlots - 1);
  }
}

std::span<const Entry> all() {
  (void)index();
  return {g_table, kCount};
}

bool handle(Ctx ctx, Request req, Responder respond) {
  const Entry* e = find(req.name);
  if (!e) return false;
  dispatch(*e, ctx, std::move(req), std::move(respond));
  return true;
}

}  // namespace lode::cmd
