/*
 * Builds DBN byte streams and serves them, compressed with zstd, as answers to range requests. The
 * writers in dbn append to one string: metadata comes first, then records, each behind a header
 * that states its length. DatabentoFake records each range request and then decides in a fixed
 * order: hold, authorization, script, and last the mode set by the serve and refuse methods.
 * Setters and handlers meet on different threads and share their state under mu_.
 */
#include "fakes/databento_fake.hpp"

#include <charconv>
#include <cstring>
#include <stdexcept>

#include <zstd.h>

namespace fakes::dbn {

namespace {

// Copies the value's bytes in host order, which fits little-endian DBN on little-endian machines.
// The type sets the field's width, so literals need it spelled out: put<std::uint16_t>(out, 1)
// writes two bytes, not four.
template <class T>
void put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

// Writes a fixed-width field padded with NULs. Longer text is cut to width - 1 so a final NUL
// remains; width must be at least 1. "ES.c.0" in 22 bytes is 6 characters and 16 NULs.
void cstr(std::string& out, std::string_view s, std::size_t width) {
  std::string f(width, '\0');
  std::memcpy(f.data(), s.data(), std::min(s.size(), width - 1));
  out += f;
}

// Writes 16 bytes. The length byte counts 4-byte words, so total must be a multiple of 4 and at
// most 1020: 56 is stored as 14. The caller must append exactly total - 16 more bytes, or a reader
// loses its place at the next record.
void header(std::string& out, std::size_t total, std::uint8_t rtype, std::uint32_t instrument, std::uint64_t ts) {
  put<std::uint8_t>(out, static_cast<std::uint8_t>(total / 4));
  put<std::uint8_t>(out, rtype);
  put<std::uint16_t>(out, 1);  // publisher
  put<std::uint32_t>(out, instrument);
  put<std::uint64_t>(out, ts);
}

void symbols(std::string& out, const std::vector<std::string>& list, std::size_t width) {
  put<std::uint32_t>(out, static_cast<std::uint32_t>(list.size()));
  for (const auto& s : list) cstr(out, s, width);
}

}  // namespace

std::string metadata(const MetaOpts& o) {
  // Version 1 has symbol fields of 22 bytes. Later versions use 71 and also write that width into
  // the metadata.
  const std::size_t w = o.version == 1 ? 22 : 71;
  std::string body;
  cstr(body, o.dataset, 16);
  put<std::uint16_t>(body, o.schema);
  put<std::uint64_t>(body, o.start);
  put<std::uint64_t>(body, o.end);
  put<std::uint64_t>(body, o.limit);
  if (o.version == 1) put<std::uint64_t>(body, 0);  // record count
  put<std::uint8_t>(body, o.stype_in);
  put<std::uint8_t>(body, o.stype_out);
  put<std::uint8_t>(body, o.ts_out ? 1 : 0);
  if (o.version != 1) put<std::uint16_t>(body, static_cast<std::uint16_t>(w));
  // Reserved bytes that bring the fixed part to 100 in each layout: 53 + 47 for version 1, 47 + 53
  // for the later ones. A field added above must be taken off here.
  body.append(o.version == 1 ? 47 : 53, '\0');
  put<std::uint32_t>(body, 0);  // no schema definition
  symbols(body, o.symbols, w);
  symbols(body, o.partial, w);
  symbols(body, o.not_found, w);
  put<std::uint32_t>(body, static_cast<std::uint32_t>(o.mappings.size()));
  for (const auto& [raw, ivs] : o.mappings) {
    cstr(body, raw, w);
    put<std::uint32_t>(body, static_cast<std::uint32_t>(ivs.size()));
    for (const auto& iv : ivs) {
      put<std::uint32_t>(body, iv.start_date);
      put<std::uint32_t>(body, iv.end_date);
      cstr(body, iv.symbol, w);
    }
  }
  while (body.size() % 8 != 0) body.push_back('\0');
  // The prelude is written after the body because it holds the body's padded length, not counting
  // its own 8 bytes. With the body a multiple of 8, the records start on an 8-byte boundary.
  std::string out = "DBN";
  out.push_back(static_cast<char>(o.version));
  put<std::uint32_t>(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

void ohlcv(std::string& out, std::uint64_t ts_event, std::int64_t open, std::int64_t high, std::int64_t low,
           std::int64_t close, std::uint64_t volume, std::uint8_t rtype, std::uint32_t instrument) {
  // 16 bytes of header and five 8-byte fields make 56.
  header(out, 56, rtype, instrument, ts_event);
  put(out, open);
  put(out, high);
  put(out, low);
  put(out, close);
  put(out, volume);
}

void trade(std::string& out, std::uint64_t ts_event, std::int64_t price, std::uint32_t size, char side,
           std::uint32_t instrument) {
  // 16 of header, 8 + 4 for price and size, four single bytes, then 8 + 4 + 4 make 48.
  header(out, 48, 0x00, instrument, ts_event);
  put(out, price);
  put(out, size);
  out.push_back('T');
  out.push_back(side);
  put<std::uint8_t>(out, 0);                // flags
  put<std::uint8_t>(out, 0);                // depth
  put<std::uint64_t>(out, ts_event + 100);  // ts_recv
  put<std::int32_t>(out, 5);                // ts_in_delta
  put<std::uint32_t>(out, 7);               // sequence
}

// Version 1 adds up to 16 + 22 + 22 + 4 + 16 = 80 bytes; later versions put a type byte before
// each symbol, giving 16 + 72 + 72 + 16 = 176.
void symbol_mapping(std::string& out, std::uint8_t version, std::uint32_t instrument, std::string_view in_symbol,
                    std::string_view out_symbol, std::uint64_t start_ts, std::uint64_t end_ts) {
  if (version == 1) {
    header(out, 80, 0x16, instrument, start_ts);
    cstr(out, in_symbol, 22);
    cstr(out, out_symbol, 22);
    out.append(4, '\0');
  } else {
    header(out, 176, 0x16, instrument, start_ts);
    put<std::uint8_t>(out, 3);
    cstr(out, in_symbol, 71);
    put<std::uint8_t>(out, 1);
    cstr(out, out_symbol, 71);
  }
  put(out, start_ts);
  put(out, end_ts);
}

// The version 1 layout has no room for a code, so it is dropped there. The later one is 16 + 302 +
// 1 + 1 = 320 bytes.
void error_msg(std::string& out, std::uint8_t version, std::string_view text, std::uint8_t code) {
  if (version == 1) {
    header(out, 80, 0x15, 0, 0);
    cstr(out, text, 64);
  } else {
    header(out, 320, 0x15, 0, 0);
    cstr(out, text, 302);
    put<std::uint8_t>(out, code);
    put<std::uint8_t>(out, 1);
  }
}

// One text byte longer than error_msg in the later layout, as only the code follows: 16 + 303 + 1
// = 320.
void system_msg(std::string& out, std::uint8_t version, std::string_view text, std::uint8_t code) {
  if (version == 1) {
    header(out, 80, 0x17, 0, 0);
    cstr(out, text, 64);
  } else {
    header(out, 320, 0x17, 0, 0);
    cstr(out, text, 303);
    put<std::uint8_t>(out, code);
  }
}

void raw(std::string& out, std::string_view bytes) { out.append(bytes); }

std::string zstd(std::string_view plain, int frames) {
  std::string out;
  // Rounds up, so 10 bytes in 3 frames split as 4, 4 and 2. Short input can give fewer frames than
  // asked: 4 bytes in 3 make two frames of 2.
  const std::size_t per = frames > 1 ? (plain.size() + frames - 1) / frames : plain.size();
  std::size_t at = 0;
  // Runs at least once, so empty input still gives one valid, empty frame.
  do {
    const std::size_t n = std::min(per, plain.size() - at);
    std::string buf(ZSTD_compressBound(n), '\0');
    const std::size_t got = ZSTD_compress(buf.data(), buf.size(), plain.data() + at, n, 3);
    if (ZSTD_isError(got)) throw std::runtime_error(ZSTD_getErrorName(got));
    out.append(buf.data(), got);
    at += n;
  } while (at < plain.size());
  return out;
}

}  // namespace fakes::dbn

namespace fakes {

// The first field with this key decides. The whole value must be digits that fit 64 bits, so "12x"
// and an empty value give nullopt.
std::optional<std::uint64_t> form_nanos(const Req& r, std::string_view key) {
  for (const auto& [k, v] : r.form()) {
    if (k != key) continue;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

DatabentoFake::DatabentoFake() {
  http_.on("POST", "/v0/timeseries.get_range", [this](const Req& r) { return range(r); });
  http_.on("GET", "/v0/metadata.get_dataset_range", [this](const Req& r) { return dataset(r); });
}

void DatabentoFake::serve_minutes() {
  std::lock_guard lk(mu_);
  mode_ = Mode::Minutes;
}
// An empty list is a valid answer: metadata with no records after it.
void DatabentoFake::serve_bars(std::vector<FakeBar> bars) {
  std::lock_guard lk(mu_);
  mode_ = Mode::Bars;
  bars_ = std::move(bars);
}
void DatabentoFake::serve_body(std::string dbn_zstd) {
  std::lock_guard lk(mu_);
  mode_ = Mode::Body;
  body_ = std::move(dbn_zstd);
}
void DatabentoFake::refuse_ranges(int status, std::string detail) {
  std::lock_guard lk(mu_);
  mode_ = Mode::Refuse;
  refuse_status_ = status;
  refuse_detail_ = std::move(detail);
}
// The script outlives changes of mode, since the serve and refuse methods do not clear it. An
// empty function removes it.
void DatabentoFake::script(std::function<std::optional<Resp>(const Req&, int)> fn) {
  std::lock_guard lk(mu_);
  script_ = std::move(fn);
}
void DatabentoFake::dataset_end(std::string rfc3339) {
  std::lock_guard lk(mu_);
  dataset_end_ = std::move(rfc3339);
  // Also ends an earlier refuse_dataset_range.
  dataset_status_ = 200;
}
void DatabentoFake::refuse_dataset_range(int status, std::string detail) {
  std::lock_guard lk(mu_);
  dataset_status_ = status;
  dataset_detail_ = std::move(detail);
}

void DatabentoFake::hold(Hold h) {
  std::lock_guard lk(mu_);
  hold_ = h;
}

namespace {
// Longer than any test: the server's timer ends when the fake stops.
Resp never_answered() { return Resp::text("").after(std::chrono::hours(24)); }
}  // namespace

std::vector<Req> DatabentoFake::range_requests() const {
  std::lock_guard lk(mu_);
  return ranges_;
}
std::size_t DatabentoFake::range_count() const {
  std::lock_guard lk(mu_);
  return ranges_.size();
}
std::size_t DatabentoFake::dataset_range_count() const {
  std::lock_guard lk(mu_);
  return dataset_count_;
}

Resp DatabentoFake::range(const Req& r) {
  std::lock_guard lk(mu_);
  // Zero-based, and counts earlier requests that were held or refused too, since each is recorded
  // before any check.
  const int index = static_cast<int>(ranges_.size());
  ranges_.push_back(r);
  if (hold_ != Hold::None) return never_answered();
  // Only the scheme is checked; any key passes.
  if (!r.header("Authorization").starts_with("Basic ")) return Resp::json({{"detail", "Authentication failed."}}, 401);
  if (script_)
    if (auto s = script_(r, index)) return *s;
  switch (mode_) {
    case Mode::Refuse: return Resp::json({{"detail", refuse_detail_}}, refuse_status_);
    case Mode::Body:
      if (body_.empty()) return Resp::text("");
      return Resp::stream({body_}).header("Content-Type", "application/octet-stream");
    default: break;
  }
  dbn::MetaOpts meta;
  meta.version = version_;
  std::string plain;
  if (mode_ == Mode::Bars) {
    plain = dbn::metadata(meta);
    for (const auto& b : bars_) dbn::ohlcv(plain, b.ts_event, b.open, b.high, b.low, b.close, b.volume);
  } else {
    const auto start = form_nanos(r, "start");
    const auto end = form_nanos(r, "end");
    // An equal start and end is accepted and yields metadata without bars.
    if (!start || !end || *end < *start) return Resp::json({{"detail", "Invalid start or end."}}, 422);
    meta.start = *start;
    meta.end = *end;
    plain = dbn::metadata(meta);
    constexpr std::uint64_t kMinute = 60'000'000'000ull;
    // Rounds up to a whole minute: a start at 90 s gives a first bar at 120 s, while 120 s stays.
    // The end is exclusive.
    std::uint64_t t = (*start + kMinute - 1) / kMinute * kMinute;
    // In units of 1e-9, so 5000.00. Each bar closes 0.25 above its open, where the next one opens;
    // the first runs 5000.00, 5000.50, 4999.75, 5000.25 with volume 100.
    std::int64_t px = 5000'000000000;
    for (int n = 0; t < *end && n < 20'000; t += kMinute, ++n, px += 250'000'000)
      dbn::ohlcv(plain, t, px, px + 500'000'000, px - 250'000'000, px + 250'000'000, 100 + n % 50);
  }
  // Streamed in pieces so the client decodes across chunk borders.
  std::string z = dbn::zstd(plain);
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < z.size(); at += 997) pieces.push_back(z.substr(at, 997));
  return Resp::stream(std::move(pieces)).header("Content-Type", "application/octet-stream");
}

Resp DatabentoFake::dataset(const Req& r) {
  std::lock_guard lk(mu_);
  ++dataset_count_;
  // Only Hold::All stops this route; under Hold::Ranges it still answers. The request is counted
  // either way.
  if (hold_ == Hold::All) return never_answered();
  if (dataset_status_ != 200) return Resp::json({{"detail", dataset_detail_}}, dataset_status_);
  if (r.param("dataset").value_or("") != "GLBX.MDP3") return Resp::json({{"detail", "Unknown dataset."}}, 422);
  return Resp::json({{"start", "2017-05-21T00:00:00.000000000Z"}, {"end", dataset_end_}});
}

}  // namespace fakes
