/*
 * Turns the store's commands, as they arrive from the command table, into calls on the store and
 * its answers back into JSON. A row of the table ties a command's name to a field list and a
 * handler; the handler receives the filled argument struct, checks what the field list leaves
 * open, calls the store and wraps the result. A failure the store reports is passed on as the
 * command's error, and a command with nothing to tell answers null. No state is kept here: the
 * journal, the series and the findings live behind the calls.
 */
#include "store/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "store/findings.hpp"
#include "store/store.hpp"

namespace lode::store {

namespace {

// The argument reader has already checked each element; this only reshapes it, and
// still refuses (before touching the store) anything that is not a full row.
std::optional<JournalRow> row_of(const Json& e) {
  // Both accepted shapes end in these four pointers into `e`, so the checks below are written
  // once; nothing is copied until they have passed.
  const Json *key, *note, *tags, *edited;
  if (e.is_object()) {
    // A missing key gives null rather than an exception, and the null check after the branches
    // refuses the row.
    auto find = [&](const char* k) -> const Json* {
      auto it = e.find(k);
      return it == e.end() ? nullptr : &*it;
    };
    key = find("trade_key");
    note = find("note");
    tags = find("tags");
    edited = find("edited");
  } else if (e.is_array() && e.size() == 4) {
    // The array form has no names, so position alone decides: ["k1", "text", ["a"], 5] reads as
    // trade_key, note, tags, edited.
    key = &e[0];
    note = &e[1];
    tags = &e[2];
    edited = &e[3];
  } else {
    return std::nullopt;
  }
  if (!key || !note || !tags || !edited) return std::nullopt;
  // A number written with a fraction, such as 5.0, is a float to the JSON library and is refused
  // here; negative integers pass.
  if (!key->is_string() || !note->is_string() || !tags->is_array() || !edited->is_number_integer()) return std::nullopt;
  JournalRow r;
  r.trade_key = key->get<std::string>();
  r.note = note->get<std::string>();
  // An empty array is a row without tags; a single element that is not a string refuses the whole
  // row.
  for (const auto& t : *tags) {
    if (!t.is_string()) return std::nullopt;
    r.tags.push_back(t.get<std::string>());
  }
  // The JSON library converts without a range check: 9223372036854775808, one above INT64_MAX,
  // would come out as the most negative 64-bit value, so it is refused before the conversion.
  if (edited->is_number_unsigned() && edited->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  r.edited = edited->get<std::int64_t>();
  return r;
}

// ---- arguments -------------------------------------------------------------------------

struct JournalSet {
  std::string trade_key;
  std::string note;
  std::vector<std::string> tags;
  std::int64_t edited = 0;
  // The stored columns to leave as they are ("note", "tags"): ones that could not be read
  // whole and that the trader did not change.
  std::optional<std::vector<std::string>> keep;
};
// The argument is named `tradeKey` here, while a row in its object form, as `row_of` reads it,
// uses `trade_key`.
constexpr auto kJournalSet =
    cmd::fields(cmd::field("tradeKey", &JournalSet::trade_key), cmd::field("note", &JournalSet::note),
                cmd::field("tags", &JournalSet::tags), cmd::field("edited", &JournalSet::edited),
                cmd::opt("keep", &JournalSet::keep));

struct JournalImport {
  Json rows;  // [JournalRow], each in its object form
};
constexpr auto kJournalImport = cmd::fields(cmd::field("rows", &JournalImport::rows, cmd::Type::JournalRows));

struct SeriesAppend {
  std::string series;
  std::string symbol;
  std::int64_t t_ms = 0;
  std::string data;
};
constexpr auto kSeriesAppend =
    cmd::fields(cmd::field("series", &SeriesAppend::series), cmd::field("symbol", &SeriesAppend::symbol),
                cmd::field("tMs", &SeriesAppend::t_ms), cmd::field("data", &SeriesAppend::data));

struct SeriesRange {
  std::string series;
  std::string symbol;
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
  std::optional<std::int64_t> limit;
};
// Without `limit` the optional stays empty and is handed to the store that way, so an absent limit
// is not confused with 0.
constexpr auto kSeriesRange =
    cmd::fields(cmd::field("series", &SeriesRange::series), cmd::field("symbol", &SeriesRange::symbol),
                cmd::field("fromMs", &SeriesRange::from_ms), cmd::field("toMs", &SeriesRange::to_ms),
                cmd::opt("limit", &SeriesRange::limit));

struct SeriesPrune {
  std::string series;
  std::int64_t before_ms = 0;
};
constexpr auto kSeriesPrune =
    cmd::fields(cmd::field("series", &SeriesPrune::series), cmd::field("beforeMs", &SeriesPrune::before_ms));

struct StoreDismiss {
  std::vector<std::string> ids;
};
constexpr auto kStoreDismiss = cmd::fields(cmd::field("ids", &StoreDismiss::ids));

// ---- commands ----------------------------------------------------------------------------

Result<Json> cmd_journal_set(cmd::Ctx&, JournalSet& a) {
  // An absent `keep` is read as an empty list and sets neither flag. A repeated name sets the same
  // flag again, and an unknown one ends the command before the journal is touched.
  KeepStored keep;
  for (const auto& column : a.keep.value_or(std::vector<std::string>{})) {
    if (column == "note")
      keep.note = true;
    else if (column == "tags")
      keep.tags = true;
    else
      return err(
          fmt::format("invalid args `keep` for command `journal_set`: no column {} to keep", text::lossy(column)));
  }
  if (auto s = journal_set(a.trade_key, a.note, a.tags, a.edited, keep); !s) return s.error();
  return Json(nullptr);
}

Result<Json> cmd_journal_all(cmd::Ctx&, cmd::NoArgs&) {
  auto rows = journal_all();
  if (!rows) return rows.error();
  // Starting from an array makes an empty journal answer [] rather than null.
  Json out = Json::array();
  for (const auto& r : *rows) out.push_back(to_json(r));
  return out;
}

Result<Json> cmd_journal_import(cmd::Ctx&, JournalImport& a) {
  const Json& list = a.rows;
  if (!list.is_array()) return err("invalid args `rows` for command `journal_import`: expected a sequence");
  std::vector<JournalRow> rows;
  rows.reserve(list.size());
  // The whole list is reshaped before the store is called: if the second of three rows is
  // malformed, `journal_import` is not reached and the first is not written either.
  for (const auto& e : list) {
    auto r = row_of(e);
    if (!r) return err("invalid args `rows` for command `journal_import`: expected struct JournalRow");
    rows.push_back(std::move(*r));
  }
  auto n = journal_import(rows);
  if (!n) return n.error();
  return Json(*n);
}

Result<Json> cmd_series_append(cmd::Ctx&, SeriesAppend& a) {
  if (auto s = series_append(a.series, a.symbol, a.t_ms, a.data); !s) return s.error();
  return Json(nullptr);
}

Result<Json> cmd_series_range(cmd::Ctx&, SeriesRange& a) {
  auto rows = series_range(a.series, a.symbol, a.from_ms, a.to_ms, a.limit);
  if (!rows) return rows.error();
  Json out = Json::array();
  for (const auto& r : *rows) out.push_back(to_json(r));
  return out;
}

Result<Json> cmd_series_prune(cmd::Ctx&, SeriesPrune& a) {
  auto n = series_prune(a.series, a.before_ms);
  if (!n) return n.error();
  return Json(*n);
}

// How the store's opening went: whether it is open, damage found at start, the copy kept
// aside and how many notes were read back, or why it stayed closed; and every finding kept
// until the trader dismisses it, this start's and earlier ones.
Result<Json> cmd_store_status(cmd::Ctx&, cmd::NoArgs&) {
  // One copy of the report serves all the fields below, so they describe the same state; the
  // findings are fetched separately.
  const Report r = report();
  // An empty text means there is nothing to tell and becomes null. The others go through
  // `text::lossy` because the JSON library by default throws when it serialises bytes that are not
  // UTF-8.
  auto text_or_null = [](const std::string& t) { return t.empty() ? Json(nullptr) : Json(text::lossy(t)); };
  // A negative count stands for no count and becomes null, which keeps it apart from a real zero:
  // -1 gives null, 0 gives 0.
  return Json{{"open", r.open},
              {"damage", text_or_null(r.damage)},
              {"copy", text_or_null(r.copy)},
              {"recovered", r.recovered < 0 ? Json(nullptr) : Json(r.recovered)},
              {"unrecovered", r.unrecovered < 0 ? Json(nullptr) : Json(r.unrecovered)},
              {"unrecoveredPoints", r.unrecovered_points < 0 ? Json(nullptr) : Json(r.unrecovered_points)},
              {"error", text_or_null(r.error)},
              {"findings", findings()}};
}

// The trader has seen these findings; answers how many were dropped.
Result<Json> cmd_store_dismiss(cmd::Ctx&, StoreDismiss& a) {
  // Ids that match no finding are skipped without an error, and a repeated id counts once, so the
  // answer can be smaller than the list sent.
  auto n = dismiss_findings(a.ids);
  if (!n) return n.error();
  return Json(*n);
}

// The handlers for `journal_set` and `journal_import` spell their command's name in their error
// texts, so a rename here has to be made there too.
constexpr cmd::Entry kRows[] = {
    cmd::sync_row<kJournalSet, &cmd_journal_set>("journal_set"),
    cmd::sync_row<cmd::kNoArgs, &cmd_journal_all>("journal_all"),
    cmd::sync_row<kJournalImport, &cmd_journal_import>("journal_import"),
    cmd::sync_row<kSeriesAppend, &cmd_series_append>("series_append"),
    cmd::sync_row<kSeriesRange, &cmd_series_range>("series_range"),
    cmd::sync_row<kSeriesPrune, &cmd_series_prune>("series_prune"),
    cmd::sync_row<cmd::kNoArgs, &cmd_store_status>("store_status"),
    cmd::sync_row<kStoreDismiss, &cmd_store_dismiss>("store_dismiss"),
};

}  // namespace

// The table is a constant that lives for the whole run, so an answer that refers to it stays
// valid.
cmd::Rows commands() { return kRows; }

}  // namespace lode::store
