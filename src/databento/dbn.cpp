#include "databento/dbn.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <zstd.h>

namespace lode::databento::dbn {

namespace {

constexpr std::size_t kDatasetCstrLen = 16;
constexpr std::size_t kSymbolCstrLenV1 = 22;
constexpr std::size_t kReservedLenV1 = 47;
constexpr std::size_t kReservedLenV2 = 53;
constexpr std::uint16_t kNullSchema = 0xFFFF;
constexpr std::uint8_t kNullSType = 0xFF;

// Text of a fixed-width, NUL-padded field.
std::string cstr(const std::uint8_t* p, std::size_t n) {
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(p, 0, n));
  return std::string(reinterpret_cast<const char*>(p), end ? static_cast<std::size_t>(end - p) : n);
}

// Bounds-checked little-endian reads over the metadata body.
struct Cursor {
  std::span<const std::uint8_t> b;
  std::size_t at = 0;
  bool ok = true;

  bool has(std::size_t n) {
    if (!ok || b.size() - at < n) ok = false;
    return ok;
  }
  template <class T>
  T get() {
    T v{};
    if (has(sizeof(T))) {
      std::memcpy(&v, b.data() + at, sizeof(T));
      at += sizeof(T);
    }
    return v;
  }
  std::string text(std::size_t n) {
    if (!has(n)) return {};
    std::string s = cstr(b.data() + at, n);
    at += n;
    return s;
  }
  void skip(std::size_t n) {
    if (has(n)) at += n;
  }
};

bool read_symbols(Cursor& c, std::size_t width, std::vector<std::string>& out) {
  const auto count = c.get<std::uint32_t>();
  // Each entry takes `width` bytes: a count the body cannot hold is malformed, not a reason to allocate.
  if (!c.ok || (count > 0 && (width == 0 || count > (c.b.size() - c.at) / width))) return false;
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(c.text(width));
  return c.ok;
}

std::string_view rtype_name(std::uint8_t rt) {
  switch (rt) {
    case rtype::kMbp0: return "trade";
    case rtype::kMbp1: return "mbp-1";
    case rtype::kError: return "error";
    case rtype::kSymbolMapping: return "symbol mapping";
    case rtype::kSystem: return "system";
    default: return is_ohlcv(rt) ? "ohlcv" : "unknown";
  }
}

Error conversion_error(const RecordRef& r, std::string_view want) {
  return err(fmt::format("DBN conversion error: expected {} record, got record type 0x{:02x} ({}, {} bytes)", want,
                         r.rtype(), rtype_name(r.rtype()), r.size));
}

}  // namespace

std::string version_error(std::uint8_t version) {
  return fmt::format("unsupported DBN version {} (supported: 1 to 3)", version);
}

Status record_length_error(std::size_t len) {
  return err(fmt::format("malformed DBN record: length of {} bytes is shorter than its 16-byte header", len));
}

