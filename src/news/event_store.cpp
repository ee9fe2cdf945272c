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

bool blank_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char c;
  while (in.get(c))
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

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
  auto name = [&path](int n) {
    fs::path aside = path;
    aside += kAsideSuffix;
    if (n > 1) aside += "-" + std::to_string(n);
    return aside;
  };
  std::error_code ec;
  for (int n = 1; n <= kAsideNames && fs::exists(name(n), ec); ++n)
    if (same_bytes(path, name(n))) return "an earlier copy of it is kept as " + name(n).filename().string();
  std::ifstream in(path, std::ios::binary);
  bool unread = false;
  auto kept = fileio::write_new_file_with(name, kAsideNames, [&](const fileio::PutFn& put) {
    std::vector<char> buf(64 * 1024);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
      put(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
    unread = in.bad() || !in.eof();
  });
  if (!kept) return err(kept.message());
  if (unread) {
    fs::remove(*kept, ec);  // a part of the original is no copy of it
    return err("the archive could not be read again");
  }
  return "the original is kept as " + kept->filename().string();
}

}  // namespace

std::vector<MarketEvent> load(const fs::path& path, bool* unkept) {
  if (unkept) *unkept = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<MarketEvent> out;
  std::size_t skipped = 0;
  // Event by event: one unreadable event costs itself, not the archive.
  Status whole = sjson::parse_each_element(in, is_event_field, [&](const Result<const sjson::Json*>& v) {
    auto e = v ? event_from_json(**v) : Result<MarketEvent>(v.error());
    if (e)
      out.push_back(std::move(*e));
    else
      ++skipped;
  });
  in.close();
  if (whole && skipped == 0) return out;
  if (!whole && skipped == 0 && out.empty() && blank_file(path)) return out;
  const std::string rest =
      whole ? "" : fmt::format(", and the rest of the file could not be read ({})", whole.message());
  auto aside = keep_aside(path);
  if (!aside && unkept) *unkept = true;
  log::warn(kLogTarget, "event archive: {} events kept, {} unreadable skipped{}; {}", out.size(), skipped, rest,
            aside ? *aside
                  : fmt::format("the original could not be kept aside ({}), so it is not replaced", aside.message()));
  return out;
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
