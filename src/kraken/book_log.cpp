#include "kraken/book_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/fileio.hpp"
#include "core/log.hpp"
#include "kraken/book_log_scan.hpp"
#include "kraken/book_log_testing.hpp"
#include "platform/folders.hpp"

namespace lode::kraken {

namespace fs = std::filesystem;

using namespace book_log_scan;

namespace {

constexpr char kMagic[4] = {'Z', 'Q', 'H', '1'};

// One lock per file path for the whole process, and where this process last left the
// file's end: a file of another size (a crash, another writer) has its tail checked.
struct PathState {
  std::mutex mu;
  std::optional<off_t> known_end;
};

std::shared_ptr<PathState> path_state(const fs::path& p) {
  static std::mutex mu;
  // Never destroyed: a worker still running at exit may use it.
  static auto& states = *new std::map<std::string, std::shared_ptr<PathState>>();
  std::lock_guard lk(mu);
  auto& s = states[p.lexically_normal().string()];
  if (!s) s = std::make_shared<PathState>();
  return s;
}

std::function<void()>& before_rename_hook() {
  static auto& hook = *new std::function<void()>();
  return hook;
}

template <class T>
void put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));  // the build targets little-endian machines only
  out.append(b, sizeof(T));
}

std::int64_t now_ms() { return std::max<std::int64_t>(0, clock::unix_millis()); }

void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Puts a file that is not a book log aside ("<name>.bad", one kept) so that the next
// write starts a fresh one instead of adding records nobody can read.
void set_aside(const fs::path& path) {
  fs::path bad = path;
  bad += ".bad";
  if (::rename(path.c_str(), bad.c_str()) == 0)
    log::warn("kraken", "book log {} has no book-log header; kept as {}", path.filename().string(),
              bad.filename().string());
}

// Copies a damaged log aside ("<name>.corrupt", then "-2", …, none replaced) and rewrites it
// with its whole records only; says in the log how many records were lost. False, with the
// file untouched, when either step fails.
bool set_damage_aside(const fs::path& path, int fd, const Scan& scan) {
  const std::string name = path.filename().string();
  auto aside = fileio::copy_to_new_file(
      path, [&path](int n) { return fileio::numbered_name(path, kDamagedSuffix, n); }, kDamagedNames);
  const std::string what = fmt::format("{} damaged records skipped ({} bytes), {} records kept", scan.damaged,
                                       static_cast<long long>(scan.damaged_bytes), scan.records.size());
  if (!aside) {
    log::warn("kraken", "book log {}: {}; the original could not be kept aside ({}), so it is left as it is", name,
              what, aside.message());
    return false;
  }
  struct Unread {};
  Status written = err("not written");
  try {
    written = fileio::replace_file_with(path, [&](const fileio::PutFn& put) {
      put(std::string_view(kMagic, 4));
      std::string rec;
      for (const auto& r : scan.records) {
        rec.resize(kHeader + 8u * r.h.n);
        if (!pread_all(fd, rec.data(), rec.size(), r.at)) throw Unread{};
        put(rec);
      }
    });
  } catch (const Unread&) {
    written = err("the file could not be read again");
  }
  if (!written) {
    log::warn("kraken", "book log {}: {}; it could not be rewritten ({}), the original is kept as {}", name, what,
              written.message(), aside->filename().string());
    return false;
  }
  const off_t tail = ::lseek(fd, 0, SEEK_END) - scan.end;
  log::warn("kraken", "book log {}: {}{}; the original is kept as {}", name, what,
            tail > 0 ? fmt::format(", {} bytes after the last whole record cut", static_cast<long long>(tail)) : "",
            aside->filename().string());
  return true;
}

// Under the path's lock, whenever the file's size is not the one this process left: a wrong
// magic is set aside; damage inside the file is copied aside and rewritten away; bytes after
// the last whole record (an append cut short) are cut off.
void repair(const fs::path& path, PathState& st) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  struct stat sb {};
  if (::fstat(fd, &sb) != 0 || sb.st_size == 0) {
    ::close(fd);
    st.known_end.reset();
    return;
  }
  char head[4] = {};
  bool has_magic = sb.st_size >= 4 && pread_all(fd, head, 4, 0) && std::memcmp(head, kMagic, 4) == 0;
  if (!has_magic) {
    // A cut-short magic is the start of a log that never got its first record.
    bool short_magic = sb.st_size < 4 && pread_all(fd, head, static_cast<std::size_t>(sb.st_size), 0) &&
                       std::memcmp(head, kMagic, static_cast<std::size_t>(sb.st_size)) == 0;
    st.known_end.reset();
    if (short_magic) {
      (void)::ftruncate(fd, 0);
      ::close(fd);
    } else {
      ::close(fd);
      set_aside(path);
    }
    return;
  }
  if (st.known_end != sb.st_size) {
    Scan scan = scan_log(sb.st_size, BlockView{fd, sb.st_size, {}, 0});
    const off_t tail = sb.st_size - scan.end;
    if (scan.damaged > 0 || tail > kMaxRecord) {
      // Damage inside the file: its records are rewritten without it, the file as it was
      // copied aside first. Should no copy be made the file stays (readers pass over the
      // damage) and only an unfinished last record is cut.
      st.known_end.reset();
      if (set_damage_aside(path, fd, scan)) {
        ::close(fd);
        return;
      }
      if (tail > kMaxRecord) {
        ::close(fd);
        return;
      }
    }
    if (tail > 0 && ::ftruncate(fd, scan.end) == 0) {
      log::info("kraken", "book log {}: cut {} bytes of an unfinished record", path.filename().string(),
                static_cast<long long>(tail));
      st.known_end = scan.end;
    } else {
      st.known_end = tail > 0 ? std::nullopt : std::optional<off_t>(sb.st_size);
    }
  }
  ::close(fd);
}

