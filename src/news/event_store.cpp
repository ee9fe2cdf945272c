#include "news/event_store.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/fileio.hpp"
#include "core/log.hpp"
#include "core/strict_json.hpp"

namespace lode::news::event_store {

namespace fs = std::filesystem;

namespace {

bool is_event_field(const sjson::Path& path, std::string_view k) {
  if (path.size() != 1) return false;  // the events of the archive's array
  static constexpr std::string_view kFields[] = {"id",   "time",       "quality", "title", "category", "source",
                                                 "tags", "instrument", "reason",  "url",   "summary"};
  return std::find(std::begin(kFields), std::end(kFields), k) != std::end(kFields);
}

}  // namespace

namespace {

// The archive read one event at a time: the events are all it holds, never the document's
// tree beside them.
template <class Input>
Result<std::vector<MarketEvent>> read_events(Input& in) {
  std::vector<MarketEvent> out;
  Status s = sjson::parse_elements(in, is_event_field, [&out](const sjson::Json& v) -> Status {
    auto e = event_from_json(v);
    if (!e) return e.error();
    out.push_back(std::move(*e));
    return {};
  });
  if (!s) return s.error();
  return out;
}

}  // namespace

Result<std::vector<MarketEvent>> parse(std::string_view text) { return read_events(text); }

namespace {

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const auto size = fs::file_size(a, ec);
  if (ec || fs::file_size(b, ec) != size || ec) return false;
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  return x && y && std::equal(std::istreambuf_iterator<char>(x), {}, std::istreambuf_iterator<char>(y), {});
}

// Copies the archive aside before a save replaces it with what could be read: as
// "events.json.corrupt", or "events.json.corrupt-2", … where earlier damage holds that name,
// none replaced. A text kept already is not copied again: a sweep whose save failed meets
// the same text again and must not pile up copies. An error when no copy could be made.
Result<std::string> keep_aside(const fs::path& path) {
  auto name = [&path](int n) { return fileio::numbered_name(path, kAsideSuffix, n); };
  std::error_code ec;
  for (int n = 1; n <= kAsideNames && fs::exists(name(n), ec); ++n)
    if (same_bytes(path, name(n))) return "an earlier copy of it is kept as " + name(n).filename().string();
  auto kept = fileio::copy_to_new_file(path, name, kAsideNames);
  if (!kept) return err(kept.message());
  return "the original is kept as " + kept->filename().string();
}

}  // namespace

namespace {

// The longest text one event may take: a resync never follows a broken element further.
constexpr std::size_t kMaxEventBytes = 1 << 20;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_blanks(std::string_view t, std::size_t at) {
  while (at < t.size() && is_blank(t[at])) ++at;
  return at;
}

// One past the '}' that closes the object opening at `at`, following strings and nesting;
// npos when the text ends first, a bracket does not match, a control byte sits in a
// string, or the object runs longer than any event.
std::size_t object_end(std::string_view t, std::size_t at) {
  std::string closers;
  bool in_string = false, escaped = false;
  const std::size_t limit = std::min(t.size(), at + kMaxEventBytes);
  for (std::size_t i = at; i < limit; ++i) {
    const char c = t[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      else if (static_cast<unsigned char>(c) < 0x20)
        return std::string_view::npos;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      closers.push_back(c == '{' ? '}' : ']');
    } else if (c == '}' || c == ']') {
      if (closers.empty() || closers.back() != c) return std::string_view::npos;
      closers.pop_back();
      if (closers.empty()) return i + 1;
    }
  }
  return std::string_view::npos;
}

bool is_root_event_field(const sjson::Path& path, std::string_view k) {
  return path.empty() && is_event_field(sjson::Path{"[]"}, k);
}

// One element of the archive's array read where it opens: its end and what it holds. An
// element is whole when it parses as a JSON object (and, where `separated`, a ',' or ']'
// or the end of the text follows it); a whole element that is no event is unreadable.
struct Element {
  std::size_t end = std::string_view::npos;
  Result<MarketEvent> event = err("not whole");
  bool whole() const { return end != std::string_view::npos; }
};

Element read_element(std::string_view t, std::size_t at, bool separated) {
  Element e;
  const std::size_t end = object_end(t, at);
  if (end == std::string_view::npos) return e;
  const std::size_t next = skip_blanks(t, end);
  if (separated && next < t.size() && t[next] != ',' && t[next] != ']') return e;
  auto v = sjson::parse(t.substr(at, end - at), is_root_event_field);
  if (!v && v.message() == "expected value") return e;
  e.end = end;
  e.event = v ? event_from_json(*v) : Result<MarketEvent>(v.error());
  return e;
}

// Where the next whole element opens at or after `from`; npos when none does. The element
// must be followed by a separator, so that an object nested in a broken one is passed over.
std::size_t resync(std::string_view t, std::size_t from) {
  for (std::size_t at = t.find('{', from); at != std::string_view::npos; at = t.find('{', at + 1))
    if (read_element(t, at, true).whole()) return at;
  return std::string_view::npos;
}

struct ArchiveRead {
  std::vector<MarketEvent> events;
  std::size_t skipped = 0;  // events that could not be read
  bool damaged = false;     // anything passed over, an unreadable event or not
  bool ends_early = false;  // no closing bracket
};

// The archive's events, read past damage: an element that cannot be read is skipped, and
// after broken text the read resyncs on the next whole element, so one damaged byte costs
// at most the event holding it. A stretch of broken text counts as one event lost when it
// opened an element, ended one, or is longer than a stray byte between events.
ArchiveRead read_archive(std::string_view t) {
  ArchiveRead r;
  std::size_t at = skip_blanks(t, 0);
  if (at == t.size()) return r;  // no archive yet
  bool closed = false;           // the array's closing bracket was met
  auto broken = [&](std::size_t from, bool lost) {
    r.damaged = true;
    const std::size_t next = resync(t, from);
    const std::size_t stop = next == std::string_view::npos ? t.size() : next;
    const std::string_view stretch = t.substr(from, stop - from);
    const auto marks = std::count_if(stretch.begin(), stretch.end(), [](char c) { return c != ',' && !is_blank(c); });
    if (lost || marks > 1 || stretch.find('}') != std::string_view::npos) ++r.skipped;
    return next;
  };
  if (t[at] == '[') {
    at = skip_blanks(t, at + 1);
    if (at < t.size() && t[at] == ']') at = skip_blanks(t, at + 1);
    if (at == t.size()) return r;  // an empty archive
  } else {
    at = broken(at, false);
  }
  while (at < t.size()) {
    if (t[at] != '{') {
      at = broken(at, false);
      continue;
    }
    Element e = read_element(t, at, false);
    if (!e.whole()) {
      at = broken(at + 1, true);
      continue;
    }
    if (e.event) {
      r.events.push_back(std::move(*e.event));
    } else {
      r.damaged = true;
      ++r.skipped;
    }
    at = skip_blanks(t, e.end);
    if (at == t.size()) break;
    if (t[at] == ',') {
      at = skip_blanks(t, at + 1);
      if (at == t.size()) break;
      continue;
    }
    // ']': the array's end, with nothing but blanks after it in an archive without damage.
    closed = true;
    at = skip_blanks(t, at + 1);
    if (at == t.size()) return r;
    at = broken(at, false);
  }
  r.damaged = true;
  r.ends_early = !closed;
  return r;
}

}  // namespace

