// The DBN decoder: metadata of each version, record framing across any split, the
// zstd front, and the malformed streams that must fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "databento/dbn.hpp"
#include "fakes/databento_fake.hpp"

namespace dbn = lode::databento::dbn;
namespace w = fakes::dbn;

namespace {

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Seen {
  std::vector<std::uint8_t> rtypes;
  std::vector<std::vector<std::uint8_t>> records;
};

// Decodes `s` fed in pieces of `step` bytes (0: all at once); returns the final status.
template <class D>
lode::Status decode(D& d, const std::string& s, Seen& seen, std::size_t step = 0) {
  auto on = [&](const dbn::RecordRef& r) {
    seen.rtypes.push_back(r.rtype());
    seen.records.emplace_back(r.data, r.data + r.size);
    return lode::Status{};
  };
  const std::size_t n = step == 0 ? std::max<std::size_t>(s.size(), 1) : step;
  for (std::size_t at = 0; at < s.size(); at += n) {
    auto st = d.feed(bytes(s).subspan(at, std::min(n, s.size() - at)), on);
    if (!st) return st;
  }
  return d.finish();
}

std::string mixed_stream(std::uint8_t version) {
  w::MetaOpts m;
  m.version = version;
  m.symbols = {"ES.c.0", "NQ.c.0"};
  m.not_found = {"ZZ.c.0"};
  m.mappings = {{"ES.c.0", {{20240101, 20240201, "42"}, {20240201, 20240301, "43"}}}};
  std::string s = w::metadata(m);
  w::ohlcv(s, 1'700'000'000'999'999'999ull, 5'012'250'000'000, 5'013'000'000'000, 5'011'000'000'000, 5'012'500'000'000,
           17);
  w::trade(s, 1'700'000'001'000'000'000ull, 5'012'250'000'000, 3, 'B');
  w::symbol_mapping(s, version, 42, "ES.c.0", "ESZ3", 11, 22);
  w::error_msg(s, version, "boom");
  w::system_msg(s, version, "Heartbeat");
  return s;
}

}  // namespace

TEST(DbnDecoder, ReadsEachVersionAndEveryRecordKindInAnySplit) {
  for (std::uint8_t v : {1, 2, 3}) {
    const std::string s = mixed_stream(v);
    for (std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{61}}) {
      SCOPED_TRACE(testing::Message() << "version " << int(v) << " step " << step);
      dbn::Decoder d;
      Seen seen;
      ASSERT_TRUE(decode(d, s, seen, step).ok());
      ASSERT_NE(d.metadata(), nullptr);
      const auto& m = *d.metadata();
      EXPECT_EQ(m.version, v);
      EXPECT_EQ(m.dataset, "GLBX.MDP3");
      EXPECT_EQ(m.schema, std::optional<std::uint16_t>(6));
      EXPECT_EQ(m.stype_in, std::optional<std::uint8_t>(3));
      EXPECT_EQ(m.symbols, (std::vector<std::string>{"ES.c.0", "NQ.c.0"}));
      EXPECT_EQ(m.not_found, (std::vector<std::string>{"ZZ.c.0"}));
      ASSERT_EQ(m.mappings.size(), 1u);
      ASSERT_EQ(m.mappings[0].intervals.size(), 2u);
      EXPECT_EQ(m.mappings[0].intervals[1].symbol, "43");
      EXPECT_EQ(m.mappings[0].intervals[1].start_date, 20240201u);
      EXPECT_EQ(seen.rtypes, (std::vector<std::uint8_t>{0x21, 0x00, 0x16, 0x15, 0x17}));
    }
  }
}

