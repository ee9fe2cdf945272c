#include "app/commands.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "app/describe.hpp"
#include "app/handlers.hpp"
#include "app/json_scan.hpp"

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

const char* expected_of(Type t) {
  switch (t) {
    case Type::Str: return "a string";
    case Type::Bool: return "a boolean";
    case Type::F64: return "f64";
    case Type::I32: return "i32";
    case Type::I64: return "i64";
    case Type::U32: return "u32";
    default: return "a sequence";
  }
}

using Reason = std::optional<std::string>;

Reason check_scalar(const Json& v, Type t) {
  switch (t) {
    case Type::Str:
      if (v.is_string()) return std::nullopt;
      break;
    case Type::Bool:
      if (v.is_boolean()) return std::nullopt;
      break;
    case Type::F64:
      if (v.is_number()) return std::nullopt;
      break;
    case Type::I32:
    case Type::I64:
    case Type::U32: {
      if (!v.is_number_integer()) break;
      std::int64_t lo, hi;
      if (t == Type::I32) lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
      else if (t == Type::U32) lo = 0, hi = std::numeric_limits<std::uint32_t>::max();
      else lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
      if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(hi)) return std::nullopt;
      } else {
        std::int64_t x = v.get<std::int64_t>();
        if (x >= lo && x <= hi) return std::nullopt;
      }
      break;
    }
    case Type::Any:
      return std::nullopt;
    default:
      break;
  }
  return describe::mismatch(v, expected_of(t));
}

Reason check_field(const Json& v, Type t) {
  if (t != Type::StrList) return check_scalar(v, t);
  if (!v.is_array()) return describe::mismatch(v, "a sequence");
  for (const auto& e : v)
    if (auto r = check_scalar(e, Type::Str)) return r;
  return std::nullopt;
}

// A record sent in its array form becomes the object form, so operations read one shape.
void to_objects(Json& list, std::initializer_list<const char*> names) {
  for (auto& e : list) {
    if (!e.is_array()) continue;
    Json o = Json::object();
    std::size_t i = 0;
    for (const char* n : names) o[n] = std::move(e[i++]);
    e = std::move(o);
  }
}

struct Field {
  const char* name;
  Type type;
};

// A record: an object with the record's own field names (extras ignored); with
// `seq_ok` also an array of the fields in order.
Reason check_record(const Json& v, const char* record, std::initializer_list<Field> fields, bool seq_ok = false) {
  if (seq_ok && v.is_array()) {
    if (v.size() != fields.size())
      return fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), record, fields.size());
    std::size_t i = 0;
    for (const Field& f : fields)
      if (auto r = check_field(v[i++], f.type)) return r;
    return std::nullopt;
  }
  if (!v.is_object()) return describe::mismatch(v, fmt::format("struct {}", record));
  // Fields are checked in the order they arrive; missing ones afterwards, in field order.
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (const Field& f : fields) {
      if (it.key() != f.name) continue;
      if (auto r = check_field(it.value(), f.type)) return r;
    }
  }
  for (const Field& f : fields)
    if (!v.contains(f.name)) return fmt::format("missing field `{}`", f.name);
  return std::nullopt;
}

Reason check_chat(const Json& v) {
  if (auto r = check_record(v, "ChatMessage", {{"role", Type::Str}, {"content", Type::Str}})) return r;
  const std::string role = v["role"].get<std::string>();
  if (role != "system" && role != "user" && role != "assistant")
    return fmt::format("unknown variant `{}`, expected one of `system`, `user`, `assistant`", role);
  return std::nullopt;
}

Reason check_value(const Json& v, Type t) {
  auto list = [&](auto&& each) -> Reason {
    if (!v.is_array()) return describe::mismatch(v, "a sequence");
    for (const auto& e : v)
      if (auto r = each(e)) return r;
    return std::nullopt;
  };
  switch (t) {
    case Type::StrList:
      return list([](const Json& e) { return check_scalar(e, Type::Str); });
    case Type::JournalRows:
      return list([](const Json& e) {
        return check_record(e, "JournalRow",
                            {{"trade_key", Type::Str}, {"note", Type::Str}, {"tags", Type::StrList}, {"edited", Type::I64}},
                            true);
      });
    case Type::Universe:
      return list([](const Json& e) {
        return check_record(e, "UniverseItem", {{"symbol", Type::Str}, {"name", Type::Str}});
      });
    case Type::ChatMessages:
      return list([](const Json& e) { return check_chat(e); });
    case Type::Candles:
      return list([](const Json& e) {
        return check_record(e, "Candle",
                            {{"time", Type::I64}, {"open", Type::F64}, {"high", Type::F64}, {"low", Type::F64},
                             {"close", Type::F64}, {"volume", Type::F64}},
                            true);
      });
    default:
      return check_scalar(v, t);
  }
}

