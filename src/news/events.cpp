/*
 * Converts MarketEvent records to JSON text and back, and holds the rules for event times,
 * headline keys and word matching. Writing runs from json_text through write_json to to_json, one
 * record at a time; event_from_json goes the other way and returns at the first field that does
 * not fit. The remaining functions stand alone, and nothing here keeps state between calls.
 */
#include "news/events.hpp"

#include <array>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/strict_json.hpp"

namespace lode::news {

namespace {

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Bytes of 0x80 and above are outside these ranges, so an accented letter in UTF-8 counts as a
// word boundary for has_term.
bool alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Json to_json(const MarketEvent& e) {
  Json j(Json::value_t::object);
  // ordered_json keeps an object as a vector of pairs, so emplace_back appends in this order
  // without looking for an equal key; a key added twice would not be caught.
  auto& o = j.get_ref<Json::object_t&>();
  o.reserve(11);
  o.emplace_back("id", e.id);
  o.emplace_back("time", e.time);
  o.emplace_back("quality", e.quality);
  o.emplace_back("title", e.title);
  o.emplace_back("category", e.category);
  o.emplace_back("source", e.source);
  Json tags(Json::value_t::array);
  for (const auto& t : e.tags) tags.push_back(t);
  o.emplace_back("tags", std::move(tags));
  o.emplace_back("instrument", opt(e.instrument));
  o.emplace_back("reason", opt(e.reason));
  o.emplace_back("url", opt(e.url));
  o.emplace_back("summary", opt(e.summary));
  return j;
}

Json to_json(const std::vector<MarketEvent>& list) {
  Json a(Json::value_t::array);
  auto& arr = a.get_ref<Json::array_t&>();
  arr.reserve(list.size());
  for (const auto& e : list) arr.push_back(to_json(e));
  return a;
}

void write_json(const std::vector<MarketEvent>& list, const std::function<void(std::string_view)>& put) {
  // Invalid UTF-8 is written as U+FFFD rather than failing the whole list.
  put("[");
  // The comma goes before each event but the first, so an empty list comes out as "[]".
  bool first = true;
  for (const auto& e : list) {
    if (!first) put(",");
    first = false;
    // The dumped text is a temporary that dies when this statement ends, so put must copy or write
    // out its piece before it returns.
    put(to_json(e).dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  put("]");
}

std::string json_text(const std::vector<MarketEvent>& list) {
  std::string out;
  write_json(list, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

Result<MarketEvent> event_from_json(const Json& v) {
  if (!v.is_object()) return err("invalid type: " + sjson::kind(v) + ", expected struct MarketEvent");
  MarketEvent e;
  struct Req {
    const char* key;
    std::string* out;
  };
  // Required fields, checked in declaration order as the record lists them.
  auto id = sjson::required(v, "id");
  if (!id) return id.error();
  auto t = sjson::required(v, "time");
  if (!t) return t.error();
  // Only presence is tested in this pass: a missing "source" is reported ahead of an "id" of the
  // wrong type.
  for (const Req& r :
       {Req{"quality", &e.quality}, Req{"title", &e.title}, Req{"category", &e.category}, Req{"source", &e.source}}) {
    auto f = sjson::required(v, r.key);
    if (!f) return f.error();
  }
  auto idt = sjson::text(**id);
  if (!idt) return idt.error();
  e.id = std::move(*idt);
  auto tv = sjson::int64(**t);
  if (!tv) return tv.error();
  e.time = *tv;
  for (const Req& r :
       {Req{"quality", &e.quality}, Req{"title", &e.title}, Req{"category", &e.category}, Req{"source", &e.source}}) {
    // at() throws on a missing key, so this loop relies on the presence pass having covered the
    // same four keys.
    auto s = sjson::text(v.at(r.key));
    if (!s) return s.error();
    *r.out = std::move(*s);
  }
  // The pointer is null for a missing key and for a null value alike; the else branch looks the
  // key up again to tell them apart.
  if (const Json* tags = sjson::optional(v, "tags")) {
    if (!tags->is_array()) return err("invalid type: " + sjson::kind(*tags) + ", expected a sequence");
    for (const auto& tag : *tags) {
      auto s = sjson::text(tag);
      if (!s) return s.error();
      e.tags.push_back(std::move(*s));
    }
  } else if (auto it = v.find("tags"); it != v.end()) {
    return err("invalid type: null, expected a sequence");  // tags may be missing, not null
  }
  // Missing or null leaves the field empty, which reads back the nulls that to_json writes.
  for (auto [key, out] : std::array<std::pair<const char*, std::optional<std::string>*>, 4>{
           {{"instrument", &e.instrument}, {"reason", &e.reason}, {"url", &e.url}, {"summary", &e.summary}}}) {
    if (const Json* f = sjson::optional(v, key)) {
      auto s = sjson::text(*f);
      if (!s) return s.error();
      *out = std::move(*s);
    }
  }
  return e;
}

std::int64_t now_secs() {
  const std::int64_t ns = clock::unix_nanos();
  // The division drops the fraction: 1,999,999,999 ns gives 1.
  return ns < 0 ? 0 : ns / 1'000'000'000;
}

bool dated_ahead(std::int64_t time, std::int64_t now) { return time > now; }

// With now = 1000, times 0 and 1001 both become 1000, while 999 and 1000 are kept.
std::int64_t seen_time(std::int64_t time, std::int64_t now) { return time <= 0 || dated_ahead(time, now) ? now : time; }

std::string headline_key(const MarketEvent& e) { return text::lower(e.title); }

bool has_term(std::string_view text, std::string_view term) {
  if (term.find(' ') != std::string_view::npos) return text.find(term) != std::string_view::npos;
  // Without this test an empty term would count as found in an empty text.
  if (term.empty()) return false;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(term, from);
    if (at == std::string_view::npos) return false;
    const std::size_t end = at + term.size();
    const bool before = at == 0 || !alnum(static_cast<unsigned char>(text[at - 1]));
    const bool after = end == text.size() || !alnum(static_cast<unsigned char>(text[end]));
    if (before && after) return true;
    // Moves on by one byte, not by the term's length, so overlapping places are tried: "a-a" in
    // "xa-a-a" fails at 1 because of the "x" and succeeds at 3.
    from = at + 1;
  }
}

}  // namespace lode::news
