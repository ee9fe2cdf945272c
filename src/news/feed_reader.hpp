#pragma once
// Our own reader of RSS 0.9x/1.0/2.0, Atom and JSON Feed documents, on libxml2.
//
// Outside text never steers it: no entity is expanded (declared or not, a reference
// stays as written, "&nbsp;" included), no DTD or external entity is read, nothing is
// fetched, bodies are capped, and every text handed on is valid UTF-8 (UTF-16 and UTF-32
// bodies, ISO-8859-1 and windows-1252 declarations converted, ill-formed bytes replaced
// by U+FFFD).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace lode::news {

inline constexpr std::size_t kMaxFeedBytes = 8u << 20;  // 8 MiB, the body and its inflated form

struct FeedEntry {
  std::string id;                         // the entry's own identifier; "" when it has none
  std::optional<std::string> title;       // content text, as written (not trimmed)
  std::optional<std::int64_t> published;  // Unix seconds, any fraction dropped
  std::optional<std::int64_t> updated;
  std::vector<std::string> links;      // in document order, as written
  std::optional<std::string> summary;  // content text, as written
};

struct Feed {
  std::vector<FeedEntry> entries;  // document order
  // What a malformed document cost, for the one warning about it: "" when the document
  // was whole. Only whole items are read from a broken one.
  std::string damage;
};

// Reads one feed document. A gzip body is inflated first. Fails, with a text naming the
// reason, on an over-cap or empty body, on a document that is not a feed (an HTML error
// page, say) and on a malformed one without a single whole item. A malformed or truncated
// feed gives its whole items (a broken item is never guessed at) and says so in `damage`.
// A byte-order mark, or UTF-16/UTF-32 bytes, decide the encoding over any declaration.
Result<Feed> read_feed(std::string_view body);

// A feed date as Unix seconds: RFC 822 (RSS), RFC 3339 (Atom, JSON Feed, dc:date) or a
// plain date; nullopt for anything else.
std::optional<std::int64_t> feed_date(std::string_view text);

}  // namespace lode::news
