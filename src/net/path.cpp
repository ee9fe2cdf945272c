/*
 * Checks raw text first, then percent-encodes it, so a refused segment never reaches the encoder.
 */
#include "net/path.hpp"

#include "net/http.hpp"

namespace lode::net {

Result<std::string> path_segment(std::string_view raw, std::string_view what) {
  if (raw.empty()) return err("invalid " + std::string(what) + ": empty");
  // Whole-text match only: "..." and "a.." pass through to encoding.
  if (raw == "." || raw == "..") return err("invalid " + std::string(what) + ": \"" + std::string(raw) + "\"");
  return percent_encode(raw);
}

}  // namespace lode::net
