#pragma once
// A small validating JSON scanner: finds the members of an object without building a
// tree, so a huge argument (a snapshot's byte list) is read once, straight into bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace lode::jscan {

struct Member {
  std::string key;         // decoded key
  std::string_view value;  // raw JSON text of the value
};

// Checks that `text` is one JSON value (white space around it allowed). When it is an
// object, lists its members in order; any other value has no members.
Result<std::vector<Member>> members(std::string_view text);

// Reads a JSON array of integers 0..255 into bytes. On failure the message follows the
// argument reader's wording ("invalid type: ..., expected u8").
Result<std::vector<std::uint8_t>> byte_array(std::string_view raw);

}  // namespace lode::jscan
