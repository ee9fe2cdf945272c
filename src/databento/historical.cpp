/*
 * Builds and sends the two historical requests and turns their answers into records, a dataset
 * range or an error text. HistClient::make checks the key and fixes the base address; get_range
 * then posts a form and feeds the compressed body to a decoder chunk by chunk, while
 * get_dataset_range waits for a whole JSON answer. Both send refusals through refusal_text, which
 * masks secrets before the text leaves. Neither one consults the entitlement pause, so that is up
 * to the caller.
 */
#include "databento/historical.hpp"

#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/secrets.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"

namespace lode::databento {

namespace {

const net::Endpoint kHist{kHistEndpoint, "https://hist.databento.com"};

// A test's shorter limit in whole seconds, 0 for none.
std::atomic<long> g_test_timeout{0};

long limit_secs(std::chrono::seconds normal) {
  const long t = g_test_timeout.load();
  return t > 0 ? t : static_cast<long>(normal.count());
}

std::string_view stype_name(dbn::SType s) {
  switch (s) {
    case dbn::SType::InstrumentId: return "instrument_id";
    case dbn::SType::RawSymbol: return "raw_symbol";
    case dbn::SType::Smart: return "smart";
    case dbn::SType::Continuous: return "continuous";
    case dbn::SType::Parent: return "parent";
  }
  return "instrument_id";
}

// Blanks are refused too: the range begins at 0x21, one above the space. An empty text passes,
// which make() rules out by checking the length first.
bool printable_ascii(std::string_view s) {
  for (unsigned char ch : s)
    if (ch < 0x21 || ch > 0x7E) return false;
  return true;
}

}  // namespace

// HistClient has no public getter for its key. This friend is how the request functions below
// reach it for the Authorization header.
struct HistAccess {
  static const std::string& key(const HistClient& c) { return c.key_; }
};

Result<HistClient> HistClient::make(std::string key) {
  // Counted, never shown: the key itself must not reach an error text.
  if (key.size() != kKeyLength)
    return err(fmt::format("invalid Databento key: expected {} characters, got {}", kKeyLength, key.size()));
  if (!printable_ascii(key)) return err("invalid Databento key: unexpected characters");
  // The address is looked up here once, so a client keeps the base it was made with.
  return HistClient(std::move(key), kHist.url());
}

namespace {

// Tries a non-empty `detail` string, then `detail.message`, then the top-level `message`, and last
// the bare status. A body that is not JSON parses to a discarded value, which is no object, so it
// ends at the status text instead of throwing.
std::string refusal_detail(long status, std::string_view body) {
  auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_object()) {
    auto d = j.find("detail");
    if (d != j.end()) {
      if (d->is_string() && !d->get_ref<const std::string&>().empty()) return d->get<std::string>();
      if (d->is_object()) {
        auto m = d->find("message");
        if (m != d->end() && m->is_string()) return m->get<std::string>();
      }
    }
    auto m = j.find("message");
    if (m != j.end() && m->is_string() && !m->get_ref<const std::string&>().empty()) return m->get<std::string>();
  }
  return fmt::format("Databento returned HTTP {}", status);
}

}  // namespace

std::string refusal_text(long status, std::string_view body) {
  // The detail may echo the request, its Authorization header included.
  return secrets::mask(refusal_detail(status, body));
}

std::string unix_nanos(UtcTime t) { return std::to_string(t.time_since_epoch().count()); }

