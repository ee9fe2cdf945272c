#include "news/feed_reader.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <zlib.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/dates.hpp"
#include "core/text.hpp"

namespace lode::news {

namespace {

constexpr std::string_view kAtomNs = "http://www.w3.org/2005/Atom";
constexpr std::string_view kAtom03Ns = "http://purl.org/atom/ns#";
constexpr std::string_view kRss10Ns = "http://purl.org/rss/1.0/";
constexpr std::string_view kRss090Ns = "http://my.netscape.com/rdf/simple/0.9/";
constexpr std::string_view kDcNs = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kDcTermsNs = "http://purl.org/dc/terms/";

// ---- bytes in --------------------------------------------------------------------

bool is_gzip(std::string_view b) {
  return b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0x1f && static_cast<unsigned char>(b[1]) == 0x8b;
}

Result<std::string> inflate_capped(std::string_view in) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return err("gzip body could not be read");
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buf[64 * 1024];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // truncated: keep what came
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return err("gzip body is corrupt");
    }
    out.append(buf, sizeof buf - z.avail_out);
    if (out.size() > kMaxFeedBytes) {
      inflateEnd(&z);
      return err(fmt::format("feed body exceeds the limit of {} bytes once inflated", kMaxFeedBytes));
    }
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // truncated: keep what came
  }
  inflateEnd(&z);
  return out;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The encoding named by the XML declaration, lower-cased; "" when there is none.
std::string declared_encoding(std::string_view doc) {
  if (!doc.starts_with("<?xml")) return {};
  const std::size_t end = doc.find("?>");
  if (end == std::string_view::npos) return {};
  std::string_view decl = doc.substr(0, end);
  const std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  std::size_t i = at + 8;
  while (i < decl.size() && (decl[i] == ' ' || decl[i] == '=' || decl[i] == '\t')) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
  const char q = decl[i++];
  const std::size_t close = decl.find(q, i);
  if (close == std::string_view::npos) return {};
  return lower_ascii(decl.substr(i, close - i));
}

void put_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// windows-1252's 0x80..0x9F; 0 where the code page has no character (kept as the C1 code).
constexpr char16_t kCp1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string from_single_byte(std::string_view in, bool cp1252) {
  std::string out;
  out.reserve(in.size() + in.size() / 8);
  for (unsigned char c : in) {
    char32_t cp = c;
    if (cp1252 && c >= 0x80 && c < 0xA0 && kCp1252[c - 0x80] != 0) cp = kCp1252[c - 0x80];
    put_utf8(out, cp);
  }
  return out;
}

bool is_name_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '.' || c == '-' || c >= 0x80;
}

// Escapes every "&" that does not begin one of the five predefined references or a
// character reference, so the parser never looks an entity up: "&nbsp;" reaches the
// text as written, a declared entity stays unexpanded, a bare "&" (AT&T) stays an "&".
// CDATA sections and comments are copied untouched.
std::string neutralise_entities(std::string_view in) {
  std::string out;
  out.reserve(in.size() + 64);
  std::size_t i = 0;
  while (i < in.size()) {
    const std::size_t amp = in.find_first_of("&<", i);
    if (amp == std::string_view::npos) {
      out.append(in.substr(i));
      break;
    }
    out.append(in.substr(i, amp - i));
    i = amp;
    if (in[i] == '<') {
      std::string_view close;
      if (in.substr(i).starts_with("<![CDATA["))
        close = "]]>";
      else if (in.substr(i).starts_with("<!--"))
        close = "-->";
      if (close.empty()) {
        out.push_back('<');
        ++i;
        continue;
      }
      std::size_t end = in.find(close, i + 4);
      end = end == std::string_view::npos ? in.size() : end + close.size();
      out.append(in.substr(i, end - i));
      i = end;
      continue;
    }
    // in[i] == '&'
    std::size_t j = i + 1;
    bool keep = false;
    if (j < in.size() && in[j] == '#') {
      std::size_t k = j + 1;
      const bool hex = k < in.size() && (in[k] == 'x' || in[k] == 'X');
      if (hex) ++k;
      const std::size_t digits_at = k;
      while (k < in.size() &&
             (hex ? std::isxdigit(static_cast<unsigned char>(in[k])) : std::isdigit(static_cast<unsigned char>(in[k]))))
        ++k;
      keep = k > digits_at && k < in.size() && in[k] == ';';
    } else {
      std::size_t k = j;
      while (k < in.size() && k - j < 64 && is_name_byte(static_cast<unsigned char>(in[k]))) ++k;
      if (k < in.size() && in[k] == ';') {
        const std::string_view name = in.substr(j, k - j);
        keep = name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
      }
    }
    out.append(keep ? "&" : "&amp;");
    ++i;
  }
  return out;
}