Result<Json> not_built(std::string_view name) { return err(fmt::format("{} is not built yet", name)); }

Result<Json> run_sync(const Entry& e, Ctx& ctx, Args& args) {
  if (!e.sync_fn) return not_built(e.name);
  try {
    return e.sync_fn(ctx, args);
  } catch (const std::exception& ex) {
    return err(ex.what());
  }
}

rt::awaitable<void> run_async(const Entry* e, Ctx ctx, Request req, Responder respond) {
  Result<Json> out = err("");
  try {
    auto args = read_args(*e, req);
    req.args.clear();
    req.args.shrink_to_fit();
    if (!args) {
      out = args.error();
    } else if (!e->async_fn) {
      out = not_built(e->name);
    } else {
      out = co_await e->async_fn(ctx, std::move(args.value()));
    }
  } catch (const std::exception& ex) {
    out = err(ex.what());
  }
  respond(std::move(out));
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

std::string not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

namespace {
constexpr std::uint8_t kRawJsonSubtype = 0x4A;
}

Json raw_json(std::string text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kRawJsonSubtype);
}

void render_to(std::string& out, const Json& value) {
  if (value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRawJsonSubtype) {
    const auto& b = value.get_binary();
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
    return;
  }
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string render(const Json& value) {
  std::string out;
  render_to(out, value);
  return out;
}

Result<Args> read_args(const Entry& e, const Request& req) {
  Args args;
  args.values.resize(e.params.size());
  args.byte_values.resize(e.params.size());
  if (e.params.empty()) return args;
  auto invalid = [&](const Param& p, const std::string& reason) {
    return err(fmt::format("invalid args `{}` for command `{}`: {}", p.key, e.name, reason));
  };
  if (req.bytes_payload)
    return invalid(e.params[0], fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                            e.name, e.params[0].key));
  auto members = jscan::members(req.args.empty() ? std::string_view("{}") : std::string_view(req.args));
  if (!members) return invalid(e.params[0], members.message());
  for (std::size_t i = 0; i < e.params.size(); ++i) {
    const Param& p = e.params[i];
    // The last member of a name wins, as when the object is read into a map.
    const jscan::Member* m = nullptr;
    for (const auto& mem : *members)
      if (mem.key == p.key) m = &mem;
    bool is_null = m && m->value == "null";
    if (!m || (p.optional && is_null)) {
      if (p.optional) continue;
      return invalid(p, fmt::format("command {} missing required key {}", e.name, p.key));
    }
    if (p.type == Type::Bytes) {
      auto bytes = jscan::byte_array(m->value);
      if (!bytes) return invalid(p, bytes.message());
      args.byte_values[i] = std::move(bytes.value());
      args.values[i] = true;  // present
      continue;
    }
    Json v = Json::parse(m->value, nullptr, false);
    if (auto r = check_value(v, p.type)) return invalid(p, *r);
    if (p.type == Type::JournalRows) to_objects(v, {"trade_key", "note", "tags", "edited"});
    if (p.type == Type::Candles) to_objects(v, {"time", "open", "high", "low", "close", "volume"});
    args.values[i] = std::move(v);
  }
  return args;
}

void dispatch(const Entry& e, Ctx ctx, Request req, Responder respond) {
  if (e.async) {
    rt::spawn(run_async(&e, ctx, std::move(req), std::move(respond)));
    return;
  }
  auto args = read_args(e, req);
  if (!args) {
    respond(args.error());
    return;
  }
  respond(run_sync(e, ctx, args.value()));
}

bool handle(Ctx ctx, Request req, Responder respond) {
  const Entry* e = find(req.name);
  if (!e) return false;
  dispatch(*e, ctx, std::move(req), std::move(respond));
  return true;
}

}  // namespace lode::cmd
