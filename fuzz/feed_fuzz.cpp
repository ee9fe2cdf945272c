// libFuzzer target for the feed reader: any bytes as a feed body (XML in any dialect,
// JSON Feed, gzip). Nothing may crash, hang, read outside the input or hand on text that
// is not UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text.hpp"
#include "news/feed_reader.hpp"

namespace {
void check(const std::string& s) {
  if (!lode::text::valid_utf8(s)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto feed = lode::news::read_feed(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!feed) return 0;
  for (const auto& e : feed->entries) {
    check(e.id);
    if (e.title) check(*e.title);
    if (e.summary) check(*e.summary);
    for (const auto& l : e.links) check(l);
  }
  return 0;
}