Result<Metadata> parse_metadata(std::uint8_t version, std::span<const std::uint8_t> body) {
  if (version < kMinVersion || version > kMaxVersion) return err(version_error(version));
  Metadata m;
  m.version = version;
  Cursor c{body};
  m.dataset = c.text(kDatasetCstrLen);
  const auto schema = c.get<std::uint16_t>();
  if (schema != kNullSchema) m.schema = schema;
  m.start = c.get<std::uint64_t>();
  m.end = c.get<std::uint64_t>();
  m.limit = c.get<std::uint64_t>();
  if (version == 1) c.skip(8);  // record count, unused since version 2
  const auto stype_in = c.get<std::uint8_t>();
  if (stype_in != kNullSType) m.stype_in = stype_in;
  m.stype_out = c.get<std::uint8_t>();
  m.ts_out = c.get<std::uint8_t>() != 0;
  if (version == 1) {
    m.symbol_cstr_len = kSymbolCstrLenV1;
    c.skip(kReservedLenV1);
  } else {
    m.symbol_cstr_len = c.get<std::uint16_t>();
    c.skip(kReservedLenV2);
  }
  const auto schema_def_len = c.get<std::uint32_t>();
  c.skip(schema_def_len);
  if (!c.ok) return err(fmt::format("malformed DBN metadata: {} bytes is too short", body.size()));
  const std::size_t w = m.symbol_cstr_len;
  if (!read_symbols(c, w, m.symbols) || !read_symbols(c, w, m.partial) || !read_symbols(c, w, m.not_found))
    return err("malformed DBN metadata: symbol lists run past its end");
  const auto mappings = c.get<std::uint32_t>();
  // The smallest mapping is a symbol and an interval count.
  if (!c.ok || mappings > (body.size() - c.at) / (w + 4))
    return err("malformed DBN metadata: symbol mappings run past its end");
  m.mappings.reserve(mappings);
  for (std::uint32_t i = 0; i < mappings && c.ok; ++i) {
    SymbolMapping sm;
    sm.raw_symbol = c.text(w);
    const auto n = c.get<std::uint32_t>();
    if (!c.ok || n > (body.size() - c.at) / (w + 8)) {
      c.ok = false;
      break;
    }
    sm.intervals.reserve(n);
    for (std::uint32_t k = 0; k < n; ++k) {
      MappingInterval iv;
      iv.start_date = c.get<std::uint32_t>();
      iv.end_date = c.get<std::uint32_t>();
      iv.symbol = c.text(w);
      sm.intervals.push_back(std::move(iv));
    }
    m.mappings.push_back(std::move(sm));
  }
  if (!c.ok) return err("malformed DBN metadata: symbol mappings run past its end");
  // Anything after the mappings is padding that keeps records 8-byte aligned.
  return m;
}

Result<OhlcvMsg> to_ohlcv(const RecordRef& r) {
  OhlcvMsg m;
  if (!is_ohlcv(r.rtype()) || !r.read(m)) return conversion_error(r, "OHLCV");
  return m;
}

Result<TradeMsg> to_trade(const RecordRef& r) {
  TradeMsg m;
  if (r.rtype() != rtype::kMbp0 || !r.read(m)) return conversion_error(r, "trade");
  return m;
}

Result<SymbolMappingMsg> to_symbol_mapping(const RecordRef& r) {
  if (r.rtype() != rtype::kSymbolMapping) return conversion_error(r, "symbol mapping");
  SymbolMappingMsg m;
  m.hd = r.header();
  const std::uint8_t* p = r.data + kHeaderLen;
  if (r.version == 1) {
    // in symbol, out symbol (22 bytes each), 4 bytes of padding, start, end
    if (r.size < kHeaderLen + 22 + 22 + 4 + 16) return conversion_error(r, "symbol mapping");
    m.stype_in_symbol = cstr(p, 22);
    m.stype_out_symbol = cstr(p + 22, 22);
    std::memcpy(&m.start_ts, p + 48, 8);
    std::memcpy(&m.end_ts, p + 56, 8);
  } else {
    // in type, in symbol (71), out type, out symbol (71), start, end
    if (r.size < kHeaderLen + 1 + 71 + 1 + 71 + 16) return conversion_error(r, "symbol mapping");
    m.stype_in = p[0];
    m.stype_in_symbol = cstr(p + 1, 71);
    m.stype_out = p[72];
    m.stype_out_symbol = cstr(p + 73, 71);
    std::memcpy(&m.start_ts, p + 144, 8);
    std::memcpy(&m.end_ts, p + 152, 8);
  }
  return m;
}

