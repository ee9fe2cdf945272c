#pragma once
// The Databento historical HTTP client: range requests streamed through the DBN decoder
// and the dataset-range look-up. Certificates are checked against the system trust store.
// The key goes only into the Authorization header (marked sensitive), never into a URL,
// an error text or a log line.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "databento/dbn.hpp"

namespace lode::databento {

using lode::UtcTime;

inline constexpr const char* kDataset = "GLBX.MDP3";
inline constexpr std::size_t kKeyLength = 32;

// The service's address is "databento.historical" in net/endpoints.hpp.
inline constexpr const char* kHistEndpoint = "databento.historical";

// A client built with one key; the key is checked before any request.
class HistClient {
 public:
  static Result<HistClient> make(std::string key);
  const std::string& base() const { return base_; }

 private:
  friend struct HistAccess;
  HistClient(std::string key, std::string base) : key_(std::move(key)), base_(std::move(base)) {}
  std::string key_;
  std::string base_;
};

struct GetRangeParams {
  std::string dataset = kDataset;
  std::vector<std::string> symbols;
  std::string schema;  // "ohlcv-1m", "ohlcv-1d", "trades", ...
  dbn::SType stype_in = dbn::SType::Continuous;
  dbn::SType stype_out = dbn::SType::InstrumentId;
  UtcTime start;
  UtcTime end;
  std::optional<std::uint64_t> limit;
};

// Called for each record, on the HTTP thread, in stream order. A failure stops the
// transfer and becomes the request's error.
using RecordFn = std::function<Status(const dbn::RecordRef&)>;

// The whole time a range request may take, and a dataset-range lookup: a server that
// trickles its answer must not hold a chart's place for ever.
inline constexpr std::chrono::seconds kRangeTimeout{60};
inline constexpr std::chrono::seconds kLookupTimeout{30};

// timeseries.get_range: streams the zstd DBN body through the decoder into `on_record`.
// A refusal becomes the service's own `detail` text; the request ends after kRangeTimeout.
rt::awaitable<Status> get_range(const HistClient& client, GetRangeParams params, RecordFn on_record);

struct DatasetRange {
  UtcTime start;
  UtcTime end;
  std::string end_text;  // the available end as a date, a time and a UTC offset
};
// metadata.get_dataset_range.
rt::awaitable<Result<DatasetRange>> get_dataset_range(const HistClient& client, std::string dataset);

// ---- helpers exposed for tests -------------------------------------------------------

// The text of a refused request: the service's `detail` where it sends one.
std::string refusal_text(long status, std::string_view body);
// "2024-05-01 12:00:00 +00:00" (with the fraction of a second when there is one).
std::string format_time(UtcTime t);
// Whole Unix nanoseconds as decimal text, the form the range request sends.
std::string unix_nanos(UtcTime t);

namespace testing {
// A shorter whole time for every historical request (nullopt: back to the constants).
void set_request_timeout(std::optional<std::chrono::seconds> limit);
}  // namespace testing

}  // namespace lode::databento
