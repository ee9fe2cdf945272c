#include "core/decimal.hpp"

#include <charconv>
#include <cmath>

namespace lode {

std::string decimal_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation without a precision is the shortest text that round-trips; the
  // largest double needs 309 digits.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "nan";
  return std::string(buf, end);
}

}  // namespace lode
