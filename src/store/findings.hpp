#pragma once
// What the store found damaged, kept until the trader has seen it: a start's own word (a
// damaged file or log, the copy kept aside, a store left closed by its damage) and each
// journal note that could not be read whole. The record is a small file beside the store
// and apart from it, so that it outlives the run that found the damage and a store too
// damaged to open. A store left closed for another reason (another program holding it) is
// told for the run it happened in only.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace lode::store {

struct Report;

inline constexpr const char* kFindingsFile = "store-findings.json";
// Appended to the record's name to keep a record that could not be read ("….corrupt", "-2", …).
inline constexpr const char* kFindingsAsideSuffix = ".corrupt";
inline constexpr int kFindingsAsideNames = 20;

// A journal row that could not be read whole: its trade key (ill-formed bytes as U+FFFD),
// the columns that could not be read as their type, and whether it was left out of the
// answer (a key that cannot be read names no trade, and a write under its readable form
// would make another row).
struct DamagedRow {
  std::string trade_key;
  std::vector<std::string> columns;
  std::int64_t edited = 0;
  bool set_aside = false;
};

// A start: reads the record kept in `folder` (empty: none is kept, and the findings live
// for this run only) and adds what `r`, this start's report, tells. Damage carried for a
// file other than the one now in place (`store_identity`, file_identity() of the store's
// file) has been acted on, and is dropped.
void keep_start_findings(const std::filesystem::path& folder, const Report& r, const std::string& store_identity = {});

// A statement found the open store damaged: kept as a store finding with `running` true,
// until dismissed. When its mark could not be written, the damage is also carried for the
// next start, for the file `unmarked_file` names (file_identity()), and no dismissal drops it
// before a start acts on it. Fails when the record could not be written.
Status keep_running_finding(const std::string& damage, const std::string& unmarked_file = {});

// The damage a run carried in the record in `folder` for the file `identity` names; empty
// when there is none.
std::string unmarked_damage(const std::filesystem::path& folder, const std::string& identity);

// The journal's rows that could not be read whole, as a read of every row found them: new
// ones are kept, and those read whole again (rewritten by an edit) or gone are dropped.
void keep_row_findings(const std::vector<DamagedRow>& rows);

// The findings not yet dismissed, oldest first, each an object with `id`, `kind` ("store"
// or "row") and `at` (Unix milliseconds); a store finding adds `open`, `damage`, `copy`,
// `recovered`, `unrecovered`, `unrecoveredPoints` and `error` as the store's status gives
// them, `kept` (false for a word told in this run only) and `running` (found by a statement
// while the store ran); a row finding adds `tradeKey`,
// `columns` and `setAside`.
nlohmann::ordered_json findings();

// The trader has seen these: they are dropped from the record (a row's stays dismissed
// while the row reads as damaged). Answers how many were dropped; fails when the record
// could not be written (they are dropped for this run all the same).
Result<std::uint64_t> dismiss_findings(const std::vector<std::string>& ids);

}  // namespace lode::store