TEST(DbnDecoder, ConvertsRecordsOfEachVersion) {
  for (std::uint8_t v : {1, 2, 3}) {
    SCOPED_TRACE(int(v));
    dbn::Decoder d;
    Seen seen;
    ASSERT_TRUE(decode(d, mixed_stream(v), seen).ok());
    auto ref = [&](std::size_t i) { return dbn::RecordRef{seen.records[i].data(), seen.records[i].size(), v}; };

    auto o = dbn::to_ohlcv(ref(0));
    ASSERT_TRUE(o.ok()) << o.message();
    EXPECT_EQ(o->hd.ts_event, 1'700'000'000'999'999'999ull);
    EXPECT_EQ(o->hd.instrument_id, 42u);
    EXPECT_DOUBLE_EQ(dbn::price_to_f64(o->open), 5012.25);
    EXPECT_EQ(o->volume, 17u);

    auto t = dbn::to_trade(ref(1));
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->size, 3u);
    EXPECT_EQ(t->side, 'B');
    EXPECT_EQ(t->sequence, 7u);

    auto sm = dbn::to_symbol_mapping(ref(2));
    ASSERT_TRUE(sm.ok()) << sm.message();
    EXPECT_EQ(sm->stype_in_symbol, "ES.c.0");
    EXPECT_EQ(sm->stype_out_symbol, "ESZ3");
    EXPECT_EQ(sm->start_ts, 11u);
    EXPECT_EQ(sm->end_ts, 22u);

    auto e = dbn::to_error(ref(3));
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->err, "boom");
    auto sys = dbn::to_system(ref(4));
    ASSERT_TRUE(sys.ok());
    EXPECT_EQ(sys->msg, "Heartbeat");

    // A record read as the wrong kind is a conversion error naming its type.
    auto wrong = dbn::to_ohlcv(ref(1));
    ASSERT_FALSE(wrong.ok());
    EXPECT_NE(wrong.message().find("0x00"), std::string::npos) << wrong.message();
    EXPECT_FALSE(dbn::to_trade(ref(0)).ok());
  }
}

TEST(DbnDecoder, AcceptsEveryOhlcvIntervalAndAShortRecordIsNotOhlcv) {
  for (std::uint8_t rt : {0x11, 0x20, 0x21, 0x22, 0x23, 0x24}) {
    std::string s;
    w::ohlcv(s, 1, 2, 3, 4, 5, 6, rt);
    EXPECT_TRUE(dbn::to_ohlcv(dbn::RecordRef{reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), 2}).ok());
  }
  std::string s;
  w::ohlcv(s, 1, 2, 3, 4, 5, 6);
  s[0] = 13;  // 52 bytes: one word short of an OHLCV record
  EXPECT_FALSE(dbn::to_ohlcv(dbn::RecordRef{reinterpret_cast<const std::uint8_t*>(s.data()), 52, 2}).ok());
}

TEST(DbnDecoder, MalformedStreamsFail) {
  const std::string meta = w::metadata();
  std::string ok_bar;
  w::ohlcv(ok_bar, 1, 2, 3, 4, 5, 6);

  auto with_version = [](std::uint8_t v) {
    std::string s = w::metadata();
    s[3] = static_cast<char>(v);
    return s;
  };
  std::string zero_len = meta + ok_bar;
  zero_len.push_back('\0');
  zero_len.append(15, '\x01');
  std::string short_len = meta;
  short_len.push_back('\x03');  // 12 bytes
  short_len.append(15, '\x01');
  std::string truncated = meta + ok_bar;
  truncated.resize(truncated.size() - 1);
  std::string meta_short = meta.substr(0, meta.size() - 3);
  std::string bad_meta = w::metadata();
  // A symbol count the metadata cannot hold.
  bad_meta[8 + 104] = '\xff';
  bad_meta[8 + 105] = '\xff';

  struct Case {
    const char* name;
    std::string stream;
    const char* text;
  } cases[] = {
      {"bad magic", "DBX\x02" + meta.substr(4), "bad magic"},
      {"version 4", with_version(4), "unsupported DBN version 4"},
      {"version 0", with_version(0), "unsupported DBN version 0"},
      {"zero-length record", zero_len, "length of 0 bytes"},
      {"12-byte record", short_len, "length of 12 bytes"},
      {"truncated record", truncated, "truncated DBN record: 55 of 56 bytes"},
      {"ends inside metadata", meta_short, "inside its metadata"},
      {"ends inside prelude", meta.substr(0, 5), "inside its prelude"},
      {"empty", "", "empty DBN stream"},
      {"symbol count past the end", bad_meta, "malformed DBN metadata"},
  };
  for (const auto& c : cases) {
    for (bool zstd : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (zstd ? " (zstd)" : ""));
      if (zstd && c.stream.empty()) continue;
      Seen seen;
      dbn::ZstdDecoder d;
      auto st = decode(d, zstd ? w::zstd(c.stream) : c.stream, seen, 13);
      ASSERT_FALSE(st.ok());
      EXPECT_NE(st.message().find(c.text), std::string::npos) << st.message();
      // Once failed, it stays failed.
      EXPECT_FALSE(d.finish().ok());
    }
  }
}

