/*
 * Words the reason a JSON value was refused. mismatch picks the sentence and takes the description
 * of the value from unexpected, which names the type and, for booleans, numbers and strings,
 * quotes the content.
 */
#include "cmd/describe.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/text.hpp"

namespace lode::describe {

namespace {
// Whole values below 1e16 keep one decimal, so 5.0 reads "5.0" and not like an integer; NaN,
// infinities and larger values take the default format.
std::string float_text(double d) {
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) return fmt::format("{:.1f}", d);
  return fmt::format("{}", d);
}
}  // namespace

std::string unexpected(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    // A text of any length: only its start is quoted back.
    case nlohmann::json::value_t::string:
      return "string " + nlohmann::ordered_json(text::clip(v.get_ref<const std::string&>()))
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    // Binary values and the discarded value of a failed parse end here.
    default: return "value";
  }
}

std::string mismatch(const nlohmann::ordered_json& v, const std::string& expected) {
  // True for signed and unsigned integers alike: 300 for u8 is an invalid value, 1.5 an invalid
  // type.
  bool integer = v.is_number_integer();
  bool int_expected = expected == "u8" || expected == "i32" || expected == "i64" || expected == "u32";
  if (integer && int_expected) return fmt::format("invalid value: {}, expected {}", unexpected(v), expected);
  return fmt::format("invalid type: {}, expected {}", unexpected(v), expected);
}

}  // namespace lode::describe
