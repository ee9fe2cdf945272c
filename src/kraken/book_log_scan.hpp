#pragma once
// The walk through a book log's bytes that finds its whole records: the format has no
// checksums, so a record is known by a time of this century, a level count that fits, and a
// sane header after it. Shared by the readers and the writers' check of a file they did not
// leave.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lode::kraken::book_log_scan {

constexpr std::size_t kHeader = 14;

template <class T>
T get(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));  // the build targets little-endian machines only
  return v;
}

inline bool pread_all(int fd, char* p, std::size_t n, off_t at) {
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    at += r;
  }
  return true;
}

// Record times of this century: level bytes read as a header never fall inside (a size's
// float bits make the time far too large), so a resync and the check after a record look
// for these. A record itself may hold any time up to the end of the century.
constexpr std::int64_t kEarliestMs = 946'684'800'000;  // 2000-01-01
constexpr std::int64_t kLatestMs = 4'102'444'800'000;  // 2100-01-01
constexpr off_t kMaxRecord = static_cast<off_t>(kHeader) + 8 * 65535;

struct RecHead {
  std::int64_t t = 0;
  float mid = 0;
  std::uint16_t n = 0;
};

struct Found {
  off_t at;  // of the header
  RecHead h;
};

// What a walk through a log finds: its whole records in file order; the damaged stretches
// passed over between them; where the last whole record ends (the rest is an unfinished
// record or damage at the very end).
struct Scan {
  std::vector<Found> records;
  std::uint64_t damaged = 0;
  off_t damaged_bytes = 0;
  off_t end = 4;
};

// Walks the records of a log of `size` bytes; `view(at, len)` gives the bytes at `at` (valid
// until its next call), or nullptr. A record is taken where its header is sane and it fits,
// unless what follows it is neither the end nor a header of this century while a record
// starts inside it: its level count was damaged upward. (Damaged downward, the record keeps the levels it
// says it has and the rest of them are passed over.) Where no record is taken the walk
// resyncs on the next offset that starts a record with a plausible time and a sane header
// after it, so a damaged record costs itself alone; with no such offset the walk ends there.
template <class View>
Scan scan_log(off_t size, View&& view) {
  Scan out;
  auto head = [&](off_t at, RecHead& h) {
    if (size - at < static_cast<off_t>(kHeader)) return false;
    const char* p = view(at, kHeader);
    if (!p) return false;
    h = RecHead{get<std::int64_t>(p), get<float>(p + 8), get<std::uint16_t>(p + 12)};
    return true;
  };
  auto next_of = [](off_t at, const RecHead& h) {
    return at + static_cast<off_t>(kHeader) + 8 * static_cast<off_t>(h.n);
  };
  auto plausible = [](const RecHead& h) { return h.t >= kEarliestMs && h.t < kLatestMs; };
  // Any time the recorder could write, a clock before 2000 included, but not a header of
  // zeros (wiped bytes).
  auto sane = [&](const RecHead& h) { return h.t >= 0 && h.t < kLatestMs && (h.t != 0 || h.n != 0 || h.mid != 0); };
  auto end_or_sane = [&](off_t p) {
    RecHead h;
    if (p == size || size - p < static_cast<off_t>(kHeader)) return true;
    return head(p, h) && plausible(h);
  };
  // A header whose own time was damaged is still followed by a sane one.
  auto followed_well = [&](off_t p) {
    if (end_or_sane(p)) return true;
    RecHead h;
    if (!head(p, h)) return false;
    const off_t q = next_of(p, h);
    return q <= size && end_or_sane(q);
  };
  auto resync_target = [&](off_t q) {
    RecHead h;
    if (!head(q, h) || !plausible(h)) return false;
    const off_t next = next_of(q, h);
    return next <= size && followed_well(next);
  };
  auto first_target = [&](off_t from, off_t before) {
    for (off_t q = from; q < before && size - q >= static_cast<off_t>(kHeader); ++q)
      if (resync_target(q)) return q;
    return off_t{-1};
  };
  off_t at = 4;
  while (size - at >= static_cast<off_t>(kHeader)) {
    RecHead h;
    if (head(at, h) && sane(h)) {
      const off_t next = next_of(at, h);
      if (next <= size && (end_or_sane(next) || first_target(at + 1, next) < 0)) {
        out.records.push_back(Found{at, h});
        at = next;
        out.end = at;
        continue;
      }
    }
    const off_t q = first_target(at + 1, size);
    if (q < 0) break;
    ++out.damaged;
    out.damaged_bytes += q - at;
    at = q;
  }
  return out;
}

// The bytes of an open file read in large blocks: one system call per record header would
// dominate a walk through a day of records.
struct BlockView {
  int fd;
  off_t size;
  std::string block;
  off_t block_at = 0;
  const char* operator()(off_t at, std::size_t len) {
    if (at < block_at || at + static_cast<off_t>(len) > block_at + static_cast<off_t>(block.size())) {
      std::size_t want = std::max<std::size_t>(len, 1 << 20);
      want = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(want), size - at));
      block.resize(want);
      if (want < len || !pread_all(fd, block.data(), want, at)) {
        block.clear();
        return nullptr;
      }
      block_at = at;
    }
    return block.data() + (at - block_at);
  }
};

}  // namespace lode::kraken::book_log_scan