TEST(DbnDecoder, RecordsBeforeAFaultAreDeliveredThenTheStreamFails) {
  std::string s = w::metadata();
  w::ohlcv(s, 1, 2, 3, 4, 5, 6);
  s.push_back('\0');
  s.append(15, '\0');
  w::ohlcv(s, 1, 2, 3, 4, 5, 6);
  dbn::Decoder d;
  Seen seen;
  EXPECT_FALSE(decode(d, s, seen).ok());
  EXPECT_EQ(seen.rtypes.size(), 1u);
}

TEST(DbnDecoder, ACallbackFailureStopsTheStream) {
  std::string s = w::metadata();
  for (int i = 0; i < 3; ++i) w::ohlcv(s, 1, 2, 3, 4, 5, 6);
  dbn::Decoder d;
  int n = 0;
  auto st = d.feed(bytes(s),
                   [&](const dbn::RecordRef&) { return ++n == 2 ? lode::Status(lode::err("stop")) : lode::Status{}; });
  EXPECT_EQ(st.message(), "stop");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(d.finish().message(), "stop");
}

TEST(DbnZstd, DecodesFramesSplitAnywhereAndPlainDbnAlike) {
  std::string plain = w::metadata();
  for (int i = 0; i < 5000; ++i) w::trade(plain, i, i * 1000, 1, 'A');
  for (int frames : {1, 3}) {
    const std::string z = w::zstd(plain, frames);
    for (std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{4093}}) {
      SCOPED_TRACE(testing::Message() << frames << " frames, step " << step);
      dbn::ZstdDecoder d;
      Seen seen;
      ASSERT_TRUE(decode(d, z, seen, step).ok());
      EXPECT_EQ(seen.rtypes.size(), 5000u);
      EXPECT_EQ(d.compressed_bytes(), z.size());
    }
  }
  dbn::ZstdDecoder d;
  Seen seen;
  ASSERT_TRUE(decode(d, plain, seen, 4).ok());
  EXPECT_EQ(seen.rtypes.size(), 5000u);
}

TEST(DbnZstd, ATruncatedOrCorruptFrameFails) {
  std::string plain = w::metadata();
  for (int i = 0; i < 100; ++i) w::ohlcv(plain, i, 1, 2, 3, 4, 5);
  const std::string z = w::zstd(plain);
  {
    dbn::ZstdDecoder d;
    Seen seen;
    auto st = decode(d, z.substr(0, z.size() - 5), seen);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.message().find("zstd"), std::string::npos) << st.message();
  }
  {
    std::string bad = z;
    for (std::size_t i = 10; i < bad.size(); i += 3) bad[i] = static_cast<char>(bad[i] ^ 0x5a);
    dbn::ZstdDecoder d;
    Seen seen;
    EXPECT_FALSE(decode(d, bad, seen).ok());
  }
}

TEST(DbnDecoder, RandomMutationsEndInAnAnswerNeverACrash) {
  const std::string good = mixed_stream(2);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
  for (int round = 0; round < 3000; ++round) {
    std::string s = good;
    for (int k = 0, n = 1 + static_cast<int>(next() % 4); k < n; ++k) s[next() % s.size()] = static_cast<char>(next());
    if (next() % 4 == 0) s.resize(next() % s.size());
    dbn::Decoder d;
    Seen seen;
    auto st = decode(d, s, seen, 1 + next() % 64);
    for (std::size_t i = 0; i < seen.records.size(); ++i) {
      dbn::RecordRef r{seen.records[i].data(), seen.records[i].size(), 2};
      EXPECT_GE(r.size, dbn::kHeaderLen);
      (void)dbn::to_symbol_mapping(r);
      (void)dbn::to_error(r);
      (void)dbn::to_system(r);
    }
    if (!st.ok()) {
      EXPECT_FALSE(st.message().empty());
    }
  }
}
