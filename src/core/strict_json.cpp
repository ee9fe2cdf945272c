#include "core/strict_json.hpp"

#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace lode::sjson {

Result<Json> parse(std::string_view text, const FieldTest& is_field) {
  struct Frame {
    bool object;
    std::string last_key;                     // of an object: its member being read
    std::set<std::string, std::less<>> seen;  // of an object: the field keys met
  };
  std::vector<Frame> open;
  Path path;  // of the innermost open container
  std::optional<std::string> dup;
  auto cb = [&](int /*depth*/, Json::parse_event_t ev, Json& parsed) {
    using E = Json::parse_event_t;
    switch (ev) {
      case E::object_start:
      case E::array_start:
        if (!open.empty()) path.push_back(open.back().object ? open.back().last_key : "[]");
        open.push_back(Frame{ev == E::object_start, {}, {}});
        break;
      case E::object_end:
      case E::array_end:
        if (!open.empty()) open.pop_back();
        if (!path.empty() && !open.empty()) path.pop_back();
        break;
      case E::key:
        if (!open.empty() && open.back().object) {
          Frame& f = open.back();
          f.last_key = parsed.get_ref<const std::string&>();
          if (!dup && (!is_field || is_field(path, f.last_key)) && !f.seen.insert(f.last_key).second) dup = f.last_key;
        }
        break;
      case E::value: break;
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
