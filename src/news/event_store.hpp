#pragma once
// The events archive: every accepted event of the last 24 hours, one JSON array in
// events.json, read whole, merged and replaced whole by each sweep.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/result.hpp"
#include "news/events.hpp"

namespace lode::news::event_store {

inline constexpr const char* kFileName = "events.json";
inline constexpr std::int64_t kWindowSecs = 86'400;
// The most events the archive keeps, newest first: what a sweep reads, merges and writes
// stays the same size however long the program runs and however busy the feeds are.
inline constexpr std::size_t kMaxEvents = 10'000;

// Appended to the archive's path to name the copy of an archive that could not be read whole:
// "events.json.corrupt", then "events.json.corrupt-2", … up to kAsideNames of them.
inline constexpr const char* kAsideSuffix = ".corrupt";
inline constexpr int kAsideNames = 100;

// The archive's readable events, in file order; an empty list when the file is missing or
// holds none. An event that cannot be read (a field missing, repeated or of the wrong type)
// is skipped, and after broken text (a stray byte, a lost quote or brace, a run of NULs, a
// file cut short) the read resyncs on the next whole event, so damage costs only the events
// that hold it. When anything was passed over the original file
// is copied aside under a name of its own (a text kept already is not copied again) and the
// numbers are logged. `unkept`, when given, tells whether the file was damaged and could
// not be copied aside: it must not be saved over then.
std::vector<MarketEvent> load(const std::filesystem::path& path, bool* unkept = nullptr);

// The events parsed from an archive's text: the whole document or nothing.
Result<std::vector<MarketEvent>> parse(std::string_view text);

// Replaces the archive with `events`: the folder made when missing (0700), the text
// written to a unique private temporary beside it, flushed, and renamed over the old file
// (0600). On failure the old archive is untouched and the system's error text returned.
Status save(const std::filesystem::path& path, const std::vector<MarketEvent>& events);

// The archive followed by the new events, without those older than `now` - 86,400 s,
// newest first (a stable sort, so an archived event stays ahead of a new one of the same
// time), each id and each headline (headline_key) kept once: its first occurrence in that
// order; at most kMaxEvents. A time dated ahead of `now` becomes `now`.
std::vector<MarketEvent> merge_prune(std::vector<MarketEvent> archive, std::vector<MarketEvent> fresh,
                                     std::int64_t now);

}  // namespace lode::news::event_store
