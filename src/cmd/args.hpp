#pragma once
// Command arguments, already read and checked against the command's parameter list.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lode::cmd {

using Json = nlohmann::ordered_json;

// The parameter types a command can declare.
enum class Type : std::uint8_t {
  Str,
  Bool,
  F64,
  I32,
  I64,
  U32,
  StrList,
  Bytes,
  Any,
  JournalRows,   // list of {trade_key, note, tags, edited}
  Universe,      // list of {symbol, name} or [symbol, name]
  ChatMessages,  // list of {role, content}
  Candles,       // list of {time, open, high, low, close, volume}
};

struct Param {
  const char* key;  // camelCase key as the interface sends it
  Type type;
  bool optional = false;
};

// Values in declaration order. Each checked value is kept as JSON (null for an absent
// optional); a list of bytes is kept as bytes.
class Args {
 public:
  std::vector<Json> values;
  std::vector<std::vector<std::uint8_t>> byte_values;  // parallel to values; used for Type::Bytes

  bool has(std::size_t i) const { return !values[i].is_null(); }
  const Json& json(std::size_t i) const { return values[i]; }
  std::string str(std::size_t i) const { return values[i].get<std::string>(); }
  std::optional<std::string> opt_str(std::size_t i) const {
    return has(i) ? std::optional<std::string>(str(i)) : std::nullopt;
  }
  bool boolean(std::size_t i) const { return values[i].get<bool>(); }
  double f64(std::size_t i) const { return values[i].get<double>(); }
  std::optional<double> opt_f64(std::size_t i) const { return has(i) ? std::optional<double>(f64(i)) : std::nullopt; }
  std::int32_t i32(std::size_t i) const { return values[i].get<std::int32_t>(); }
  std::int64_t i64(std::size_t i) const { return values[i].get<std::int64_t>(); }
  std::optional<std::int64_t> opt_i64(std::size_t i) const {
    return has(i) ? std::optional<std::int64_t>(i64(i)) : std::nullopt;
  }
  std::uint32_t u32(std::size_t i) const { return values[i].get<std::uint32_t>(); }
  std::optional<std::uint32_t> opt_u32(std::size_t i) const {
    return has(i) ? std::optional<std::uint32_t>(u32(i)) : std::nullopt;
  }
  std::vector<std::string> strs(std::size_t i) const { return values[i].get<std::vector<std::string>>(); }
  std::vector<std::uint8_t>& bytes(std::size_t i) { return byte_values[i]; }
};

}  // namespace lode::cmd
