#pragma once
// The one record of a headline or an alert, its JSON form, the clock in whole seconds,
// and the word matcher the extractor and the keyword test share.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace lode::news {

using Json = nlohmann::ordered_json;

// The log target of headline fetching, the archive and the sweep.
inline constexpr std::string_view kLogTarget = "app_lib::events";

struct MarketEvent {
  std::string id;
  std::int64_t time = 0;  // Unix seconds; 0 or less: unknown
  std::string quality;    // "minute" for headlines, "hour" for weather alerts
  std::string title;
  std::string category;
  std::string source;
  std::vector<std::string> tags;
  std::optional<std::string> instrument;
  std::optional<std::string> reason;
  std::optional<std::string> url;
  std::optional<std::string> summary;

  bool operator==(const MarketEvent&) const = default;
};

// The eleven keys in order, every one present, absent optionals as null.
Json to_json(const MarketEvent& e);
Json to_json(const std::vector<MarketEvent>& list);
// The compact text of a list, as the commands answer it and the archive stores it.
std::string json_text(const std::vector<MarketEvent>& list);
// The same text handed to `put` in pieces, one event at a time, so that a long list is
// never held as one tree (several times its text) nor as one text.
void write_json(const std::vector<MarketEvent>& list, const std::function<void(std::string_view)>& put);

// Reads one event (keys in any order, unknown keys skipped; see event_store for the
// document-level reader that also refuses repeated keys).
Result<MarketEvent> event_from_json(const Json& v);

// The current Unix time in whole seconds; 0 when the clock reads before 1970.
std::int64_t now_secs();

// Whether `time` is ahead of `now`. Such a time is no time: a headline cannot come from
// the future (a publisher's clock is fast, or its local time is labelled GMT), and shown
// with it the headline would read as just out until the clock caught up.
bool dated_ahead(std::int64_t time, std::int64_t now);

// The time an event is kept with: its own, or `now` (the time it was first seen) when it
// has none (0 or less) or is dated ahead.
std::int64_t seen_time(std::int64_t time, std::int64_t now);

// A headline, whatever id its feed gives it this time: its lower-cased title, as the
// sweep tells repeated headlines apart (so one source's headline under a new id, or
// another source's copy of it, is the same headline).
std::string headline_key(const MarketEvent& e);

// Whether `term` occurs in `text` as the matchers count it: a term with a blank is a
// plain substring; any other must be bounded on both sides by the ends of the text or by
// bytes that are not ASCII letters or digits. Both are lower case already.
bool has_term(std::string_view text, std::string_view term);

}  // namespace lode::news
