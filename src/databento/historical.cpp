#include "databento/historical.hpp"

#include <charconv>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "net/endpoints.hpp"
#include "net/http.hpp"

namespace lode::databento {

namespace {

net::EndpointTable<Endpoints>& ENDPOINTS() {
  static net::EndpointTable<Endpoints> t;
  return t;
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

bool printable_ascii(std::string_view s) {
  for (unsigned char ch : s)
    if (ch < 0x21 || ch > 0x7E) return false;
  return true;
}

template <class T>
bool digits(std::string_view s, T& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

struct HistAccess {
  static const std::string& key(const HistClient& c) { return c.key_; }
};

Endpoints endpoints() { return ENDPOINTS().get(); }

void set_hist_base_for_tests(std::string base) { ENDPOINTS().set(&Endpoints::hist, std::move(base)); }

Result<HistClient> HistClient::make(std::string key) {
  // Counted, never shown: the key itself must not reach an error text.
  if (key.size() != kKeyLength)
    return err(fmt::format("invalid Databento key: expected {} characters, got {}", kKeyLength, key.size()));
  if (!printable_ascii(key)) return err("invalid Databento key: unexpected characters");
  return HistClient(std::move(key), endpoints().hist);
}

std::string refusal_text(long status, std::string_view body) {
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

std::string unix_nanos(UtcTime t) { return std::to_string(t.time_since_epoch().count()); }

std::optional<UtcTime> parse_time(std::string_view s) {
  using namespace std::chrono;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int y = 0;
  unsigned mo = 0, d = 0;
  if (!digits(s.substr(0, 4), y) || !digits(s.substr(5, 2), mo) || !digits(s.substr(8, 2), d)) return std::nullopt;
  year_month_day ymd{year(y), month(mo), day(d)};
  if (!ymd.ok()) return std::nullopt;
  UtcTime t = sys_days(ymd);
  if (s.size() == 10) return t;
  if ((s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s.size() < 19 || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  int hh = 0, mm = 0, ss = 0;
  if (!digits(s.substr(11, 2), hh) || !digits(s.substr(14, 2), mm) || !digits(s.substr(17, 2), ss) || hh > 23 ||
      mm > 59 || ss > 60)
    return std::nullopt;
  t += hours(hh) + minutes(mm) + seconds(ss);
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::int64_t frac = 0;
    int n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (n < 9) {
        frac = frac * 10 + (s[i] - '0');
        ++n;
      }
      ++i;
    }
    if (n == 0) return std::nullopt;
    while (n++ < 9) frac *= 10;
    t += nanoseconds(frac);
  }
  auto zone = s.substr(i);
  if (zone == "Z" || zone == "z") return t;
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    int oh = 0, om = 0;
    if (!digits(zone.substr(1, 2), oh) || !digits(zone.substr(4, 2), om)) return std::nullopt;
    auto off = hours(oh) + minutes(om);
    return zone[0] == '+' ? t - off : t + off;
  }
  return std::nullopt;
}

std::string format_time(UtcTime t) {
  using namespace std::chrono;
  auto day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss<nanoseconds> tod(t - day);
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  if (auto ns = tod.subseconds().count(); ns != 0) {
    std::string frac = fmt::format("{:09}", ns);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + " +00:00";
}

rt::awaitable<Status> get_range(const HistClient& client, GetRangeParams p, RecordFn on_record) {
  std::string symbols;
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
  if (p.limit) form.emplace_back("limit", std::to_string(*p.limit));
  auto req = net::post(client.base() + "/v0/timeseries.get_range");
  req.form(form).basic_auth(HistAccess::key(client), "").no_timeout().trust(net::Roots::System);

  // Shared with the transfer, which runs on the blocking pool.
  struct State {
    dbn::ZstdDecoder dec;
    RecordFn on_record;
  };
  auto st = std::make_shared<State>();
  st->on_record = std::move(on_record);
  net::ChunkFn chunk = [st](std::string_view bytes, const net::Progress&) -> Status {
    return st->dec.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                        [&](const dbn::RecordRef& r) { return st->on_record(r); });
  };
  auto res = co_await net::fetch_stream(std::move(req), std::move(chunk));
  if (!res) co_return res.error();
  if (!res->success()) co_return err(refusal_text(res->status, res->body));
  // An answer with no body at all carries no records.
  if (st->dec.compressed_bytes() == 0) co_return Status{};
  co_return st->dec.finish();
}

rt::awaitable<Result<DatasetRange>> get_dataset_range(const HistClient& client, std::string dataset) {
  auto req = net::get(client.base() + "/v0/metadata.get_dataset_range");
  req.param("dataset", std::move(dataset)).basic_auth(HistAccess::key(client), "").no_timeout().trust(net::Roots::System);
  auto res = co_await net::fetch(std::move(req));
  if (!res) co_return res.error();
  if (!res->success()) co_return err(refusal_text(res->status, res->body));
  auto j = nlohmann::json::parse(res->body, nullptr, /*allow_exceptions=*/false);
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
  if (!start || !end) co_return err("Databento dataset range: unexpected answer");
  co_return DatasetRange{*start, *end, format_time(*end)};
}

}  // namespace lode::databento
