#pragma once
// DBN, Databento's binary record encoding: a metadata prelude ("DBN", a version byte, a
// little-endian u32 length and the metadata body), then records that each begin with a
// 16-byte header whose first byte is the record's length in 4-byte words.
//
// The decoder is incremental: bytes are fed as they arrive and every whole record is
// handed to a callback, so a body is never held whole. Only a partial record (at most
// 1020 bytes) and the metadata are kept between feeds.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace lode::databento::dbn {

static_assert(std::endian::native == std::endian::little, "DBN fields are read in place as little-endian");

inline constexpr std::size_t kHeaderLen = 16;
inline constexpr std::size_t kPreludeLen = 8;  // "DBN", version, u32 metadata length
inline constexpr std::uint8_t kMinVersion = 1;
inline constexpr std::uint8_t kMaxVersion = 3;
// Metadata beyond this is refused rather than buffered.
inline constexpr std::uint32_t kMaxMetadataLen = 32u * 1024 * 1024;
inline constexpr std::int64_t kFixedPriceScale = 1'000'000'000;
inline constexpr std::uint64_t kUndefTimestamp = UINT64_MAX;

namespace rtype {
inline constexpr std::uint8_t kMbp0 = 0x00;  // trades
inline constexpr std::uint8_t kMbp1 = 0x01;
inline constexpr std::uint8_t kOhlcvDeprecated = 0x11;
inline constexpr std::uint8_t kError = 0x15;
inline constexpr std::uint8_t kSymbolMapping = 0x16;
inline constexpr std::uint8_t kSystem = 0x17;
inline constexpr std::uint8_t kOhlcv1s = 0x20;
inline constexpr std::uint8_t kOhlcv1m = 0x21;
inline constexpr std::uint8_t kOhlcv1h = 0x22;
inline constexpr std::uint8_t kOhlcv1d = 0x23;
inline constexpr std::uint8_t kOhlcvEod = 0x24;
}  // namespace rtype

inline constexpr bool is_ohlcv(std::uint8_t rt) {
  return rt == rtype::kOhlcvDeprecated || (rt >= rtype::kOhlcv1s && rt <= rtype::kOhlcvEod);
}

// Symbology types as the metadata and symbol-mapping records number them.
enum class SType : std::uint8_t { InstrumentId = 0, RawSymbol = 1, Smart = 2, Continuous = 3, Parent = 4 };

// Wire layouts: read with memcpy straight from the stream (little-endian, natural alignment).
struct RecordHeader {
  std::uint8_t length;  // in 4-byte words
  std::uint8_t rtype;
  std::uint16_t publisher_id;
  std::uint32_t instrument_id;
  std::uint64_t ts_event;
};
static_assert(sizeof(RecordHeader) == 16);

struct OhlcvMsg {
  RecordHeader hd;
  std::int64_t open, high, low, close;  // fixed point, 1e-9
  std::uint64_t volume;
};
static_assert(sizeof(OhlcvMsg) == 56);

struct TradeMsg {
  RecordHeader hd;
  std::int64_t price;  // fixed point, 1e-9
  std::uint32_t size;
  char action;
  char side;  // 'A' ask (seller aggressor), 'B' bid (buyer aggressor), 'N' none
  std::uint8_t flags;
  std::uint8_t depth;
  std::uint64_t ts_recv;
  std::int32_t ts_in_delta;
  std::uint32_t sequence;
};
static_assert(sizeof(TradeMsg) == 48);

// Text records differ between versions; these are their decoded forms.
struct SymbolMappingMsg {
  RecordHeader hd;
  std::uint8_t stype_in = 0xFF;  // version 1 does not carry the types
  std::string stype_in_symbol;
  std::uint8_t stype_out = 0xFF;
  std::string stype_out_symbol;
  std::uint64_t start_ts = 0;
  std::uint64_t end_ts = 0;
};

struct ErrorMsg {
  RecordHeader hd;
  std::string err;
  std::uint8_t code = 0xFF;
  bool is_last = true;
};

struct SystemMsg {
  RecordHeader hd;
  std::string msg;
  std::uint8_t code = 0xFF;
};

struct MappingInterval {
  std::uint32_t start_date = 0;  // YYYYMMDD
  std::uint32_t end_date = 0;
  std::string symbol;
};
struct SymbolMapping {
  std::string raw_symbol;
  std::vector<MappingInterval> intervals;
};

struct Metadata {
  std::uint8_t version = 0;
  std::string dataset;
  std::optional<std::uint16_t> schema;  // absent for a mixed-schema stream
  std::uint64_t start = 0;
  std::uint64_t end = kUndefTimestamp;
  std::uint64_t limit = 0;
  std::optional<std::uint8_t> stype_in;
  std::uint8_t stype_out = 0;
  bool ts_out = false;
  std::uint16_t symbol_cstr_len = 0;
  std::vector<std::string> symbols;
  std::vector<std::string> partial;
  std::vector<std::string> not_found;
  std::vector<SymbolMapping> mappings;
};