// Replaces the file whole: a private temporary beside it, flushed, renamed over it, then
// the folder flushed, so a crash leaves the old file or the new one.
}  // namespace

bool write_whole(const fs::path& path, const std::string& data) {
  std::string tmp = path.string() + ".tmp.XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fileio::write_all(fd, data.data(), data.size()) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && before_rename_hook()) before_rename_hook()();
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  sync_folder(path.parent_path());
  return true;
}

bool read_text(const fs::path& path, std::string& out) {
  auto read = fileio::read_whole(path);
  if (!read || !*read) return false;
  out = std::move(**read);
  return true;
}

namespace {

void encode_col(std::string& out, const RawCol& c) {
  put(out, c.t);
  put(out, c.mid);
  put(out, static_cast<std::uint16_t>(c.levels.size()));
  for (const auto& [p, s] : c.levels) {
    put(out, p);
    put(out, s);
  }
}

}  // namespace

namespace testing {
void set_before_rename(std::function<void()> hook) { before_rename_hook() = std::move(hook); }
}  // namespace testing

bool is_replaced_file(std::string_view name) {
  if (name.starts_with("book-") && name.ends_with(kDamagedSuffix)) name.remove_suffix(std::strlen(kDamagedSuffix));
  return name == "recorded-pairs.json" || (name.size() > 9 && name.starts_with("book-") && name.ends_with(".bin"));
}

std::string book_log_name(const std::string& pair) {
  std::string name = "book-";
  for (char c : pair)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') name.push_back(c);
  return name + ".bin";
}

std::optional<fs::path> book_log_path(const std::string& pair) {
  fs::path dir = folders::app_data();
  if (dir.empty() || !folders::ensure(dir)) return std::nullopt;
  return dir / book_log_name(pair);
}

std::optional<std::string> encode_record(const BookSnapshot& s, std::int64_t t) {
  const auto& bids = s.heat_bids ? *s.heat_bids : s.bids;
  const auto& asks = s.heat_asks ? *s.heat_asks : s.asks;
  std::size_t n = bids.size() + asks.size();
  if (n > 65535) return std::nullopt;
  std::string out;
  out.reserve(kHeader + 8 * n);
  put(out, t);
  put(out, static_cast<float>(s.last));
  put(out, static_cast<std::uint16_t>(n));
  for (const auto* side : {&bids, &asks})
    for (const auto& l : *side) {
      put(out, static_cast<float>(l.price));
      put(out, static_cast<float>(l.size));
    }
  return out;
}

bool append_book_log(const fs::path& path, const BookSnapshot& s) { return append_book_log(path, s, now_ms()); }

bool append_book_log(const fs::path& path, const BookSnapshot& s, std::int64_t t) {
  auto record = encode_record(s, t);
  if (!record) return false;
  auto st = path_state(path);
  std::lock_guard lk(st->mu);
  repair(path, *st);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  (void)::fchmod(fd, 0600);
  struct stat sb {};
  if (::fstat(fd, &sb) != 0) {
    ::close(fd);
    return false;
  }
  std::string buf;
  if (sb.st_size == 0) buf.assign(kMagic, 4);
  buf += *record;
  bool ok = fileio::write_all(fd, buf.data(), buf.size());
  // A refused or short write leaves nothing behind: the file goes back to its size.
  if (ok)
    st->known_end = sb.st_size + static_cast<off_t>(buf.size());
  else
    st->known_end = ::ftruncate(fd, sb.st_size) == 0 ? std::optional<off_t>(sb.st_size) : std::nullopt;
  ::close(fd);
  return ok;
}

