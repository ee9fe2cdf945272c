/*
 * Parses JSON text into a tree and reads typed fields from it, with bad input reported as an error
 * value. parse records repeated keys inside the object itself, as extra members under two reserved
 * names, and the two Record openers look for them later. A Record keeps just a pointer to the
 * value and the key names. Its typed getters all go through field, which hides whether the record
 * came as an object or an array.
 */
#include "core/json_record.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace lode::jrec {

namespace {

// Kept in an object that repeated a key; no service sends a key starting with U+0001.
constexpr const char* kDuplicateMark =
    "\x01"
    "duplicate key";
// Every key the object repeated, for readers that ignore repeats of keys they do not read.
constexpr const char* kDuplicatesMark =
    "\x01"
    "duplicate keys";

}  // namespace

Result<Json> parse(std::string_view text) {
  // The JSON library skips a leading byte-order mark by itself, so it has to be refused before
  // parsing.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return err("invalid JSON");
  // The parser keeps the last of two equal keys without a word: watch the keys of each
  // open object and mark the object when it closes.
  std::vector<std::set<std::string>> open;
  std::vector<std::optional<std::string>> repeated;
  std::vector<std::vector<std::string>> all_repeated;
  Json::parser_callback_t cb = [&](int, Json::parse_event_t ev, Json& parsed) {
    switch (ev) {
      case Json::parse_event_t::object_start:
        open.emplace_back();
        repeated.emplace_back();
        all_repeated.emplace_back();
        break;
      case Json::parse_event_t::key:
        // insert reports false for a key this object already had. For {"a":1,"b":2,"a":3,"a":4}
        // the first repeat is kept as "a" and the full list becomes ["a","a"].
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) {
          if (!repeated.back()) repeated.back() = parsed.get<std::string>();
          all_repeated.back().push_back(parsed.get<std::string>());
        }
        break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) {
          // The marks wait until here because parsed is now the finished object, while at a key
          // event it is just the key. The three stacks grow and shrink together, so back() belongs
          // to this object even when others enclose it.
          if (repeated.back() && parsed.is_object()) {
            parsed[kDuplicateMark] = *repeated.back();
            parsed[kDuplicatesMark] = all_repeated.back();
          }
          open.pop_back();
          repeated.pop_back();
          all_repeated.pop_back();
        }
        break;
      default: break;
    }
    return true;
  };
  Json j = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error comes back as a discarded value.
  if (j.is_discarded()) return err("invalid JSON");
  return j;
}

std::optional<std::string> duplicate_key(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(kDuplicateMark);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    // The parser stores 3 as unsigned and -3 as signed, so both integer cases are needed to print
    // the full range.
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    // dump adds the quotes and escapes; the replace handler substitutes invalid UTF-8, where the
    // default would throw.
    case Json::value_t::string: return fmt::format("string {}", v.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "value";
  }
}

Result<std::vector<const Json*>> list(const Json& parent, std::string_view key) {
  // The pointers lead into parent's array, so parent must stay alive and unchanged while they are
  // used.
  std::vector<const Json*> out;
  if (!parent.is_object()) return out;
  auto it = parent.find(key);
  if (it == parent.end()) return out;
  if (!it->is_array()) return err(fmt::format("invalid type: {}, expected a sequence at `{}`", describe(*it), key));
  out.reserve(it->size());
  for (const auto& e : *it) out.push_back(&e);
  return out;
}

Result<Record> Record::open_object(const Json& value, std::span<const std::string_view> keys, std::string_view name) {
  if (!value.is_object()) return err(fmt::format("invalid type: {}, expected {} as a map", describe(value), name));
  // Checks the full list, not the first repeat alone: with keys {"size"} and repeats "note" then
  // "size", the first would hide the one that matters.
  auto it = value.find(kDuplicatesMark);
  if (it != value.end() && it->is_array())
    for (const auto& k : *it)
      if (k.is_string() && std::find(keys.begin(), keys.end(), k.get_ref<const std::string&>()) != keys.end())
        return err(fmt::format("duplicate field `{}` in {}", k.get<std::string>(), name));
  return Record(&value, keys);
}

Result<Record> Record::open(const Json& value, std::span<const std::string_view> keys, std::string_view name) {
  if (value.is_object()) {
    if (auto dup = duplicate_key(value)) return err(fmt::format("duplicate field `{}` in {}", *dup, name));
    return Record(&value, keys);
  }
  if (value.is_array()) {
    // With two keys, an array of three fails, while an array of one passes and its second field
    // reads as missing.
    if (value.size() > keys.size())
      return err(
          fmt::format("invalid length {}, expected {} with at most {} elements", value.size(), name, keys.size()));
    return Record(&value, keys);
  }
  return err(fmt::format("invalid type: {}, expected {} as a map or a sequence", describe(value), name));
}

const Json* Record::field(std::size_t i) const {
  if (i >= keys_.size()) return nullptr;
  // In an array the position alone decides, so reordering the keys passed to open changes which
  // element a name stands for.
  if (v_->is_array()) return i < v_->size() ? &(*v_)[i] : nullptr;
  auto it = v_->find(keys_[i]);
  return it == v_->end() ? nullptr : &*it;
}

// The getters call this after field(i) found a value, so i is within keys_.
Error Record::mismatch(std::size_t i, const Json& found, std::string_view expected) const {
  return err(fmt::format("invalid type: {}, expected {} at `{}`", describe(found), expected, keys_[i]));
}

Result<std::string> Record::text(std::size_t i) const {
  const Json* f = field(i);
  if (!f) return std::string();
  if (!f->is_string()) return mismatch(i, *f, "a string");
  return f->get<std::string>();
}

Result<double> Record::number(std::size_t i) const {
  const Json* f = field(i);
  if (!f) return 0.0;
  if (!f->is_number()) return mismatch(i, *f, "a number");
  // Integers are accepted and converted; beyond 2^53 a double may round them.
  return f->get<double>();
}

Result<bool> Record::boolean(std::size_t i) const {
  const Json* f = field(i);
  if (!f) return false;
  if (!f->is_boolean()) return mismatch(i, *f, "a boolean");
  return f->get<bool>();
}

Result<std::optional<double>> Record::opt_number(std::size_t i) const {
  const Json* f = field(i);
  if (!f || f->is_null()) return std::optional<double>();
  if (!f->is_number()) return mismatch(i, *f, "a number");
  return std::optional<double>(f->get<double>());
}

Result<std::optional<std::string>> Record::opt_text(std::size_t i) const {
  const Json* f = field(i);
  if (!f || f->is_null()) return std::optional<std::string>();
  if (!f->is_string()) return mismatch(i, *f, "a string");
  return std::optional<std::string>(f->get<std::string>());
}

}  // namespace lode::jrec
