#include "news/event_store.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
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

Result<std::vector<MarketEvent>> parse(std::string_view text) {
  auto doc = sjson::parse(text, is_event_field);
  if (!doc) return doc.error();
  if (!doc->is_array()) return err("invalid type: " + sjson::kind(*doc) + ", expected a sequence");
  std::vector<MarketEvent> out;
  out.reserve(doc->size());
  for (const auto& v : *doc) {
    auto e = event_from_json(v);
    if (!e) return e.error();
    out.push_back(std::move(*e));
  }
  return out;
}

std::vector<MarketEvent> load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  auto events = parse(text);
  if (!events) return {};
  return std::move(*events);
}

Status save(const fs::path& path, const std::vector<MarketEvent>& events) {
  if (path.has_parent_path()) {
    if (auto ec = fileio::make_private_dirs(path.parent_path())) return err(ec.message());
  }
  const std::string text = json_text(events);
  return fileio::replace_file(path, text);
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
  std::stable_sort(all.begin(), all.end(), [](const MarketEvent& a, const MarketEvent& b) { return a.time > b.time; });
  std::unordered_set<std::string> ids, headlines;
  const std::size_t bound = std::min(all.size(), kMaxEvents);
  ids.reserve(bound);
  headlines.reserve(bound);
  std::vector<MarketEvent> out;
  out.reserve(bound);
  for (auto& e : all) {
    if (out.size() == kMaxEvents) break;
    std::string key = headline_key(e);
    if (ids.contains(e.id) || headlines.contains(key)) continue;
    ids.insert(e.id);
    headlines.insert(std::move(key));
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace lode::news::event_store