std::string format_time(UtcTime t) {
  using namespace std::chrono;
  // Rounds toward the earlier day, also before 1970, so the time of day left over is not negative.
  auto day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss<nanoseconds> tod(t - day);
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  if (auto ns = tod.subseconds().count(); ns != 0) {
    // Padded to nine digits before the trailing zeros go, or the fraction would shift: 1'500 ns
    // becomes 000001500 and then .0000015. The loop ends because a non-zero count has a non-zero
    // digit.
    std::string frac = fmt::format("{:09}", ns);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + " +00:00";
}

rt::awaitable<Status> get_range(const HistClient& client, GetRangeParams p, RecordFn on_record) {
  std::string symbols;
  // Joined with commas for the single form field: ES.c.0 and NQ.c.0 become "ES.c.0,NQ.c.0".
  for (const auto& s : p.symbols) symbols += (symbols.empty() ? "" : ",") + s;
  net::Params form = {
      {"dataset", p.dataset},
      {"symbols", symbols},
      {"schema", p.schema},
      {"start", unix_nanos(p.start)},
      {"end", unix_nanos(p.end)},
      {"stype_in", std::string(stype_name(p.stype_in))},
      {"stype_out", std::string(stype_name(p.stype_out))},
      {"encoding", "dbn"},
      {"compression", "zstd"},
  };
  // Left out of the form when unset, so no limit is asked for.
  if (p.limit) form.emplace_back("limit", std::to_string(*p.limit));
  auto req = net::post(client.base() + "/v0/timeseries.get_range");
  // The key is the user name of the basic authentication, with an empty password.
  req.form(form).basic_auth(HistAccess::key(client), "").timeout_secs(limit_secs(kRangeTimeout));
  req.trust(net::Roots::System);

  // Shared with the transfer, which runs on the HTTP thread.
  struct State {
    dbn::ZstdDecoder dec;
    RecordFn on_record;
  };
  // The chunk function is moved into the transfer with one reference; this coroutine keeps the
  // other because it still asks the decoder for its final state afterwards.
  auto st = std::make_shared<State>();
  st->on_record = std::move(on_record);
  net::ChunkFn chunk = [st](std::string_view bytes, const net::Progress&) -> Status {
    // A failure from the decoder or from the caller's function takes the same way back to the
    // transfer as this Status.
    return st->dec.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                        [&](const dbn::RecordRef& r) { return st->on_record(r); });
  };
  auto res = co_await net::fetch_stream(std::move(req), std::move(chunk));
  if (!res) co_return res.error();
  // Comes before the decoder's closing check, so a refusal is reported by its own text and not as
  // a broken record stream.
  if (!res->success()) co_return err(refusal_text(res->status, res->body));
  // An answer with no body at all carries no records.
  if (st->dec.compressed_bytes() == 0) co_return Status{};
  // A stream that ends badly fails here, after on_record may already have taken records. Callers
  // must drop what they gathered when the result is an error.
  co_return st->dec.finish();
}

rt::awaitable<Result<DatasetRange>> get_dataset_range(const HistClient& client, std::string dataset) {
  auto req = net::get(client.base() + "/v0/metadata.get_dataset_range");
  req.param("dataset", std::move(dataset))
      .basic_auth(HistAccess::key(client), "")
      .timeout_secs(limit_secs(kLookupTimeout))
      .trust(net::Roots::System);
  auto res = co_await net::fetch(std::move(req));
  if (!res) co_return res.error();
  if (!res->success()) co_return err(refusal_text(res->status, res->body));
  auto j = nlohmann::json::parse(res->body, nullptr, /*allow_exceptions=*/false);
  // The first of the two names that holds a string decides, and its parse result is returned even
  // when empty; the second name serves when the first is absent or not a string.
  auto field = [&](const char* a, const char* b) -> std::optional<UtcTime> {
    for (const char* k : {a, b}) {
      if (!j.is_object()) return std::nullopt;
      auto it = j.find(k);
      if (it != j.end() && it->is_string()) return parse_time(it->get_ref<const std::string&>());
    }
    return std::nullopt;
  };
  auto start = field("start", "start_date");
  auto end = field("end", "end_date");
  // Bad JSON, a missing field and an unreadable time all end here, since each leaves one of the
  // two values empty.
  if (!start || !end) co_return err("Databento dataset range: unexpected answer");
  co_return DatasetRange{*start, *end, format_time(*end)};
}

namespace testing {
// Zero is what limit_secs takes as no override, so nullopt maps to it.
void set_request_timeout(std::optional<std::chrono::seconds> limit) { g_test_timeout = limit ? limit->count() : 0; }
}  // namespace testing

}  // namespace lode::databento
