/*
 * Binds command names to the functions that carry them out, gathered from the settings, market
 * data, news, store and desktop modules. Each row fills one of two function slots, the synchronous
 * or the asynchronous one, and wiring hands the table out as a read-only view.
 */
#include "app/handlers.hpp"

#include "history/history.hpp"
#include "app/utilities.hpp"
#include "calendar/calendar.hpp"
#include "config/commands.hpp"
#include "databento/live.hpp"
#include "databento/probe.hpp"
#include "databento/recent_bars.hpp"
#include "flights/command.hpp"
#include "store/commands.hpp"
#include "symsearch/symsearch.hpp"

namespace lode::cmd {

namespace {
// Rows are filled by position: name, sync_fn, async_fn. A synchronous command gives its function
// second and leaves async_fn at its default null; an asynchronous one must write nullptr first, as
// load_history does. The names are string literals, so the string_view in each row stays valid for
// the whole run.
const Wiring kWiring[] = {
    // settings record and data keys
    {"set_llm_config", &config::cmd_set_llm_config},
    {"set_kronos_url", &config::cmd_set_kronos_url},
    {"set_ai_enabled", &config::cmd_set_ai_enabled},
    {"set_llm_key", &config::cmd_set_llm_key},
    {"set_databento_key", &config::cmd_set_databento_key},
    {"set_polygon_key", &config::cmd_set_polygon_key},
    {"clear_data_key", &config::cmd_clear_data_key},
    {"data_keys_present", &config::cmd_data_keys_present},
    // market data
    {"probe_databento", nullptr, &databento::cmd_probe_databento},
    {"databento_stream_start", &databento::cmd_databento_stream_start},
    {"databento_recent_bars", &databento::cmd_databento_recent_bars},
    {"load_history", nullptr, &history::cmd_load_history},
    {"load_daily", nullptr, &history::cmd_load_daily},
    {"latest_bar", nullptr, &history::cmd_latest_bar},
    {"load_delta", nullptr, &history::cmd_load_delta},
    {"probe_polygon", nullptr, &history::cmd_probe_polygon},
    // news and world monitor
    {"search_symbols", nullptr, &symsearch::cmd_search_symbols},
    {"load_calendar", nullptr, &calendar::cmd_load_calendar},
    {"load_flights", nullptr, &flights::cmd_load_flights},
    // local store and trade journal
    {"journal_set", &store::cmd_journal_set},
    {"journal_all", &store::cmd_journal_all},
    {"journal_import", &store::cmd_journal_import},
    {"series_append", &store::cmd_series_append},
    {"series_range", &store::cmd_series_range},
    {"series_prune", &store::cmd_series_prune},
    // desktop utilities
    {"save_snapshot", &app::cmd_save_snapshot},
    {"save_config_backup", &app::cmd_save_config_backup},
    {"read_config_backup", &app::cmd_read_config_backup},
    {"open_external", &app::cmd_open_external},
    {"open_logs", &app::cmd_open_logs},
    {"log_event", &app::cmd_log_event},
};
}  // namespace

// The span points into a static table, so a caller may keep it. Its length is taken from the array
// and follows when rows are added.
std::span<const Wiring> wiring() { return {kWiring, std::size(kWiring)}; }

}  // namespace lode::cmd
