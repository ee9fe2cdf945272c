#pragma once
// Command handlers of the settings and the data keys. All synchronous; each answers null
// except data_keys_present, and none fails: an unacceptable value is ignored.
#include "cmd/commands.hpp"

namespace lode::config {

Result<Json> cmd_set_llm_config(cmd::Ctx& ctx, cmd::Args& args);     // url, model
Result<Json> cmd_set_kronos_url(cmd::Ctx& ctx, cmd::Args& args);     // url
Result<Json> cmd_set_ai_enabled(cmd::Ctx& ctx, cmd::Args& args);     // enabled
Result<Json> cmd_set_llm_key(cmd::Ctx& ctx, cmd::Args& args);        // key
Result<Json> cmd_set_databento_key(cmd::Ctx& ctx, cmd::Args& args);  // key
Result<Json> cmd_set_polygon_key(cmd::Ctx& ctx, cmd::Args& args);    // key
Result<Json> cmd_clear_data_key(cmd::Ctx& ctx, cmd::Args& args);     // which
// [polygon, databento, model key] as three booleans.
Result<Json> cmd_data_keys_present(cmd::Ctx& ctx, cmd::Args& args);

}  // namespace lode::config