std::vector<RawCol> decode_book_log(std::string_view b) {
  std::vector<RawCol> out;
  if (b.size() < 4 || std::memcmp(b.data(), kMagic, 4) != 0) return out;
  const off_t size = static_cast<off_t>(b.size());
  Scan scan = scan_log(size, [&](off_t at, std::size_t) { return b.data() + at; });
  out.reserve(scan.records.size());
  for (const auto& r : scan.records) {
    RawCol c;
    c.t = r.h.t;
    c.mid = r.h.mid;
    c.levels.resize(r.h.n);
    const char* p = b.data() + r.at + kHeader;
    for (std::size_t i = 0; i < r.h.n; ++i, p += 8) c.levels[i] = {get<float>(p), get<float>(p + 4)};
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<RawCol> read_book_log(const fs::path& path) {
  std::string bytes;
  if (!read_text(path, bytes)) return {};
  return decode_book_log(bytes);
}

void prune_book_log(const fs::path& path) {
  auto st = path_state(path);
  std::lock_guard lk(st->mu);
  repair(path, *st);
  auto cols = read_book_log(path);
  if (cols.empty()) return;
  std::int64_t cutoff = clock::unix_millis() < 0 ? -kBookKeepMs : clock::unix_millis() - kBookKeepMs;
  std::vector<const RawCol*> kept;
  for (const auto& c : cols)
    if (c.t >= cutoff) kept.push_back(&c);
  if (kept.size() == cols.size()) return;
  std::string out(kMagic, 4);
  for (const auto* c : kept) encode_col(out, *c);
  st->known_end.reset();
  if (!write_whole(path, out)) log::warn("kraken", "could not prune book log {}", path.filename().string());
}

double float_shortest(float v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

std::optional<std::string> history_perpetual(const std::string& product) {
  auto slash = product.find('/');
  if (slash == std::string::npos) return std::nullopt;
  if (product.substr(slash + 1) != "USD") return std::nullopt;
  std::string base = product.substr(0, slash);
  if (base == "BTC") base = "XBT";
  return "PF_" + base + "USD";
}

namespace {

// A record's header and where its levels sit, read without the levels: a day of history
// is hundreds of megabytes of levels, and most of the older ones are thinned away.
struct Head {
  std::int64_t t;
  float mid;
  std::uint16_t n;
  off_t at;  // offset of the levels
  int fd;
};

// An open log and its record headers, up to the last whole record.
struct Indexed {
  int fd = -1;
  std::vector<Head> heads;
  Indexed() = default;
  Indexed(const Indexed&) = delete;
  Indexed& operator=(const Indexed&) = delete;
  ~Indexed() {
    if (fd >= 0) ::close(fd);
  }
  void open(const fs::path& path) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat sb {};
    char head[kHeader];
    if (::fstat(fd, &sb) != 0 || sb.st_size < 4 || !pread_all(fd, head, 4, 0) || std::memcmp(head, kMagic, 4) != 0)
      return;
    Scan scan = scan_log(sb.st_size, BlockView{fd, sb.st_size, {}, 0});
    heads.reserve(scan.records.size());
    for (const auto& r : scan.records) heads.push_back({r.h.t, r.h.mid, r.h.n, r.at + static_cast<off_t>(kHeader), fd});
  }
};

}  // namespace

Json book_history(const std::string& product) {
  Json out = Json::array();
  auto own_path = book_log_path(product);
  if (!own_path) return out;
  Indexed own, perp;
  own.open(*own_path);
  std::vector<Head> cols = own.heads;
  if (product.find('/') != std::string::npos) {
    if (auto name = history_perpetual(product)) {
      if (auto p = book_log_path(*name)) {
        perp.open(*p);
        cols.insert(cols.end(), perp.heads.begin(), perp.heads.end());
      }
    }
    std::stable_sort(cols.begin(), cols.end(), [](const Head& a, const Head& b) { return a.t < b.t; });
    log::info("kraken", "book history {}: {} own + {} perp-merged cols", product, own.heads.size(), perp.heads.size());
  }
  std::int64_t now = now_ms();
  std::int64_t minute = std::numeric_limits<std::int64_t>::min();
  bool have_minute = false;
  std::string levels_bytes;
  for (const auto& c : cols) {
    if (c.t < now - kBookKeepMs) continue;
    std::int64_t w = 5000;
    if (c.t < now - 3'600'000) {
      std::int64_t m = c.t / 60'000;
      if (have_minute && m == minute) continue;
      minute = m;
      have_minute = true;
      w = 60000;
    }
    levels_bytes.resize(8u * c.n);
    if (c.n && !pread_all(c.fd, levels_bytes.data(), levels_bytes.size(), c.at)) continue;
    Json col = Json::object();
    col["t"] = c.t;
    col["mid"] = static_cast<double>(c.mid);
    col["w"] = w;
    Json levels = Json::array();
    auto& arr = levels.get_ref<Json::array_t&>();
    arr.reserve(c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
      const char* p = levels_bytes.data() + 8 * i;
      arr.push_back(Json::array({float_shortest(get<float>(p)), float_shortest(get<float>(p + 4))}));
    }
    col["levels"] = std::move(levels);
    out.push_back(std::move(col));
  }
  return out;
}

}  // namespace lode::kraken