std::vector<MarketEvent> load(const fs::path& path, bool* unkept) {
  if (unkept) *unkept = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool unread = in.bad();
  in.close();
  ArchiveRead r = read_archive(text);
  if (unread) r.damaged = r.ends_early = true;
  if (!r.damaged) return std::move(r.events);
  auto aside = keep_aside(path);
  if (!aside && unkept) *unkept = true;
  log::warn(kLogTarget, "event archive: {} events kept, {} unreadable skipped{}; {}", r.events.size(), r.skipped,
            r.ends_early ? ", and the file ends before its closing bracket" : "",
            aside ? *aside
                  : fmt::format("the original could not be kept aside ({}), so it is not replaced", aside.message()));
  return std::move(r.events);
}

Status save(const fs::path& path, const std::vector<MarketEvent>& events) {
  if (path.has_parent_path()) {
    if (auto ec = fileio::make_private_dirs(path.parent_path())) return err(ec.message());
  }
  // Written as it is made: the text of a full archive is never held whole.
  return fileio::replace_file_with(path, [&events](const fileio::PutFn& put) { write_json(events, put); });
}

std::vector<MarketEvent> merge_prune(std::vector<MarketEvent> archive, std::vector<MarketEvent> fresh,
                                     std::int64_t now) {
  std::vector<MarketEvent> all = std::move(archive);
  all.reserve(all.size() + fresh.size());
  std::move(fresh.begin(), fresh.end(), std::back_inserter(all));
  // An archive written before future dates were refused may still hold some: they count
  // from now on as seen now.
  for (auto& e : all)
    if (dated_ahead(e.time, now)) e.time = now;
  const std::int64_t oldest = now - kWindowSecs;
  std::erase_if(all, [&](const MarketEvent& e) { return e.time < oldest; });
  // Their positions sorted rather than the events themselves: no sort buffer of events.
  std::vector<std::size_t> order(all.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&all](std::size_t a, std::size_t b) { return all[a].time > all[b].time; });
  std::unordered_set<std::string> ids, headlines;
  const std::size_t bound = std::min(all.size(), kMaxEvents);
  ids.reserve(bound);
  headlines.reserve(bound);
  std::vector<MarketEvent> out;
  out.reserve(bound);
  for (std::size_t i : order) {
    if (out.size() == kMaxEvents) break;
    MarketEvent& e = all[i];
    std::string key = headline_key(e);
    if (ids.contains(e.id) || headlines.contains(key)) continue;
    ids.insert(e.id);
    headlines.insert(std::move(key));
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace lode::news::event_store
