#include "news/event_store.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string_view>
#include <unordered_set>

#include "core/fileio.hpp"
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

std::vector<MarketEvent> load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // A read failure ends the text early, and no array survives losing its end.
  auto events = read_events(in);
  if (!events) return {};
  return std::move(*events);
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
