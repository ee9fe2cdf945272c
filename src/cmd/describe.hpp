#pragma once
// Reasons for ill-typed arguments, worded the way a JSON reader reports them.
#include <string>

#include <nlohmann/json.hpp>

namespace lode::describe {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map"
std::string unexpected(const nlohmann::ordered_json& v);

// "invalid type: {unexpected}, expected {expected}", or for an integer out of the
// expected integer type's range "invalid value: integer `{}`, expected {expected}".
std::string mismatch(const nlohmann::ordered_json& v, const std::string& expected);

}  // namespace lode::describe
