// A feed document that is not well-formed, read item by item: a small scanner finds the
// tags in the raw text, and each whole item is parsed on its own, so one broken item
// costs only itself.
#include <vector>

#include <fmt/format.h>

#include "news/feed_reader_internal.hpp"

namespace lode::news::feed_internal {

namespace {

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

}  // namespace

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

}  // namespace lode::news::feed_internal
