#pragma once
// Strict reading of the records a service sends or the keychain keeps. A field holds its
// type or the read fails: null is not a string, "1.5" is not a number. A key given twice
// in one object fails that object's read, and a record may come as an object or, as
// Kraken sends some, as an array holding its fields in order.
//
//   auto doc = jrec::parse(body);                       // one document, nothing after it
//   auto rows = jrec::list(*doc, "openPositions");      // missing: empty
//   constexpr std::string_view kKeys[] = {"symbol", "size"};
//   auto rec = jrec::Record::open(*rows->front(), kKeys, "position");
//   auto size = rec->number(1);                         // missing: 0
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace lode::jrec {

using Json = nlohmann::ordered_json;

// Exactly one JSON value, white space around it allowed; no byte-order mark, no text
// after it. An object that repeats a key still parses (the last value wins), but is
// marked, so that reading it as a record fails. Fails with "invalid JSON".
Result<Json> parse(std::string_view text);

// The key an object repeated, when the parse above marked it.
std::optional<std::string> duplicate_key(const Json& object);

// What a value is, for error texts: "null", "boolean `true`", "integer `3`",
// "floating point `1.5`", "string \"x\"", "map", "sequence".
std::string describe(const Json& v);

// The member `key` of an object that must hold a list: missing (or `parent` not an
// object) gives an empty list; any other value than an array fails with
// "invalid type: {what}, expected a sequence at `{key}`".
Result<std::vector<const Json*>> list(const Json& parent, std::string_view key);

// One record, its fields named by `keys` in declaration order. Refers to `value`, which
// must outlive it.
class Record {
 public:
  // Accepts an object (other keys ignored, a repeated key refused) or an array of at
  // most keys.size() elements (missing trailing fields take their defaults).
  static Result<Record> open(const Json& value, std::span<const std::string_view> keys, std::string_view name);
  // An object only, refused only when it repeats one of `keys`: a repeat of a key the
  // reader ignores is ignored too.
  static Result<Record> open_object(const Json& value, std::span<const std::string_view> keys, std::string_view name);

  bool has(std::size_t i) const { return field(i) != nullptr; }
  // nullptr when the field is missing.
  const Json* field(std::size_t i) const;

  Result<std::string> text(std::size_t i) const;                  // missing: ""
  Result<double> number(std::size_t i) const;                     // any JSON number; missing: 0
  Result<bool> boolean(std::size_t i) const;                      // missing: false
  Result<std::optional<double>> opt_number(std::size_t i) const;  // missing or null: none
  Result<std::optional<std::string>> opt_text(std::size_t i) const;

 private:
  Record(const Json* v, std::span<const std::string_view> keys) : v_(v), keys_(keys) {}
  Error mismatch(std::size_t i, const Json& found, std::string_view expected) const;

  const Json* v_;
  std::span<const std::string_view> keys_;
};

}  // namespace lode::jrec
