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
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// UTF-16 or UTF-32 bytes as UTF-8; unpaired surrogates, values past U+10FFFF and a cut
// final unit become U+FFFD.
std::string from_wide(std::string_view in, int unit, bool big_endian) {
  auto at = [&](std::size_t i) {
    char32_t v = 0;
    for (int k = 0; k < unit; ++k) {
      const char32_t b = static_cast<unsigned char>(in[i + static_cast<std::size_t>(k)]);
      v |= big_endian ? b << (8 * (unit - 1 - k)) : b << (8 * k);
    }
    return v;
  };
  const std::size_t n = in.size() / static_cast<std::size_t>(unit);
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = at(i * static_cast<std::size_t>(unit));
    if (unit == 2 && cp >= 0xD800 && cp < 0xDC00 && i + 1 < n) {
      const char32_t lo = at((i + 1) * 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    if ((cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) cp = kReplacement;
    put_utf8(out, cp);
  }
  if (in.size() % static_cast<std::size_t>(unit) != 0) put_utf8(out, kReplacement);
  return out;
}

// A body whose byte-order mark, or whose first characters, show it is UTF-16 or UTF-32:
// the text as UTF-8. nullopt for a body in a byte encoding (UTF-8, ISO-8859-1, ...).
std::optional<std::string> decode_unicode(std::string_view b) {
  auto byte = [&](std::size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100u; };
  if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    b.remove_prefix(3);
    return text::valid_utf8(b) ? std::string(b) : text::lossy(b);
  }
  if (byte(0) == 0 && byte(1) == 0 && byte(2) == 0xFE && byte(3) == 0xFF) return from_wide(b.substr(4), 4, true);
  if (byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0 && byte(3) == 0) return from_wide(b.substr(4), 4, false);
  if (byte(0) == 0xFE && byte(1) == 0xFF) return from_wide(b.substr(2), 2, true);
  if (byte(0) == 0xFF && byte(1) == 0xFE) return from_wide(b.substr(2), 2, false);
  // No mark: a document begins with an ASCII character ("<", "{" or white space), which
  // UTF-16 writes as that byte beside a zero byte.
  if (b.size() >= 4) {
    const bool z0 = byte(0) == 0, z1 = byte(1) == 0, z2 = byte(2) == 0, z3 = byte(3) == 0;
    if (z0 && z1 && z2 && !z3) return from_wide(b, 4, true);
    if (!z0 && z1 && z2 && z3) return from_wide(b, 4, false);
    if (z0 && !z1 && z2 && !z3) return from_wide(b, 2, true);
    if (!z0 && z1 && !z2 && z3) return from_wide(b, 2, false);
  }
  return std::nullopt;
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
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

// The first error of a parse, "line N: message"; the parse stops there.
void first_error(void* user, xmlErrorPtr e) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(user);
  auto* out = static_cast<std::string*>(ctxt->_private);
  // Fatal errors only: a namespace error leaves the document well-formed.
  if (!out || !e || e->level != XML_ERR_FATAL || !out->empty()) return;
  *out = fmt::format("line {}: {}", e->line, e->message ? text::trim(e->message) : std::string("malformed"));
  xmlStopParser(ctxt);
}

// One strict parse: a well-formed document or nothing (no recovery, which would fold a
// broken element over everything after it). Nothing is expanded, loaded or fetched.
DocPtr parse_strict(xmlParserCtxt* ctxt, std::string_view text, const char* parse_as, std::string& error) {
  error.clear();
  ctxt->_private = &error;
  ctxt->sax->serror = first_error;
  ctxt->sax->initialized = XML_SAX2_MAGIC;
  // Never NOENT, DTDLOAD, DTDATTR, XINCLUDE or HUGE: nothing is expanded or fetched, and
  // libxml2's own size limits stay on. COMPACT keeps short texts inside their nodes, which
  // roughly halves a large feed's tree.
  const int options = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;
  DocPtr doc(xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, parse_as, options));
  ctxt->_private = nullptr;
  if (doc && (!ctxt->wellFormed || !xmlDocGetRootElement(doc.get()))) doc.reset();
  if (!doc && error.empty()) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    error = e && e->message ? text::trim(e->message) : "no element";
  }
  return doc;
}

// ---- salvage of a malformed document -------------------------------------------

// One element tag in the raw text.
struct Tag {
  std::size_t at = std::string_view::npos;   // its "<"
  std::size_t end = std::string_view::npos;  // just past it
  std::string_view name;                     // qualified name
  bool close = false;                        // </name>
  bool empty = false;                        // <name/>
};

