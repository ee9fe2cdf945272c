#include "store/commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include "store/store.hpp"

namespace lode::store {

namespace {

// The argument reader has already checked each element; this only reshapes it, and
// still refuses (before touching the store) anything that is not a full row.
std::optional<JournalRow> row_of(const Json& e) {
  const Json *key, *note, *tags, *edited;
  if (e.is_object()) {
    auto find = [&](const char* k) -> const Json* {
      auto it = e.find(k);
      return it == e.end() ? nullptr : &*it;
    };
    key = find("trade_key");
    note = find("note");
    tags = find("tags");
    edited = find("edited");
  } else if (e.is_array() && e.size() == 4) {
    key = &e[0];
    note = &e[1];
    tags = &e[2];
    edited = &e[3];
  } else {
    return std::nullopt;
  }
  if (!key || !note || !tags || !edited) return std::nullopt;
  if (!key->is_string() || !note->is_string() || !tags->is_array() || !edited->is_number_integer())
    return std::nullopt;
  JournalRow r;
  r.trade_key = key->get<std::string>();
  r.note = note->get<std::string>();
  for (const auto& t : *tags) {
    if (!t.is_string()) return std::nullopt;
    r.tags.push_back(t.get<std::string>());
  }
  if (edited->is_number_unsigned() && edited->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  r.edited = edited->get<std::int64_t>();
  return r;
}

}  // namespace

Result<Json> cmd_journal_set(cmd::Ctx&, cmd::Args& args) {
  if (auto s = journal_set(args.str(0), args.str(1), args.strs(2), args.i64(3)); !s) return s.error();
  return Json(nullptr);
}

Result<Json> cmd_journal_all(cmd::Ctx&, cmd::Args&) {
  auto rows = journal_all();
  if (!rows) return rows.error();
  Json out = Json::array();
  for (const auto& r : *rows) out.push_back(to_json(r));
  return out;
}

Result<Json> cmd_journal_import(cmd::Ctx&, cmd::Args& args) {
  const Json& list = args.json(0);
  if (!list.is_array()) return err("invalid args `rows` for command `journal_import`: expected a sequence");
  std::vector<JournalRow> rows;
  rows.reserve(list.size());
  for (const auto& e : list) {
    auto r = row_of(e);
    if (!r) return err("invalid args `rows` for command `journal_import`: expected struct JournalRow");
    rows.push_back(std::move(*r));
  }
  auto n = journal_import(rows);
  if (!n) return n.error();
  return Json(*n);
}

Result<Json> cmd_series_append(cmd::Ctx&, cmd::Args& args) {
  if (auto s = series_append(args.str(0), args.str(1), args.i64(2), args.str(3)); !s) return s.error();
  return Json(nullptr);
}

Result<Json> cmd_series_range(cmd::Ctx&, cmd::Args& args) {
  auto rows = series_range(args.str(0), args.str(1), args.i64(2), args.i64(3), args.opt_i64(4));
  if (!rows) return rows.error();
  Json out = Json::array();
  for (const auto& r : *rows) out.push_back(to_json(r));
  return out;
}

Result<Json> cmd_series_prune(cmd::Ctx&, cmd::Args& args) {
  auto n = series_prune(args.str(0), args.i64(1));
  if (!n) return n.error();
  return Json(*n);
}

}  // namespace lode::store
