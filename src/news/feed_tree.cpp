// The strict parse of a feed document on libxml2 and the reading of its tree: RSS 0.9x,
// 1.0 and 2.0 items and Atom entries, with the Dublin Core dates either may carry.
#include <libxml/xmlerror.h>

#include <mutex>

#include <fmt/format.h>

#include "core/text.hpp"
#include "news/feed_reader_internal.hpp"

namespace lode::news::feed_internal {

namespace {

// Namespace names are compared as whole strings, so a trailing slash or "#" counts. They are
// identifiers only and are not fetched.
constexpr std::string_view kAtomNs = "http://www.w3.org/2005/Atom";
constexpr std::string_view kAtom03Ns = "http://purl.org/atom/ns#";
constexpr std::string_view kRss10Ns = "http://purl.org/rss/1.0/";
constexpr std::string_view kRss090Ns = "http://my.netscape.com/rdf/simple/0.9/";
constexpr std::string_view kDcNs = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kDcTermsNs = "http://purl.org/dc/terms/";

// A null input tells libxml2 that the entity could not be loaded, which keeps external DTDs and
// entities out whatever the parse options say.
xmlParserInputPtr refuse_entity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// A null string reads as empty. The view borrows the tree's own memory, so it must not outlive the
// document.
std::string_view sv(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

std::string_view local(const xmlNode* n) { return sv(n->name); }
// The namespace is the bound address, not the prefix: a document may bind any prefix to Dublin
// Core and its dates are still found.
std::string_view ns_of(const xmlNode* n) { return n->ns ? sv(n->ns->href) : std::string_view(); }

// RSS 2.0 elements carry no namespace, while 1.0 and 0.90 declare one. An extension's element,
// such as a title in a media namespace, fails this test and so cannot pass for the item's own.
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

// Walks depth first in document order and keeps the text while dropping the tags: "<b>Oil</b> up"
// gives "Oil up". Comments and processing instructions add nothing. The depth limit also bounds
// the recursion on hostile nesting.
void content_into(const xmlNode* n, std::string& out, int depth) {
  if (depth > 64) return;  // deeper markup inside a title is not text anyone reads
  for (const xmlNode* c = n->children; c; c = c->next) {
    switch (c->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE: out.append(sv(c->content)); break;
      // The node holds the bare name, so the "&" and ";" are put back: nbsp becomes "&nbsp;". Its
      // children are not visited, since they would lead to the declared replacement text.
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

std::string content(const xmlNode* n) {
  std::string out;
  content_into(n, out, 0);
  return utf8(std::move(out));
}

// Only an attribute without a namespace matches, so a prefixed href is passed over when "href" is
// asked for. The value is pieced together from the attribute's child nodes, as a kept entity
// reference splits the text. A missing attribute and an empty one both give "".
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

// The first readable date wins. Text that feed_date rejects leaves the slot open, so a pubDate of
// "soon" followed by a dc:date of 2024-01-02 yields the latter.
void set_once(std::optional<std::int64_t>& slot, const std::string& text) {
  if (slot) return;
  if (auto t = feed_date(text)) slot = t;
}

// For title, guid and description the first element counts even when it is empty, which is why the
// id has its own flag instead of a test for "". Links accumulate. The three namespace families
// share the date slots, so document order decides between, say, pubDate and dc:date.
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
        // An Atom link inside an RSS item keeps its address in the attribute, unlike the plain RSS
        // link above, whose address is its text.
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

// Elements without a namespace are accepted too, so a feed that omits its xmlns declaration is
// still read. The names issued and modified are the Atom 0.3 forms of published and updated. Links
// are taken whatever their rel.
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

// Looks at direct children only and ignores the namespace, so one call serves both RSS 2.0 and RSS
// 1.0 channels. Null when there is none.
const xmlNode* child(const xmlNode* parent, std::string_view name) {
  for (const xmlNode* c = parent->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && local(c) == name) return c;
  return nullptr;
}

// The first error of a parse, "line N: message"; the parse stops there.
void first_error(void* user, xmlErrorPtr e) {
  // libxml2 passes the parser context as the user pointer by default. The caller's string
  // therefore travels in _private, which parse_strict sets only for the length of one parse.
  auto* ctxt = static_cast<xmlParserCtxtPtr>(user);
  auto* out = static_cast<std::string*>(ctxt->_private);
  // Fatal errors only: a namespace error leaves the document well-formed.
  if (!out || !e || e->level != XML_ERR_FATAL || !out->empty()) return;
  *out = fmt::format("line {}: {}", e->line, e->message ? text::trim(e->message) : std::string("malformed"));
  xmlStopParser(ctxt);
}

}  // namespace

// The entity loader is a process-wide setting, so it also governs other uses of libxml2 in this
// process. The once flag lets several threads call this at the same time.
void init_libxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuse_entity);
  });
}

std::string utf8(std::string s) { return text::valid_utf8(s) ? s : text::lossy(s); }

// Matches the local name in any namespace, direct children only. Entries are appended, so several
// calls can fill one feed, and salvage compares the count before and after to see whether an item
// was read.
void collect(const xmlNode* parent, std::string_view item_name, bool atom, Feed& feed) {
  for (const xmlNode* c = parent->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE || local(c) != item_name) continue;
    feed.entries.push_back(atom ? atom_entry(c) : rss_item(c));
  }
}

// One strict parse: a well-formed document or nothing (no recovery, which would fold a
// broken element over everything after it). Nothing is expanded, loaded or fetched.
DocPtr parse_strict(xmlParserCtxt* ctxt, std::string_view text, const char* parse_as, std::string& error) {
  // salvage passes the same string for each item, and first_error writes only into an empty one.
  // Without the clearing, a later failure would keep an earlier item's message.
  error.clear();
  ctxt->_private = &error;
  // libxml2 calls the structured handler only when the SAX table is marked as version 2, hence the
  // magic number set with it.
  ctxt->sax->serror = first_error;
  ctxt->sax->initialized = XML_SAX2_MAGIC;
  // Never NOENT, DTDLOAD, DTDATTR, XINCLUDE or HUGE: nothing is expanded or fetched, and
  // libxml2's own size limits stay on. COMPACT keeps short texts inside their nodes, which
  // roughly halves a large feed's tree.
  const int options = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;
  // libxml2 takes the size as an int, so the text must stay under 2 GiB. The call resets the
  // context first, which is what allows one context to serve many parses.
  DocPtr doc(xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, parse_as, options));
  // The string belongs to the caller and may be gone by the next use of the context, so the
  // pointer is not left behind.
  ctxt->_private = nullptr;
  // A returned document has a root element, and salvage relies on this when it hands the root to
  // collect unchecked.
  if (doc && (!ctxt->wellFormed || !xmlDocGetRootElement(doc.get()))) doc.reset();
  // No fatal error may have reached the handler, so the context's last error is tried before the
  // fixed text.
  if (!doc && error.empty()) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    error = e && e->message ? text::trim(e->message) : "no element";
  }
  return doc;
}

// The name may come from salvage's scan of the raw text, where any byte from 0x80 up counts as a
// name byte, so it is made valid UTF-8 first.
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
    // RSS 1.0 places its items beside the channel, so those come first and any inside the channel
    // follow. A feed without items is a success with no entries, not an error.
    collect(root, "item", false, feed);
    if (const xmlNode* channel = child(root, "channel")) collect(channel, "item", false, feed);
  } else if (name == "feed") {
    collect(root, "entry", true, feed);
  } else {
    return err(not_a_feed(name));
  }
  return feed;
}

}  // namespace lode::news::feed_internal