std::string_view local_name(std::string_view qname) {
  const std::size_t colon = qname.rfind(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// The next element tag at or after `from`: comments, CDATA sections, processing
// instructions and declarations (a DOCTYPE with its internal subset) are stepped over, as
// is a "<" that begins no name. A tag cut off by the end of the text or by another "<"
// ends there.
Tag next_tag(std::string_view s, std::size_t from) {
  while (from < s.size()) {
    const std::size_t lt = s.find('<', from);
    if (lt == std::string_view::npos) break;
    const std::string_view rest = s.substr(lt);
    std::string_view close_mark;
    if (rest.starts_with("<!--"))
      close_mark = "-->";
    else if (rest.starts_with("<![CDATA["))
      close_mark = "]]>";
    else if (rest.starts_with("<?"))
      close_mark = "?>";
    if (!close_mark.empty()) {
      const std::size_t e = s.find(close_mark, lt + 2);
      if (e == std::string_view::npos) break;
      from = e + close_mark.size();
      continue;
    }
    if (rest.starts_with("<!")) {
      const std::size_t gt = s.find('>', lt);
      const std::size_t bracket = s.find('[', lt);
      if (bracket != std::string_view::npos && bracket < gt) {
        const std::size_t close = s.find("]", bracket);
        from = close == std::string_view::npos ? s.size() : close + 1;
        const std::size_t after = s.find('>', from);
        from = after == std::string_view::npos ? s.size() : after + 1;
      } else {
        from = gt == std::string_view::npos ? s.size() : gt + 1;
      }
      continue;
    }
    Tag t;
    t.at = lt;
    std::size_t i = lt + 1;
    if (i < s.size() && s[i] == '/') t.close = true, ++i;
    std::size_t n = i;
    while (n < s.size() && is_name_byte(static_cast<unsigned char>(s[n]))) ++n;
    if (n == i) {
      from = lt + 1;
      continue;
    }
    t.name = s.substr(i, n - i);
    char quote = 0;
    std::size_t k = n;
    for (; k < s.size(); ++k) {
      const char c = s[k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>' || c == '<') {
        break;
      }
    }
    if (k < s.size() && s[k] == '>') {
      t.empty = !t.close && s[k - 1] == '/';
      t.end = k + 1;
    } else {
      t.end = k;
    }
    return t;
  }
  return {};
}

struct Segment {
  std::size_t from, to;
  bool whole;  // closed by its own end tag (or empty-element)
};

// The items (or entries) of a raw document, each from its start tag to its end tag. An
// item that another one starts inside, or that the text ends inside, is not whole.
std::vector<Segment> item_segments(std::string_view s, std::size_t from, std::string_view item) {
  std::vector<Segment> out;
  std::size_t pos = from;
  for (;;) {
    const Tag t = next_tag(s, pos);
    if (t.at == std::string_view::npos) break;
    pos = t.end;
    if (t.close || local_name(t.name) != item) continue;
    if (t.empty) {
      out.push_back({t.at, t.end, true});
      continue;
    }
    std::size_t p = t.end;
    Segment seg{t.at, s.size(), false};
    for (;;) {
      const Tag u = next_tag(s, p);
      if (u.at == std::string_view::npos) break;
      if (u.name == t.name) {
        seg.to = u.close ? u.end : u.at;
        seg.whole = u.close;
        break;
      }
      p = u.end;
    }
    out.push_back(seg);
    pos = seg.to;
  }
  return out;
}

// ---- reading --------------------------------------------------------------------

// The feed's kind by its root element's local name; false for anything else.
bool feed_root(std::string_view name, std::string_view& item, bool& atom) {
  if (name == "rss" || name == "channel" || name == "RDF") {
    item = "item", atom = false;
    return true;
  }
  if (name == "feed") {
    item = "entry", atom = true;
    return true;
  }
  return false;
}

std::string not_a_feed(std::string_view root) {
  return fmt::format("not a feed: the document is <{}>, not RSS, RDF or Atom", utf8(std::string(root)));
}

Result<Feed> read_tree(const xmlNode* root) {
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
    return err(not_a_feed(name));
  }
  return feed;
}

// A document that is not well-formed: each item is read on its own, inside a copy of the
// root's start tag (which carries the namespaces), so one broken item costs only itself.
// Items that are not whole are dropped; the feed says what was lost.
Result<Feed> salvage(xmlParserCtxt* ctxt, std::string_view doc, const char* parse_as, const std::string& why) {
  const Tag root = next_tag(doc, 0);
  std::string_view item;
  bool atom = false;
  if (root.at == std::string_view::npos || root.close || root.end == std::string_view::npos)
    return err("not a feed: the document could not be read (" + utf8(why) + ")");
  if (!feed_root(local_name(root.name), item, atom)) return err(not_a_feed(local_name(root.name)));
  // The XML declaration stays: it names the encoding the parser converts from.
  std::string_view decl;
  if (doc.starts_with("<?xml")) {
    const std::size_t e = doc.find("?>");
    if (e != std::string_view::npos && e < root.at) decl = doc.substr(0, e + 2);
  }
  const std::string_view open = doc.substr(root.at, root.end - root.at);
  const std::string close = "</" + std::string(root.name) + ">";
  Feed feed;
  std::size_t dropped = 0;
  std::string error;
  // An empty root holds no item: the search below finds none and the document fails.
  for (const Segment& seg : root.empty ? std::vector<Segment>{} : item_segments(doc, root.end, item)) {
    if (!seg.whole) {
      ++dropped;
      continue;
    }
    std::string one;
    one.reserve(decl.size() + open.size() + (seg.to - seg.from) + close.size());
    one.append(decl).append(open).append(doc.substr(seg.from, seg.to - seg.from)).append(close);
    DocPtr d = parse_strict(ctxt, one, parse_as, error);
    const std::size_t before = feed.entries.size();
    if (d) collect(xmlDocGetRootElement(d.get()), item, atom, feed);
    if (feed.entries.size() == before) ++dropped;
  }
  const std::size_t kept = feed.entries.size();
  if (kept == 0 && dropped == 0) return err("not a feed: the document could not be read (" + utf8(why) + ")");
  const std::string what =
      fmt::format("the document is malformed ({}); {} broken {} dropped, {} kept", utf8(why), dropped,
                  atom ? (dropped == 1 ? "entry" : "entries") : (dropped == 1 ? "item" : "items"), kept);
  if (kept == 0) return err(what);
  feed.damage = what;
  return feed;
}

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
