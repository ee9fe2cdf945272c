#include "core/strict_json.hpp"

#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace lode::sjson {

Result<Json> parse(std::string_view text, const FieldTest& is_field) {
  std::vector<std::set<std::string, std::less<>>> open;  // keys seen per open object
  std::optional<std::string> dup;
  auto cb = [&](int /*depth*/, Json::parse_event_t ev, Json& parsed) {
    using E = Json::parse_event_t;
    if (ev == E::object_start) {
      open.emplace_back();
    } else if (ev == E::object_end) {
      if (!open.empty()) open.pop_back();
    } else if (ev == E::key && !dup && !open.empty()) {
      const auto& k = parsed.get_ref<const std::string&>();
      if ((!is_field || is_field(open.size(), k)) && !open.back().insert(k).second) dup = k;
    }
    return true;
  };
  Json v = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (v.is_discarded()) return err("expected value");
  if (dup) return err(fmt::format("duplicate field `{}`", *dup));
  return v;
}

std::string kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::string: return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: {
      std::string t = fmt::format("{}", v.get<double>());
      if (t.find_first_of(".eEn") == std::string::npos) t += ".0";  // 120 reads as 120.0
      return fmt::format("floating point `{}`", t);
    }
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "value";
  }
}

Result<const Json*> required(const Json& obj, std::string_view key) {
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end()) return &*it;
  }
  return err(fmt::format("missing field `{}`", key));
}

const Json* optional(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return err(fmt::format("invalid type: {}, expected a string", kind(v)));
}

Result<std::int64_t> int64(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return err(fmt::format("invalid value: integer `{}`, expected i64", u));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return err(fmt::format("invalid type: {}, expected i64", kind(v)));
}

Result<bool> boolean(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return err(fmt::format("invalid type: {}, expected a boolean", kind(v)));
}

}  // namespace lode::sjson