Result<ErrorMsg> to_error(const RecordRef& r) {
  if (r.rtype() != rtype::kError) return conversion_error(r, "error");
  ErrorMsg m;
  m.hd = r.header();
  const std::uint8_t* p = r.data + kHeaderLen;
  if (r.version == 1) {
    if (r.size < kHeaderLen + 64) return conversion_error(r, "error");
    m.err = cstr(p, 64);
  } else {
    if (r.size < kHeaderLen + 302 + 2) return conversion_error(r, "error");
    m.err = cstr(p, 302);
    m.code = p[302];
    m.is_last = p[303] != 0;
  }
  return m;
}

Result<SystemMsg> to_system(const RecordRef& r) {
  if (r.rtype() != rtype::kSystem) return conversion_error(r, "system");
  SystemMsg m;
  m.hd = r.header();
  const std::uint8_t* p = r.data + kHeaderLen;
  if (r.version == 1) {
    if (r.size < kHeaderLen + 64) return conversion_error(r, "system");
    m.msg = cstr(p, 64);
  } else {
    if (r.size < kHeaderLen + 303 + 1) return conversion_error(r, "system");
    m.msg = cstr(p, 303);
    m.code = p[303];
  }
  return m;
}

// ---- Decoder -----------------------------------------------------------------------

Status Decoder::fail(std::string message) {
  stage_ = Stage::Failed;
  carry_.clear();
  carry_.shrink_to_fit();
  error_ = std::move(message);
  return err(error_);
}