// Parses the metadata body (the bytes after the 8-byte prelude).
Result<Metadata> parse_metadata(std::uint8_t version, std::span<const std::uint8_t> body);

// One whole record inside the stream's bytes; valid only during the callback.
struct RecordRef {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;  // length byte * 4, at least kHeaderLen
  std::uint8_t version = 0;

  std::uint8_t rtype() const { return data[1]; }
  RecordHeader header() const {
    RecordHeader h;
    std::memcpy(&h, data, sizeof h);
    return h;
  }
  // A fixed-layout record of type T when the record is long enough; the caller checks rtype.
  template <class T>
  bool read(T& out) const {
    if (size < sizeof(T)) return false;
    std::memcpy(&out, data, sizeof(T));
    return true;
  }
};

// Conversions with the decoder's own error texts.
Result<OhlcvMsg> to_ohlcv(const RecordRef& r);
Result<TradeMsg> to_trade(const RecordRef& r);
Result<SymbolMappingMsg> to_symbol_mapping(const RecordRef& r);
Result<ErrorMsg> to_error(const RecordRef& r);
Result<SystemMsg> to_system(const RecordRef& r);

// Fixed-point price to floating point.
inline double price_to_f64(std::int64_t px) { return static_cast<double>(px) / 1e9; }

std::string version_error(std::uint8_t version);

// Frames an uncompressed DBN stream. Feed bytes in any split; `on_record(const RecordRef&)`
// returns Status and a failure stops the stream. Once failed, every later call fails.
class Decoder {
 public:
  template <class F>
  Status feed(std::span<const std::uint8_t> bytes, F&& on_record);
  // The stream has ended: fails when it ended before its metadata or inside a record.
  Status finish();

  const Metadata* metadata() const { return stage_ == Stage::Records || stage_ == Stage::Done ? &meta_ : nullptr; }
  std::uint8_t version() const { return meta_.version; }
  std::uint64_t records() const { return records_; }

 private:
  enum class Stage : std::uint8_t { Prelude, Meta, Records, Failed, Done };

  Status fail(std::string message);
  // Consumes prelude and metadata bytes; returns how many were used.
  Result<std::size_t> head(std::span<const std::uint8_t> bytes);

  Stage stage_ = Stage::Prelude;
  std::uint32_t meta_len_ = 0;
  std::vector<std::uint8_t> carry_;
  Metadata meta_;
  std::uint64_t records_ = 0;
  std::string error_;
};

Status record_length_error(std::size_t len);

template <class F>
Status Decoder::feed(std::span<const std::uint8_t> bytes, F&& on_record) {
  if (stage_ == Stage::Failed) return err(error_);
  if (stage_ == Stage::Done) return fail("DBN stream fed after its end");
  if (stage_ != Stage::Records) {
    auto used = head(bytes);
    if (!used) return used.error();
    bytes = bytes.subspan(*used);
    if (stage_ != Stage::Records) return {};
  }
  const std::uint8_t ver = meta_.version;
  // A record split across feeds: complete it from the front of these bytes first.
  if (!carry_.empty()) {
    const std::size_t need = static_cast<std::size_t>(carry_[0]) * 4;
    const std::size_t take = std::min(need - carry_.size(), bytes.size());
    carry_.insert(carry_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (carry_.size() < need) return {};
    ++records_;
    Status s = on_record(RecordRef{carry_.data(), need, ver});
    carry_.clear();
    if (!s) return fail(s.message());
  }
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const std::size_t len = static_cast<std::size_t>(p[0]) * 4;
    if (len < kHeaderLen) return fail(record_length_error(len).message());
    if (len > left) {
      carry_.assign(p, p + left);
      return {};
    }
    ++records_;
    Status s = on_record(RecordRef{p, len, ver});
    if (!s) return fail(s.message());
    p += len;
    left -= len;
  }
  return {};
}

// Streaming zstd decompression in front of a Decoder. A body that does not begin with the
// zstd frame magic is taken as plain DBN. Memory: the zstd window (capped) plus one
// output buffer; nothing grows with the body.
class ZstdDecoder {
 public:
  ZstdDecoder();
  ~ZstdDecoder();
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  template <class F>
  Status feed(std::span<const std::uint8_t> bytes, F&& on_record) {
    return feed_raw(bytes, [&](std::span<const std::uint8_t> out) { return dec_.feed(out, on_record); });
  }
  // Fails when the compressed stream or the DBN stream inside it ended early.
  Status finish();

  Decoder& dbn() { return dec_; }
  std::uint64_t compressed_bytes() const { return in_total_; }
  // Bytes held for this stream: the zstd context with its window and the output buffer.
  std::size_t memory_bytes() const;

  // Largest zstd window accepted (log2 bytes): bounds the memory one stream may claim.
  static constexpr int kWindowLogMax = 25;

 private:
  using Sink = std::function<Status(std::span<const std::uint8_t>)>;
  Status feed_raw(std::span<const std::uint8_t> bytes, const Sink& sink);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  Decoder dec_;
  std::uint64_t in_total_ = 0;
};

}  // namespace lode::databento::dbn
