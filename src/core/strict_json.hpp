#pragma once
// The one strict reader of JSON records: a document parsed whole, a key repeated inside
// an object refused, and record fields read with the wording every module answers with
// ("missing field `x`", "duplicate field `x`", "invalid type: integer `5`, expected a
// string").
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace lode::sjson {

using Json = nlohmann::ordered_json;

// The way from the document's root to an object: the key of each enclosing object
// member, and "[]" for each enclosing array ({} for the root object itself, {"[]"} for an
// object in a root array, {"results", "[]"} for one in the array under "results").
using Path = std::vector<std::string>;
// Which keys count as a record's fields, by the object's path and the key; a repeated
// key that is not a field is skipped like any unknown key. Null: every key counts.
using FieldTest = std::function<bool(const Path& path, std::string_view key)>;

// Parses `text` as one JSON value (white space around it allowed; broken or trailing text
// is "expected value"). A field key that occurs twice in one object fails with
// "duplicate field `KEY`" (the first such key in document order).
Result<Json> parse(std::string_view text, const FieldTest& is_field = nullptr);

// Reads one JSON array element by element: each element is handed to `each` as soon as it
// is whole and then dropped, so a long array is never held as one tree (a document of
// records costs one record's tree at a time, not ten times the text). Same checks and
// wording as parse, in the same order: broken text first ("expected value"), then a
// repeated field, then the first element `each` refused (later elements are still read
// for the first two checks but no longer handed over). A root that is not an array:
// "invalid type: KIND, expected a sequence".
using ElementFn = std::function<Status(const Json& element)>;
Status parse_elements(std::string_view text, const FieldTest& is_field, const ElementFn& each);
// As above, reading the text from `in` as it goes (a file need not be held whole either).
Status parse_elements(std::istream& in, const FieldTest& is_field, const ElementFn& each);

// As parse_elements, but each element stands alone: an element holding a repeated field
// is handed over as that error in place of its value, and the read goes on after every
// element. Broken text still ends the read with "expected value" (the elements whole
// before the break have been handed over by then); a root that is not an array fails as
// above.
using EachElementFn = std::function<void(const Result<const Json*>& element)>;
Status parse_each_element(std::istream& in, const FieldTest& is_field, const EachElementFn& each);

// How the reader names a value it did not expect: "null", "boolean `true`",
// "string \"x\"", "integer `5`", "floating point `1.5`", "map", "sequence".
std::string kind(const Json& v);

// The value of `key` in the object `obj`: "missing field `KEY`" when absent.
Result<const Json*> required(const Json& obj, std::string_view key);
// The value of `key`, or null when absent or JSON null.
const Json* optional(const Json& obj, std::string_view key);

// Typed reads of one value.
Result<std::string> text(const Json& v);    // "invalid type: ..., expected a string"
Result<std::int64_t> int64(const Json& v);  // "... expected i64"; floats refused
Result<bool> boolean(const Json& v);        // "... expected a boolean"

}  // namespace lode::sjson
