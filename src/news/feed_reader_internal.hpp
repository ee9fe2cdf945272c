#pragma once
// The pieces of the feed reader (news/feed_reader.hpp), one concern a file: the bytes
// turned into safe UTF-8 text (feed_bytes.cpp), the strict parse and the reading of a
// tree (feed_tree.cpp), and the item-by-item reading of a malformed document
// (feed_salvage.cpp). Only the reader's own files include this.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "news/feed_reader.hpp"

namespace lode::news::feed_internal {

// ---- bytes in (feed_bytes.cpp) -----------------------------------------------------

bool is_gzip(std::string_view b);
// The body inflated, truncated streams kept as far as they go; over kMaxFeedBytes fails.
Result<std::string> inflate_capped(std::string_view in);
// The encoding named by the XML declaration, lower-cased; "" when there is none.
std::string declared_encoding(std::string_view doc);
// A body whose byte-order mark, or whose first characters, show it is UTF-16 or UTF-32:
// the text as UTF-8. nullopt for a body in a byte encoding (UTF-8, ISO-8859-1, ...).
std::optional<std::string> decode_unicode(std::string_view b);
// ISO-8859-1 (or, with `cp1252`, windows-1252) bytes as UTF-8.
std::string from_single_byte(std::string_view in, bool cp1252);
// Every "&" that begins no predefined or character reference, escaped (see feed_bytes.cpp).
std::string neutralise_entities(std::string_view in);

inline bool is_name_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '.' || c == '-' || c >= 0x80;
}

// ---- the tree (feed_tree.cpp) ------------------------------------------------------

struct DocDeleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct CtxtDeleter {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

// libxml2 set up once for the process: no external entity is ever loaded.
void init_libxml();
// `s` when it is valid UTF-8, else with ill-formed bytes replaced by U+FFFD.
std::string utf8(std::string s);
// One strict parse: a well-formed document or nothing, `error` saying why.
DocPtr parse_strict(xmlParserCtxt* ctxt, std::string_view text, const char* parse_as, std::string& error);
// The `item_name` children of `parent`, read as Atom entries or RSS items, appended.
void collect(const xmlNode* parent, std::string_view item_name, bool atom, Feed& feed);
// The entries of a well-formed document by its root element.
Result<Feed> read_tree(const xmlNode* root);
std::string not_a_feed(std::string_view root);

// ---- a malformed document (feed_salvage.cpp) ----------------------------------------

// Each whole item read on its own; what was dropped said in the feed's `damage`.
Result<Feed> salvage(xmlParserCtxt* ctxt, std::string_view doc, const char* parse_as, const std::string& why);

}  // namespace lode::news::feed_internal
