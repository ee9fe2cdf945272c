#pragma once
// A fake of the Databento historical service on 127.0.0.1, and the small DBN writer it
// answers with (metadata of versions 1 to 3, the records the client reads, zstd).
//
//   fakes::DatabentoFake fake;                       // one-minute bars for any range
//   lode::net::endpoints().set("databento.historical", fake.url());
//   fake.refuse_ranges(403, "... requires a subscription ...");
//   fake.hold(fakes::DatabentoFake::Hold::All);      // takes requests in, never answers
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/http_server.hpp"

namespace fakes::dbn {

struct MetaOpts {
  std::uint8_t version = 2;
  std::string dataset = "GLBX.MDP3";
  std::uint16_t schema = 6;  // ohlcv-1m; 0xFFFF mixed
  std::uint64_t start = 0;
  std::uint64_t end = UINT64_MAX;
  std::uint64_t limit = 0;
  std::uint8_t stype_in = 3;   // continuous
  std::uint8_t stype_out = 0;  // instrument id
  bool ts_out = false;
  std::vector<std::string> symbols = {"ES.c.0"};
  std::vector<std::string> partial;
  std::vector<std::string> not_found;
  struct Interval {
    std::uint32_t start_date, end_date;
    std::string symbol;
  };
  std::vector<std::pair<std::string, std::vector<Interval>>> mappings;
};

// The prelude and metadata.
std::string metadata(const MetaOpts& o = {});

// Records, appended to `out`.
void ohlcv(std::string& out, std::uint64_t ts_event, std::int64_t open, std::int64_t high, std::int64_t low,
           std::int64_t close, std::uint64_t volume, std::uint8_t rtype = 0x21, std::uint32_t instrument = 42);
void trade(std::string& out, std::uint64_t ts_event, std::int64_t price, std::uint32_t size, char side,
           std::uint32_t instrument = 42);
void symbol_mapping(std::string& out, std::uint8_t version, std::uint32_t instrument, std::string_view in_symbol,
                    std::string_view out_symbol, std::uint64_t start_ts, std::uint64_t end_ts);
void error_msg(std::string& out, std::uint8_t version, std::string_view text, std::uint8_t code = 1);
void system_msg(std::string& out, std::uint8_t version, std::string_view text, std::uint8_t code = 0);
// Any bytes, framed by hand (for malformed streams).
void raw(std::string& out, std::string_view bytes);

// One zstd frame of `plain` (level 3); `frames` > 1 splits it into several frames.
std::string zstd(std::string_view plain, int frames = 1);

}  // namespace fakes::dbn

namespace fakes {

// One bar the fake serves: whole-second time, prices in units of 1e-9.
struct FakeBar {
  std::uint64_t ts_event;
  std::int64_t open, high, low, close;
  std::uint64_t volume;
};

class DatabentoFake {
 public:
  // Serves one-minute bars, one per minute, for any requested range (at most 20,000).
  DatabentoFake();
  std::string url() const { return http_.url(); }
  HttpServer& http() { return http_; }

  // The answers; each setter replaces the previous choice.
  void serve_minutes();                                // the default above
  void serve_bars(std::vector<FakeBar> bars);          // these bars, whatever the range
  void serve_body(std::string dbn_zstd);               // these bytes as the body
  void refuse_ranges(int status, std::string detail);  // every range request refused
  // Per request: return a response to answer with it, nullopt for the choice above.
  void script(std::function<std::optional<Resp>(const Req&, int index)> fn);
  void dataset_end(std::string rfc3339);  // default: far in the future
  void refuse_dataset_range(int status, std::string detail);
  void version(std::uint8_t v) { version_ = v; }
  // A server that takes requests in and never answers them: every request, or only the
  // range requests while the dataset range is still answered. None answers again.
  enum class Hold { None, Ranges, All };
  void hold(Hold h);

  // Range requests seen so far, in order.
  std::vector<Req> range_requests() const;
  std::size_t range_count() const;
  std::size_t dataset_range_count() const;

 private:
  Resp range(const Req& r);
  Resp dataset(const Req& r);

  mutable std::mutex mu_;
  enum class Mode { Minutes, Bars, Body, Refuse } mode_ = Mode::Minutes;
  std::vector<FakeBar> bars_;
  std::string body_;
  int refuse_status_ = 0;
  std::string refuse_detail_;
  std::function<std::optional<Resp>(const Req&, int)> script_;
  std::string dataset_end_ = "2099-01-01T00:00:00.000000000Z";
  int dataset_status_ = 200;
  std::string dataset_detail_;
  std::uint8_t version_ = 2;
  Hold hold_ = Hold::None;
  std::vector<Req> ranges_;
  std::size_t dataset_count_ = 0;
  HttpServer http_;  // last: stopped first, while the state above still exists
};

// The range a request asked for, in Unix nanoseconds (nullopt when absent or malformed).
std::optional<std::uint64_t> form_nanos(const Req& r, std::string_view key);

}  // namespace fakes
