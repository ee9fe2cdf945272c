#include "store/salvage.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "core/fileio.hpp"
#include "core/text.hpp"
#include "store/wal.hpp"

namespace lode::store {

namespace {

constexpr std::uint32_t kDefaultPageSize = 4096;
constexpr unsigned char kTableLeaf = 0x0D, kTableInterior = 0x05, kIndexLeaf = 0x0A, kIndexInterior = 0x02;

std::uint32_t be(std::string_view b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// SQLite's variable-length integer; nullopt past `end`.
std::optional<std::uint64_t> varint(std::string_view b, std::size_t& at, std::size_t end) {
  std::uint64_t v = 0;
  for (int i = 0; i < 9; ++i) {
    if (at >= end) return std::nullopt;
    const auto c = static_cast<unsigned char>(b[at++]);
    if (i == 8) return v << 8 | c;
    v = v << 7 | (c & 0x7F);
    if (!(c & 0x80)) return v;
  }
  return v;
}

struct Value {
  enum class Kind { Null, Int, Real, Text, Blob } kind = Kind::Null;
  std::int64_t i = 0;
  double real = 0;
  std::string bytes;  // a text's or a blob's, as stored
  bool is_int() const { return kind == Kind::Int; }
  // What a column of text may hold as another program or damage left it: text that is not
  // UTF-8, or a blob. Read back as it is, it reads as damaged again, as it did before.
  bool is_bytes() const { return kind == Kind::Text || kind == Kind::Blob; }
  bool whole_text() const { return kind == Kind::Text && text::valid_utf8(bytes); }
};

// A record's values; nullopt unless it decodes whole, each value to its last byte.
std::optional<std::vector<Value>> record(std::string_view r) {
  std::size_t at = 0;
  auto header = varint(r, at, r.size());
  if (!header || *header > r.size() || *header < at) return std::nullopt;
  std::vector<std::uint64_t> types;
  while (at < *header) {
    auto t = varint(r, at, *header);
    if (!t) return std::nullopt;
    types.push_back(*t);
    if (types.size() > 8) return std::nullopt;
  }
  std::size_t body = *header;
  std::vector<Value> out;
  for (std::uint64_t t : types) {
    Value v;
    if (t == 0) {
      v.kind = Value::Kind::Null;
    } else if (t == 8 || t == 9) {
      v.kind = Value::Kind::Int;
      v.i = t == 9 ? 1 : 0;
    } else if ((t >= 1 && t <= 6) || t == 7) {
      static constexpr int kBytes[] = {0, 1, 2, 3, 4, 6, 8, 8};
      const int n = kBytes[t];
      if (body + n > r.size()) return std::nullopt;
      std::uint64_t u = 0;
      for (int k = 0; k < n; ++k) u = u << 8 | static_cast<unsigned char>(r[body + k]);
      body += n;
      if (t == 7) {
        v.kind = Value::Kind::Real;
        std::memcpy(&v.real, &u, sizeof v.real);
      } else {
        if (n < 8 && (u >> (8 * n - 1)) & 1) u |= ~std::uint64_t{0} << (8 * n);  // sign
        v.kind = Value::Kind::Int;
        v.i = static_cast<std::int64_t>(u);
      }
    } else if (t >= 12) {
      const std::uint64_t n = (t - 12) / 2;
      if (n > r.size() - body) return std::nullopt;
      v.kind = t % 2 == 1 ? Value::Kind::Text : Value::Kind::Blob;
      v.bytes.assign(r.substr(body, n));
      body += n;
    } else {
      return std::nullopt;  // 10 and 11 are reserved
    }
    out.push_back(std::move(v));
  }
  if (body != r.size()) return std::nullopt;
  return out;
}

class Pages {
 public:
  Pages(std::string db, std::string log) : db_(std::move(db)), log_(std::move(log)) { wal_ = committed_pages(log_); }
  bool read_header() {
    if (db_.size() >= 100) {
      std::uint32_t ps = be(db_, 16, 2);
      if (ps == 1) ps = 65536;
      if (ps >= 512 && ps <= 65536 && (ps & (ps - 1)) == 0) size_ = ps;
      reserved_ = static_cast<unsigned char>(db_[20]);
    }
    if (size_ == 0) size_ = wal_.page_size;
    // A header damaged where it names the page size: SQLite's default, the size this
    // program's stores are made with.
    if (size_ == 0) size_ = kDefaultPageSize;
    if (wal_.page_size != 0 && wal_.page_size != size_) return false;
    usable_ = size_ - reserved_;
    count_ = wal_.db_pages != 0 ? wal_.db_pages : static_cast<std::uint32_t>(db_.size() / size_);
    return usable_ >= 480;
  }
  std::uint32_t count() const { return count_; }
  std::uint32_t usable() const { return usable_; }
  // Page `n` (from 1); empty when it is not there.
  std::string_view page(std::uint32_t n) const {
    if (n == 0 || n > count_) return {};
    if (auto it = wal_.at.find(n); it != wal_.at.end()) return std::string_view(log_).substr(it->second, size_);
    const std::size_t at = static_cast<std::size_t>(n - 1) * size_;
    if (at + size_ > db_.size()) return {};
    return std::string_view(db_).substr(at, size_);
  }
  // The pages on the free list: their bytes are rows deleted or moved, never current.
  std::unordered_set<std::uint32_t> free_pages() const {
    std::unordered_set<std::uint32_t> out;
    auto one = page(1);
    if (one.size() < 100) return out;
    std::uint32_t trunk = be(one, 32, 4);
    while (trunk != 0 && trunk <= count_ && out.insert(trunk).second) {
      auto p = page(trunk);
      if (p.size() < 8) break;
      const std::uint32_t leaves = std::min<std::uint32_t>(be(p, 4, 4), usable_ / 4 - 2);
      for (std::uint32_t i = 0; i < leaves; ++i) out.insert(be(p, 8 + 4 * i, 4));
      trunk = be(p, 0, 4);
    }
    return out;
  }

 private:
  std::string db_, log_;
  WalPages wal_;
  std::uint32_t size_ = 0, reserved_ = 0, usable_ = 0, count_ = 0;
};

// The payload of the cell at `at` of a page of `type`, overflow pages followed.
std::optional<std::string> payload(const Pages& pages, std::string_view p, std::size_t at, unsigned char type) {
  const std::size_t u = pages.usable();
  if (type == kIndexInterior) at += 4;
  auto size = varint(p, at, u);
  if (!size) return std::nullopt;
  if (type == kTableLeaf && !varint(p, at, u)) return std::nullopt;  // the rowid
  const std::uint64_t total = *size;
  const std::uint64_t max_local = type == kTableLeaf ? u - 35 : (u - 12) * 64 / 255 - 23;
  const std::uint64_t min_local = (u - 12) * 32 / 255 - 23;
  std::uint64_t local = total;
  if (total > max_local) {
    const std::uint64_t k = min_local + (total - min_local) % (u - 4);
    local = k <= max_local ? k : min_local;
  }
  if (at + local > u || (local < total && at + local + 4 > u)) return std::nullopt;
  std::string out(p.substr(at, local));
  if (local == total) return out;
  std::uint32_t next = be(p, at + local, 4);
  for (std::uint32_t hops = 0; out.size() < total; ++hops) {
    auto o = pages.page(next);
    if (o.empty() || hops > pages.count()) return std::nullopt;
    const std::size_t take = std::min<std::uint64_t>(u - 4, total - out.size());
    out.append(o.substr(4, take));
    next = be(o, 0, 4);
  }
  return out;
}

StoredValue stored(Value&& v) {
  StoredValue out;
  switch (v.kind) {
    case Value::Kind::Int: out.kind = StoredValue::Kind::Int; break;
    case Value::Kind::Real: out.kind = StoredValue::Kind::Real; break;
    case Value::Kind::Blob: out.kind = StoredValue::Kind::Blob; break;
    default: out.kind = StoredValue::Kind::Text; break;
  }
  out.i = v.i;
  out.real = v.real;
  out.bytes = std::move(v.bytes);
  return out;
}

// Sorts one decoded record by its shape: a journal row (a table leaf's four values: three
// texts and a number), a series row (an index page's four: two texts, a time and a text), or
// an entry of either table's key index. A value of another type than its column's is taken
// as stored; a null never is (no column of either table holds one).
void take(unsigned char type, std::vector<Value>& c, Salvage& out) {
  const bool table = type == kTableLeaf;
  if (table && c.size() == 4 && c[0].is_bytes() && c[1].is_bytes() && c[2].is_bytes() &&
      c[3].kind != Value::Kind::Null) {
    const bool whole = c[0].whole_text() && c[1].whole_text() && c[2].whole_text() && c[3].is_int();
    out.notes.push_back(SalvagedNote{stored(std::move(c[0])), stored(std::move(c[1])), stored(std::move(c[2])),
                                     stored(std::move(c[3])), whole});
  } else if (!table && c.size() == 4 && c[0].is_bytes() && c[1].is_bytes() && c[2].is_int() && c[3].is_bytes()) {
    const bool whole = c[0].whole_text() && c[1].whole_text() && c[3].whole_text();
    out.points.push_back(
        SalvagedPoint{stored(std::move(c[0])), stored(std::move(c[1])), stored(std::move(c[3])), c[2].i, whole});
  } else if (!table && c.size() == 2 && c[0].is_bytes() && c[1].is_int()) {
    out.note_keys.insert(std::move(c[0].bytes));
  } else if (!table && c.size() == 3 && c[0].is_bytes() && c[1].is_bytes() && c[2].is_int()) {
    out.point_keys.emplace(std::move(c[0].bytes), std::move(c[1].bytes), c[2].i);
  }
}

void read_cells(const Pages& pages, std::string_view p, std::size_t hdr, unsigned char type, Salvage& out) {
  const std::size_t header = (type == kIndexInterior || type == kTableInterior) ? 12 : 8;
  const std::size_t u = pages.usable();
  if (hdr + header > u) return;
  std::size_t cells = be(p, hdr + 3, 2);
  const std::size_t first = hdr + header;
  cells = std::min(cells, (u - first) / 2);
  for (std::size_t i = 0; i < cells; ++i) {
    const std::size_t at = be(p, first + 2 * i, 2);
    if (at < first + 2 * cells || at >= u) continue;
    auto bytes = payload(pages, p, at, type);
    if (!bytes) continue;
    auto v = record(*bytes);
    if (!v) continue;
    take(type, *v, out);
  }
}

}  // namespace

Result<Salvage> salvage_rows(const std::filesystem::path& db) {
  auto bytes = fileio::read_whole(db);
  if (!bytes) return bytes.error();
  std::filesystem::path wal = db;
  wal += "-wal";
  auto log = fileio::read_whole(wal);
  if (!log) return log.error();
  Pages pages(bytes->value_or(""), log->value_or(""));
  if (!pages.read_header()) return err("the file's page size cannot be told");
  const auto free = pages.free_pages();
  Salvage out;
  for (std::uint32_t n = 1; n <= pages.count(); ++n) {
    if (free.contains(n)) continue;
    auto p = pages.page(n);
    if (p.empty()) continue;
    const std::size_t hdr = n == 1 ? 100 : 0;
    const auto type = static_cast<unsigned char>(p[hdr]);
    if (type == kTableLeaf || type == kIndexLeaf || type == kIndexInterior) {
      read_cells(pages, p, hdr, type, out);
    } else if (type != kTableInterior) {
      // A damaged type byte: the page is read as each kind of leaf, and only rows of the
      // exact shape of one of the store's tables are taken.
      read_cells(pages, p, hdr, kTableLeaf, out);
      read_cells(pages, p, hdr, kIndexLeaf, out);
    }
  }
  return out;
}

}  // namespace lode::store