// ---- the tree --------------------------------------------------------------------

// libxml2 is set up once for the process: no external entity is ever loaded.
xmlParserInputPtr refuse_entity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void init_libxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuse_entity);
  });
}

std::string_view sv(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

std::string_view local(const xmlNode* n) { return sv(n->name); }
std::string_view ns_of(const xmlNode* n) { return n->ns ? sv(n->ns->href) : std::string_view(); }

bool plain_ns(const xmlNode* n) {
  const auto ns = ns_of(n);
  return ns.empty() || ns == kRss10Ns || ns == kRss090Ns;
}
bool atom_ns(const xmlNode* n) {
  const auto ns = ns_of(n);
  return ns == kAtomNs || ns == kAtom03Ns;
}
bool dc_ns(const xmlNode* n) {
  const auto ns = ns_of(n);
  return ns == kDcNs || ns == kDcTermsNs;
}

void content_into(const xmlNode* n, std::string& out, int depth) {
  if (depth > 64) return;  // deeper markup inside a title is not text anyone reads
  for (const xmlNode* c = n->children; c; c = c->next) {
    switch (c->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE: out.append(sv(c->content)); break;
      case XML_ENTITY_REF_NODE:
        out.push_back('&');
        out.append(sv(c->name));
        out.push_back(';');
        break;
      case XML_ELEMENT_NODE: content_into(c, out, depth + 1); break;
      default: break;
    }
  }
}

std::string utf8(std::string s) { return text::valid_utf8(s) ? s : text::lossy(s); }

std::string content(const xmlNode* n) {
  std::string out;
  content_into(n, out, 0);
  return utf8(std::move(out));
}

std::string attr(const xmlNode* n, const char* name) {
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    if (sv(a->name) != name || a->ns) continue;
    std::string out;
    for (const xmlNode* c = a->children; c; c = c->next)
      if (c->type == XML_TEXT_NODE)
        out.append(sv(c->content));
      else if (c->type == XML_ENTITY_REF_NODE)
        out.append("&").append(sv(c->name)).append(";");
    return utf8(std::move(out));
  }
  return {};
}

std::string trimmed(std::string s) { return text::trim(s); }

void set_once(std::optional<std::int64_t>& slot, const std::string& text) {
  if (slot) return;
  if (auto t = feed_date(text)) slot = t;
}

FeedEntry rss_item(const xmlNode* item) {
  FeedEntry e;
  bool have_id = false;
  for (const xmlNode* c = item->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    const auto name = local(c);
    if (plain_ns(c)) {
      if (name == "title" && !e.title)
        e.title = content(c);
      else if (name == "guid" && !have_id)
        e.id = trimmed(content(c)), have_id = true;
      else if (name == "link") {
        std::string l = trimmed(content(c));
        if (!l.empty()) e.links.push_back(std::move(l));
      } else if (name == "description" && !e.summary)
        e.summary = content(c);
      else if (name == "pubDate")
        set_once(e.published, content(c));
    } else if (dc_ns(c)) {
      if (name == "date" || name == "issued" || name == "created")
        set_once(e.published, content(c));
      else if (name == "modified")
        set_once(e.updated, content(c));
    } else if (atom_ns(c)) {
      if (name == "link") {
        std::string href = attr(c, "href");
        if (!href.empty()) e.links.push_back(std::move(href));
      } else if (name == "published")
        set_once(e.published, content(c));
      else if (name == "updated")
        set_once(e.updated, content(c));
    }
  }
  return e;
}

