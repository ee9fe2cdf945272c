#pragma once
// A look at the write-ahead log beside the store, taken before SQLite opens it. SQLite reads
// a log up to its first damaged frame and drops every frame after it without a word, and
// its next write starts over those frames: what the damage hid is lost for good unless the
// files are copied first.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>

namespace lode::store {

struct WalLook {
  std::uint64_t frames = 0;  // whole frames in the file, of this log or left from an earlier one
  std::uint64_t intact = 0;  // leading frames that pass their checks: what SQLite reads
  // Commits of this log (its own salts) that follow the first frame failing its checks:
  // changes the trader made that SQLite will not read back. 0 for a log cut short at its
  // end (an unfinished write) or one without damage.
  std::uint64_t lost_commits = 0;
  bool header_damaged = false;  // frames follow a header that fails its checks
  // Why the log could not be read (the system's text), after a few tries; empty when it was.
  // A log that cannot be read is never taken for an empty one.
  std::string unreadable;
  bool damaged() const { return lost_commits > 0 || header_damaged; }
};

// Reads the log at `wal` (a missing or empty file is a log without frames).
WalLook look_at_wal(const std::filesystem::path& wal);

// The pages a log's bytes hold as SQLite would read them: each page's newest copy among the
// frames up to the last whole commit before any damage, as the offset of the page's bytes.
struct WalPages {
  std::uint32_t page_size = 0;
  std::uint32_t db_pages = 0;  // the database's size in pages after that commit; 0 without one
  std::unordered_map<std::uint32_t, std::size_t> at;
};
WalPages committed_pages(const std::string& log);

}  // namespace lode::store
