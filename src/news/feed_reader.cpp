#include "news/feed_reader.hpp"

#include <libxml/parser.h>

#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/dates.hpp"
#include "core/text.hpp"
#include "news/feed_reader_internal.hpp"

namespace lode::news {

namespace {

using namespace feed_internal;

// `decoded`: the text is UTF-8 already (decoded by its byte-order mark), whatever its
// declaration says.
Result<Feed> read_xml(std::string_view body, bool decoded) {
  init_libxml();
  // Decode what we know ourselves and hand the parser UTF-8, so a wrong or missing
  // declaration can neither stop the parse nor let bad bytes through.
  const std::string enc = decoded ? std::string("utf-8") : declared_encoding(body);
  std::string utf;
  const char* parse_as = "UTF-8";
  if (enc == "iso-8859-1" || enc == "latin1" || enc == "latin-1" || enc == "iso8859-1" || enc == "us-ascii" ||
      enc == "ascii") {
    utf = from_single_byte(body, /*cp1252=*/false);
  } else if (enc == "windows-1252" || enc == "cp1252" || enc == "win-1252") {
    utf = from_single_byte(body, /*cp1252=*/true);
  } else if (enc.empty() || enc == "utf-8" || enc == "utf8") {
    utf = text::valid_utf8(body) ? std::string(body) : text::lossy(body);
  } else if (enc.starts_with("utf-16") || enc.starts_with("utf-32") || enc.starts_with("ucs")) {
    // Declared so, yet neither a byte-order mark nor the bytes show a wide encoding: the
    // declaration is wrong, and the bytes are read as what they are.
    utf = text::valid_utf8(body) ? std::string(body) : text::lossy(body);
  } else {
    // Another single- or multi-byte encoding: libxml2's converters (iconv). Their bytes
    // for "&" and "<" are ASCII's, so the escaping below stays sound.
    utf = std::string(body);
    parse_as = nullptr;
  }
  std::string doc_text = neutralise_entities(utf);
  std::string().swap(utf);  // the escaped copy is all the parser needs

  std::unique_ptr<xmlParserCtxt, CtxtDeleter> ctxt(xmlNewParserCtxt());
  if (!ctxt) return err("feed reader out of memory");
  std::string why;
  DocPtr doc = parse_strict(ctxt.get(), doc_text, parse_as, why);
  if (!doc) return salvage(ctxt.get(), doc_text, parse_as, why);
  std::string().swap(doc_text);  // the tree holds its own copies
  return read_tree(xmlDocGetRootElement(doc.get()));
}

// ---- JSON Feed -------------------------------------------------------------------

Result<Feed> read_json_feed(std::string_view body) {
  const std::string text_in = text::valid_utf8(body) ? std::string(body) : text::lossy(body);
  auto j = nlohmann::json::parse(text_in, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return err("not a feed: the JSON could not be read");
  if (!j.is_object()) return err("not a feed: the JSON is not an object");
  auto items = j.find("items");
  if (items == j.end() || !items->is_array()) return err("not a feed: the JSON has no items list");
  Feed feed;
  feed.entries.reserve(items->size());
  auto str = [](const nlohmann::json& o, const char* k) -> std::optional<std::string> {
    auto it = o.find(k);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    FeedEntry e;
    if (auto id = item.find("id"); id != item.end()) {
      if (id->is_string())
        e.id = text::trim(id->get<std::string>());
      else if (id->is_number_integer())
        e.id = id->dump();  // version 1 allowed numbers
    }
    e.title = str(item, "title");
    if (auto u = str(item, "url")) e.links.push_back(*u);
    if (auto u = str(item, "external_url")) e.links.push_back(*u);
    e.summary = str(item, "summary");
    if (auto d = str(item, "date_published")) e.published = feed_date(*d);
    if (auto d = str(item, "date_modified")) e.updated = feed_date(*d);
    feed.entries.push_back(std::move(e));
  }
  return feed;
}

}  // namespace

std::optional<std::int64_t> feed_date(std::string_view raw) {
  const std::string t = text::trim(raw);
  if (t.empty()) return std::nullopt;
  if (auto s = dates::rfc822_secs(t)) return s;
  if (auto s = dates::rfc3339_secs(t)) return s;
  // W3C dates a feed may carry: a plain date (midnight UTC), or a time without seconds.
  if (t.size() == 10) return dates::rfc3339_secs(t + "T00:00:00Z");
  if (t.size() == 17 || t.size() == 22) {  // 2024-05-01T12:00Z, 2024-05-01T12:00+02:00
    std::string with_secs = t.substr(0, 16) + ":00" + t.substr(16);
    if (auto s = dates::rfc3339_secs(with_secs)) return s;
  }
  return std::nullopt;
}

Result<Feed> read_feed(std::string_view body) {
  if (body.size() > kMaxFeedBytes)
    return err(fmt::format("feed body of {} bytes exceeds the limit of {} bytes", body.size(), kMaxFeedBytes));
  std::string inflated;
  if (is_gzip(body)) {
    auto in = inflate_capped(body);
    if (!in) return in.error();
    inflated = std::move(*in);
    body = inflated;
  }
  // A byte-order mark (or UTF-16 and UTF-32 bytes without one) decides the encoding.
  std::optional<std::string> unicode = decode_unicode(body);
  if (unicode) {
    std::string().swap(inflated);
    body = *unicode;
  }
  const std::size_t start = body.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return err("not a feed: the body is empty");
  body.remove_prefix(start);
  if (body[0] == '{') return read_json_feed(body);
  if (body[0] == '<') return read_xml(body, unicode.has_value());
  return err("not a feed: the body is neither XML nor JSON");
}

}  // namespace lode::news