Result<std::size_t> Decoder::head(std::span<const std::uint8_t> bytes) {
  std::size_t used = 0;
  if (stage_ == Stage::Prelude) {
    const std::size_t take = std::min(kPreludeLen - carry_.size(), bytes.size());
    carry_.insert(carry_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    used += take;
    if (carry_.size() < kPreludeLen) return used;
    if (std::memcmp(carry_.data(), "DBN", 3) != 0) return fail("not a DBN stream: bad magic bytes").error();
    meta_.version = carry_[3];
    if (meta_.version < kMinVersion || meta_.version > kMaxVersion) return fail(version_error(meta_.version)).error();
    std::memcpy(&meta_len_, carry_.data() + 4, 4);
    if (meta_len_ > kMaxMetadataLen)
      return fail(fmt::format("DBN metadata of {} bytes is larger than the {} accepted", meta_len_, kMaxMetadataLen))
          .error();
    carry_.clear();
    carry_.reserve(meta_len_);
    stage_ = Stage::Meta;
  }
  if (stage_ == Stage::Meta) {
    auto rest = bytes.subspan(used);
    const std::size_t take = std::min<std::size_t>(meta_len_ - carry_.size(), rest.size());
    carry_.insert(carry_.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(take));
    used += take;
    if (carry_.size() < meta_len_) return used;
    auto m = parse_metadata(meta_.version, carry_);
    if (!m) return fail(m.message()).error();
    meta_ = std::move(*m);
    carry_.clear();
    carry_.shrink_to_fit();
    carry_.reserve(256 * 4);
    stage_ = Stage::Records;
  }
  return used;
}

Status Decoder::finish() {
  switch (stage_) {
    case Stage::Failed: return err(error_);
    case Stage::Done: return {};
    case Stage::Prelude:
      return fail(carry_.empty() ? "empty DBN stream: no metadata" : "DBN stream ended inside its prelude");
    case Stage::Meta: return fail("DBN stream ended inside its metadata");
    case Stage::Records:
      if (!carry_.empty())
        return fail(fmt::format("truncated DBN record: {} of {} bytes", carry_.size(),
                                static_cast<std::size_t>(carry_[0]) * 4));
      stage_ = Stage::Done;
      return {};
  }
  return {};
}

// ---- ZstdDecoder -------------------------------------------------------------------

struct ZstdDecoder::Impl {
  ZSTD_DCtx* dctx = nullptr;
  std::vector<std::uint8_t> out;
  std::uint8_t sniff[4] = {};
  std::size_t sniffed = 0;
  enum class Mode { Unknown, Zstd, Plain } mode = Mode::Unknown;
  std::size_t last_ret = 0;  // 0 when the last frame ended cleanly
  bool any_input = false;

  ~Impl() {
    if (dctx) ZSTD_freeDCtx(dctx);
  }
};

ZstdDecoder::ZstdDecoder() : impl_(std::make_unique<Impl>()) {}
ZstdDecoder::~ZstdDecoder() = default;

Status ZstdDecoder::feed_raw(std::span<const std::uint8_t> bytes, const Sink& sink) {
  Impl& z = *impl_;
  in_total_ += bytes.size();
  if (z.mode == Impl::Mode::Unknown) {
    // The frame magic decides; keep the first bytes until four are there.
    const std::size_t take = std::min<std::size_t>(4 - z.sniffed, bytes.size());
    std::memcpy(z.sniff + z.sniffed, bytes.data(), take);
    z.sniffed += take;
    bytes = bytes.subspan(take);
    if (z.sniffed < 4) return {};
    std::uint32_t magic;
    std::memcpy(&magic, z.sniff, 4);
    const bool zstd = magic == ZSTD_MAGICNUMBER || (magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
    if (zstd) {
      z.mode = Impl::Mode::Zstd;
      z.dctx = ZSTD_createDCtx();
      if (!z.dctx) return err("zstd: out of memory");
      ZSTD_DCtx_setParameter(z.dctx, ZSTD_d_windowLogMax, kWindowLogMax);
      z.out.resize(ZSTD_DStreamOutSize());
      Status s = feed_raw(std::span<const std::uint8_t>(z.sniff, 4), sink);
      in_total_ -= 4;
      if (!s) return s;
    } else {
      z.mode = Impl::Mode::Plain;
      Status s = sink(std::span<const std::uint8_t>(z.sniff, 4));
      if (!s) return s;
    }
  }
  if (z.mode == Impl::Mode::Plain) return bytes.empty() ? Status{} : sink(bytes);

  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  if (in.size > 0) z.any_input = true;
  while (in.pos < in.size) {
    ZSTD_outBuffer out{z.out.data(), z.out.size(), 0};
    const std::size_t ret = ZSTD_decompressStream(z.dctx, &out, &in);
    if (ZSTD_isError(ret)) return err(fmt::format("zstd: {}", ZSTD_getErrorName(ret)));
    z.last_ret = ret;
    if (out.pos > 0) {
      Status s = sink(std::span<const std::uint8_t>(z.out.data(), out.pos));
      if (!s) return s;
    }
  }
  // Output still held inside the context once all input is taken.
  for (;;) {
    ZSTD_outBuffer out{z.out.data(), z.out.size(), 0};
    const std::size_t ret = ZSTD_decompressStream(z.dctx, &out, &in);
    if (ZSTD_isError(ret)) return err(fmt::format("zstd: {}", ZSTD_getErrorName(ret)));
    if (out.pos == 0) break;  // nothing held back; `ret` is only the next frame's hint
    z.last_ret = ret;
    Status s = sink(std::span<const std::uint8_t>(z.out.data(), out.pos));
    if (!s) return s;
    if (out.pos < out.size) break;
  }
  return {};
}

std::size_t ZstdDecoder::memory_bytes() const {
  return (impl_->dctx ? ZSTD_sizeof_DCtx(impl_->dctx) : 0) + impl_->out.capacity();
}

Status ZstdDecoder::finish() {
  Impl& z = *impl_;
  if (z.mode == Impl::Mode::Unknown && z.sniffed > 0) {
    // Under four bytes in all: hand them to the DBN stream, which will call it short.
    z.mode = Impl::Mode::Plain;
    Status s = dec_.feed(std::span<const std::uint8_t>(z.sniff, z.sniffed), [](const RecordRef&) { return Status{}; });
    if (!s) return s;
  }
  if (z.mode == Impl::Mode::Zstd && z.last_ret != 0) return err("zstd: compressed stream ended inside a frame");
  return dec_.finish();
}

}  // namespace lode::databento::dbn
