#pragma once
// The book log of one recorded pair: "book-<pair>.bin" in the data folder, the magic
// "ZQH1" then records back to back (all little-endian):
//   time ms (i64), mid (f32), n (u16), n × (price f32, size f32): bid side, then ask side.
// The format has no checksums: a record is recognised by a time of this century, a level
// count that fits, and a sane header after it. Readers pass over a damaged record and resync
// on the next whole one; only the end of the file can hold an unfinished record. Writers
// check a file they did not leave before their first append: an unfinished last record is
// cut, a file damaged inside is copied aside as "<name>.corrupt" and rewritten with its whole
// records, and a file with a wrong magic is put aside as "<name>.bad"; prunes replace the
// file whole. Every operation on one path holds that path's process-wide lock. Readers never
// fail.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "kraken/book.hpp"

namespace lode::kraken {

inline constexpr std::int64_t kBookKeepMs = 129'600'000;  // 36 hours
// Appended to a log's name to name the copy of a log found damaged inside: "book-X.bin.corrupt",
// then "book-X.bin.corrupt-2", … none replaced.
inline constexpr const char* kDamagedSuffix = ".corrupt";
inline constexpr int kDamagedNames = 100;

struct RawCol {
  std::int64_t t = 0;
  float mid = 0;
  std::vector<std::pair<float, float>> levels;
};

// "book-" + the pair's ASCII letters, digits and "_" + ".bin" in the data folder (made
// private when missing); nothing when the folder cannot be made.
std::optional<std::filesystem::path> book_log_path(const std::string& pair);
std::string book_log_name(const std::string& pair);

// The record bytes of a snapshot (heat lists where present), timed `t`; nothing over
// 65,535 levels.
std::optional<std::string> encode_record(const BookSnapshot& s, std::int64_t t);

// Appends one record timed now, or at `t` (Unix ms). False when nothing was written (the
// file is left whole).
bool append_book_log(const std::filesystem::path& path, const BookSnapshot& s);
bool append_book_log(const std::filesystem::path& path, const BookSnapshot& s, std::int64_t t);
std::vector<RawCol> read_book_log(const std::filesystem::path& path);
std::vector<RawCol> decode_book_log(std::string_view bytes);
// Drops records older than 36 hours, replacing the file whole.
void prune_book_log(const std::filesystem::path& path);

// The heatmap's history of a product: its own log joined with its perpetual's (for a pair
// quoted in exactly "USD"), the columns older than an hour thinned to one a minute.
Json book_history(const std::string& product);

// The perpetual a spot pair's history joins ("BTC/USD" -> "PF_XBTUSD"); nothing for a
// product without "/" or a quote other than "USD".
std::optional<std::string> history_perpetual(const std::string& product);

// Replaces a file whole (private temporary, flushed, renamed, folder flushed); false and
// the old file untouched on failure.
bool write_whole(const std::filesystem::path& path, const std::string& data);
bool read_text(const std::filesystem::path& path, std::string& out);

// Whether a data-folder file of this name is replaced whole or written new by this module
// (its crashed temporaries are tidied at start-up): recorded-pairs.json, the book logs and
// the copies of damaged ones.
bool is_replaced_file(std::string_view name);

// The shortest text that reads back as the same 32-bit float, as a 64-bit float.
double float_shortest(float v);

}  // namespace lode::kraken
