#pragma once
// Command handlers of the local store. Arguments arrive checked, in declaration order.
#include "cmd/commands.hpp"
#include "core/result.hpp"

namespace lode::store {

using cmd::Json;

// tradeKey: Str, note: Str, tags: StrList, edited: I64 -> null
Result<Json> cmd_journal_set(cmd::Ctx& ctx, cmd::Args& args);
// (none) -> [JournalRow]
Result<Json> cmd_journal_all(cmd::Ctx& ctx, cmd::Args& args);
// rows: JournalRows -> count
Result<Json> cmd_journal_import(cmd::Ctx& ctx, cmd::Args& args);
// series: Str, symbol: Str, tMs: I64, data: Str -> null
Result<Json> cmd_series_append(cmd::Ctx& ctx, cmd::Args& args);
// series: Str, symbol: Str, fromMs: I64, toMs: I64, limit: I64 optional -> [SeriesRow]
Result<Json> cmd_series_range(cmd::Ctx& ctx, cmd::Args& args);
// series: Str, beforeMs: I64 -> count
Result<Json> cmd_series_prune(cmd::Ctx& ctx, cmd::Args& args);

}  // namespace lode::store