FeedEntry atom_entry(const xmlNode* entry) {
  FeedEntry e;
  bool have_id = false;
  for (const xmlNode* c = entry->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    const auto name = local(c);
    if (atom_ns(c) || ns_of(c).empty()) {
      if (name == "title" && !e.title)
        e.title = content(c);
      else if (name == "id" && !have_id)
        e.id = trimmed(content(c)), have_id = true;
      else if (name == "link")
        e.links.push_back(attr(c, "href"));
      else if (name == "summary" && !e.summary)
        e.summary = content(c);
      else if (name == "published" || name == "issued")
        set_once(e.published, content(c));
      else if (name == "updated" || name == "modified")
        set_once(e.updated, content(c));
    } else if (dc_ns(c) && name == "date") {
      set_once(e.published, content(c));
    }
  }
  return e;
}

void collect(const xmlNode* parent, std::string_view item_name, bool atom, Feed& feed) {
  for (const xmlNode* c = parent->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE || local(c) != item_name) continue;
    feed.entries.push_back(atom ? atom_entry(c) : rss_item(c));
  }
}

const xmlNode* child(const xmlNode* parent, std::string_view name) {
  for (const xmlNode* c = parent->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && local(c) == name) return c;
  return nullptr;
}

struct DocDeleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct CtxtDeleter {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

Result<Feed> read_xml(std::string_view body) {
  init_libxml();
  // Decode what we know ourselves and hand the parser UTF-8, so a wrong or missing
  // declaration can neither stop the parse nor let bad bytes through.
  const std::string enc = declared_encoding(body);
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
    return err(fmt::format("not a feed: documents in {} are not read", enc));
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
  // Never NOENT, DTDLOAD, DTDATTR, XINCLUDE or HUGE: nothing is expanded or fetched, and
  // libxml2's own size limits stay on.
  // COMPACT keeps short texts inside their nodes, which roughly halves a large feed's tree.
  const int options = XML_PARSE_NONET | XML_PARSE_RECOVER | XML_PARSE_NOCDATA | XML_PARSE_NOERROR |
                      XML_PARSE_NOWARNING | XML_PARSE_COMPACT;
  std::unique_ptr<xmlDoc, DocDeleter> doc(
      xmlCtxtReadMemory(ctxt.get(), doc_text.data(), static_cast<int>(doc_text.size()), nullptr, parse_as, options));
  std::string().swap(doc_text);  // the tree holds its own copies
  const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root) {
    const xmlError* e = xmlCtxtGetLastError(ctxt.get());
    std::string why = e && e->message ? text::trim(e->message) : "no element";
    return err("not a feed: the document could not be read (" + utf8(why) + ")");
  }
  Feed feed;
  const auto name = local(root);
  if (name == "rss" || name == "channel") {
    const xmlNode* channel = name == "channel" ? root : child(root, "channel");
    if (channel) collect(channel, "item", false, feed);
    collect(root, "item", false, feed);  // some feeds put items beside the channel
  } else if (name == "RDF") {
    collect(root, "item", false, feed);
    if (const xmlNode* channel = child(root, "channel")) collect(channel, "item", false, feed);
  } else if (name == "feed") {
    collect(root, "entry", true, feed);
  } else {
    return err(fmt::format("not a feed: the document is <{}>, not RSS, RDF or Atom", utf8(std::string(name))));
  }
  return feed;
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
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const std::size_t start = body.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return err("not a feed: the body is empty");
  body.remove_prefix(start);
  if (body[0] == '{') return read_json_feed(body);
  if (body[0] == '<') return read_xml(body);
  return err("not a feed: the body is neither XML nor JSON");
}

}  // namespace lode::news
