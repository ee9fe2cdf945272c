#pragma once
// Building a request path from outside text (a symbol, an order id, an account number).
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace lode::net {

// One segment of a request path, percent-encoded as percent_encode does. An empty, "." or
// ".." segment is refused ("invalid {what}: empty", "invalid {what}: \"..\""): each names
// the collection above it or another path (an empty symbol in DELETE /v2/positions/{symbol}
// would close every position), so a caller sends nothing when this fails.
Result<std::string> path_segment(std::string_view raw, std::string_view what);

}  // namespace lode::net
